/*
 * Opens a WIM archive, which may be split across numbered .swm parts, as a read-only image
 * document, and reads file data out of it. OpenWimArchive reads the first part's header, opens and
 * checks any further parts, and decodes every part's lookup table into state->items, with byHash
 * as an index sorted by hash. It then reads every metadata resource under a size cap, asks the
 * user to pick an image when there are several, and builds the folder tree from that image's
 * metadata. The WimState is attached to the document. ExtractWimFile, ReadWimFileRange and
 * BeginWimItemCheck later reach a file's stream through the item's archiveIndex into state->items,
 * and emptyStreamIndex stands for files that have no data.
 */
#include "filesystems/wim/wim_archive.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "codecs/sha1.h"
#include "filesystems/wim/wim_directory.h"
#include "filesystems/wim/wim_image_chooser_services.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/document/damage_note.h"
#include "image/document/document.h"
#include "platform/file.h"
#include "platform/format.h"

namespace filesystems {
namespace {

using namespace filesystems::wim;
namespace open_result = image::open_result;

// Upper bound on the totalParts accepted from the first header, so it also bounds how many part
// files OpenFurtherParts tries to open.
constexpr size_t kMaxParts = 999;

// Fills part.fileBytes and part.header from the file's first kHeaderReadBytes. It returns false on
// a failed size query, a short read or any header decode error; fileBytes is already set when a
// later step fails.
bool ReadHeader(foundation::FileHandle file, WimPart& part) {
    uint64_t size = 0;
    if (!platform::FileGetSize(file, size)) return false;
    part.fileBytes = size;
    std::array<uint8_t, kHeaderReadBytes> bytes{};
    if (platform::FileReadAt(file, 0, bytes.data(), bytes.size()) != int64_t(bytes.size())) return false;
    return DecodeHeader(bytes, part.header) == HeaderError::kNone;
}

// Part i of a split set: "x.swm" gives "x2.swm", "x3.swm" ...
std::u16string PartPath(std::u16string_view path, size_t number) {
    // With no dot, or with the last dot before the last '/' (as in "dir.v/x"), the result is
    // empty, and OpenFurtherParts treats that as failure. Example: "a/x.swm" with number 3 becomes
    // "a/x" + "3" + ".swm" = "a/x3.swm".
    const size_t dot = path.rfind(u'.');
    const size_t slash = path.rfind(u'/');
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash)) return {};
    std::u16string out(path.substr(0, dot));
    // Decimal digits are ASCII, so each char widens to exactly one char16_t.
    for (char c : std::to_string(number)) out.push_back(char16_t(c));
    out.append(path.substr(dot));
    return out;
}

// The further parts, each checked to belong to the set at its place.
bool OpenFurtherParts(std::u16string_view path, image::WimState& state) {
    const WimHeader first = state.parts[0].header;   // a copy: the vector grows below
    // Parts 2..totalParts are appended in order, so parts[i-1] holds part number i;
    // ReadLookupTables relies on this when it maps an entry's partNumber to an index. Each part
    // must carry the first part's GUID and totalParts and its own number.
    for (size_t i = 2; i <= first.totalParts; ++i) {
        const std::u16string name = PartPath(path, i);
        if (name.empty()) return false;
        WimPart part;
        // The part owns its handle through owned, and file points at it; a part that fails a check
        // is dropped, with its handle, when it goes out of scope.
        part.owned.reset(foundation::OpenFileForRead(name));
        if (!part.owned) return false;
        part.file = part.owned.get();
        if (!ReadHeader(part.file, part)) return false;
        if (part.header.guid != first.guid || part.header.partNumber != i || part.header.totalParts != first.totalParts)
            return false;
        state.parts.push_back(std::move(part));
    }
    return true;
}

// Every part's lookup table, cut into entries. Resources of solid blocks are
// refused: they pack many streams into one compressed stream of another kind.
bool ReadLookupTables(image::WimState& state) {
    for (uint32_t p = 0; p < state.parts.size(); ++p) {
        const WimPart& part = state.parts[p];
        std::vector<uint8_t> table;
        // An uncompressed table cannot be larger than the file that holds it, so such a size is
        // refused before any read; a compressed table is left to the read limit below.
        if (part.header.lookupTable.uncompressedBytes > part.fileBytes &&
            !(part.header.lookupTable.flags & kResourceCompressed))
            return false;
        if (ReadResourceToMemory(part, part.header.lookupTable, kLookupTableLimitBytes, table, nullptr) != ReadResult::kOk)
            return false;
        // Trailing bytes that do not make up a whole entry are dropped by the integer division.
        const size_t count = table.size() / kLookupEntryBytes;
        state.items.reserve(state.items.size() + count);
        for (size_t i = 0; i < count; ++i) {
            std::span<const uint8_t, kLookupEntryBytes> bytes(table.data() + i * kLookupEntryBytes, kLookupEntryBytes);
            LookupItem item;
            item.entry = DecodeLookupEntry(bytes);
            if (item.entry.resource.flags & (kResourceSolid | kResourceSpanned)) return false;
            // The entry names the part that holds its resource.
            if (item.entry.partNumber < 1 || item.entry.partNumber > state.parts.size()) return false;
            // partNumber is 1-based: an entry naming part 2 gets partIndex 1, which is the
            // "x2.swm" file.
            item.partIndex = uint32_t(item.entry.partNumber - 1);
            state.items.push_back(item);
        }
    }
    // Files of no data have a zero hash and no lookup entry: one item stands for them.
    LookupItem empty;
    // The empty item goes after every table entry, so its index equals the count of real entries.
    state.emptyStreamIndex = int32_t(state.items.size());
    state.items.push_back(empty);

    // byHash indexes the real entries only (size - 1 leaves out the empty item). stable_sort keeps
    // entries with equal hashes in table order, so FindWimStream's lower_bound finds the first of
    // them.
    state.byHash.resize(state.items.size() - 1);
    for (uint32_t i = 0; i < state.byHash.size(); ++i) state.byHash[i] = i;
    std::stable_sort(state.byHash.begin(), state.byHash.end(), [&](uint32_t a, uint32_t b) {
        return state.items[a].entry.hash < state.items[b].entry.hash;
    });
    return true;
}

// Deleter handed to wimState.Attach below.
void FreeState(image::WimState* state) { FreeWimArchive(state); }

}  // namespace

// Binary search over byHash; the result is an index into state.items, or -1 when no entry has this
// hash. The empty item is never found, since byHash leaves it out.
int32_t FindWimStream(const image::WimState& state, const codecs::Sha1Digest& hash) {
    auto it = std::lower_bound(state.byHash.begin(), state.byHash.end(), hash,
                               [&](uint32_t index, const codecs::Sha1Digest& h) {
                                   return state.items[index].entry.hash < h;
                               });
    if (it == state.byHash.end() || state.items[*it].entry.hash != hash) return -1;
    return int32_t(*it);
}

void FreeWimArchive(image::WimState* state) { delete state; }

image::ImageContext* OpenWimArchive(std::u16string_view path, foundation::FileHandle file, int* code) {
    int ignored = 0;
    // result aliases either the caller's code or a local, so later stores need no null check.
    // Starting at kNotRecognised makes every early return without a code of its own report the
    // file as not recognised.
    int& result = code ? *code : ignored;
    result = open_result::kNotRecognised;
    try {
        auto state = std::make_unique<image::WimState>();
        WimPart first;
        // first.owned stays empty: the caller's handle is taken over only at the end, by
        // ctx->imageHandle, once the open has succeeded.
        first.file = file;
        // The opened file must be the first part of its set.
        if (!file || !ReadHeader(file, first) || first.header.partNumber != 1 || first.header.totalParts == 0 ||
            first.header.totalParts > kMaxParts)
            return nullptr;
        state->parts.push_back(std::move(first));
        if (state->parts[0].header.totalParts > 1 && !OpenFurtherParts(path, *state)) return nullptr;
        if (!ReadLookupTables(*state)) return nullptr;

        // Images are numbered in lookup-table order: an update appends the
        // new metadata to the table, wherever in the file it lands.
        std::vector<std::vector<uint8_t>> metadata;
        std::vector<bool> metadataDamaged;
        uint64_t heldBytes = 0;
        // Metadata compresses well, but not beyond this: a small crafted file
        // never decodes into gigabytes.
        const uint64_t metadataLimit = std::min(kMetadataLimitBytes, 64 * state->parts[0].fileBytes + (1u << 20));
        for (const LookupItem& item : state->items) {
            if (!(item.entry.resource.flags & kResourceMetadata)) continue;
            const WimPart& part = state->parts[item.partIndex];
            // The comparison is written as limit minus heldBytes rather than as a sum so that it
            // cannot overflow, and it keeps the recorded sizes of all images within metadataLimit.
            if (item.entry.resource.uncompressedBytes > metadataLimit - heldBytes) return nullptr;
            // Nor beyond what its own stored bytes can hold: a crafted size
            // would otherwise be decoded (and held) up to the cap above.
            const ResourceEntry& resource = item.entry.resource;
            // A compressed resource is refused when it claims more than kMetadataCompressionLimit
            // times its stored bytes plus 64 KiB; the slack lets very small resources pass.
            if ((resource.flags & kResourceCompressed) &&
                resource.uncompressedBytes / kMetadataCompressionLimit > resource.storedBytes + (1u << 16))
                return nullptr;
            std::vector<uint8_t> bytes;
            if (ReadResourceToMemory(part, item.entry.resource, metadataLimit, bytes, nullptr) != ReadResult::kOk)
                return nullptr;
            // Metadata that decodes but fails its hash holds a damaged
            // directory: its tree is read as far as it holds, and told.
            metadataDamaged.push_back(codecs::Sha1Of(bytes.data(), bytes.size()) != item.entry.hash);
            heldBytes += bytes.size();
            metadata.push_back(std::move(bytes));
        }
        // imageCount is the number of metadata resources; when it is zero the root stays empty and
        // chosenImage is 0.
        state->imageCount = int32_t(metadata.size());

        image::DocumentPtr ctx(new image::ImageContext);
        if (image::CreateRootFolder(ctx.get()) != 0) {
            result = open_result::kOutOfMemory;
            return nullptr;
        }
        ctx->imagePath.assign(path);
        ctx->formatCode = image::format_code::kWim;
        ctx->imageSize = int64_t(state->parts[0].fileBytes);
        ctx->readOnly = 1;
        ctx->ownsTree = 1;
        ctx->isoNameLimit = 12;
        ctx->jolietNameLimit = 127;
        ctx->jolietLevel = 1;
        ctx->volumeTexts[image::volume_text::kVolumeLabel] = u"WIM";

        int32_t chosen = 0;
        if (state->imageCount > 1) {
            // The chooser is asked only when there are several images, and any answer outside
            // 0..imageCount-1 counts as a cancel.
            chosen = WimImageChooserServices().ChooseWimImage(ctx.get(), state->imageCount);
            if (chosen < 0 || chosen >= state->imageCount) {
                result = open_result::kCancelled;
                return nullptr;
            }
        }
        // chosenImage is 1-based, and 0 for an archive with no image.
        state->chosenImage = state->imageCount > 0 ? chosen + 1 : 0;
        if (state->imageCount > 0) {
            // Only the chosen image's metadata is kept; the others are released before the tree is
            // built.
            std::vector<uint8_t> tree = std::move(metadata[size_t(chosen)]);
            metadata.clear();
            // A damaged directory is shown with what could be read of it;
            // only a root that cannot be read at all fails the open.
            const bool built = BuildWimTree(*ctx, *state, tree);
            // A failed build that still put at least one item under the root is kept and shown.
            if (!built && !ctx->rootFolder->firstItem) {
                result = open_result::kDirectoryUnreadable;
                return nullptr;
            }
            // What was lost is told, as for other damaged trees, naming the
            // image whose directory data is damaged.
            if (!built || metadataDamaged[size_t(chosen)]) {
                image::NoteDamage(*ctx, platform::Format(u"The directory data of image %d does not match its "
                                                         u"SHA-1 hash or cannot be read whole: it is damaged, and "
                                                         u"what could be read of it is listed.",
                                                         chosen + 1));
            }
        }
        // From here the document owns both the state and the file handle, and ctx.release hands
        // the document to the caller.
        ctx->wimState.Attach(state.release(), FreeState);
        ctx->imageHandle.reset(file);
        result = open_result::kOk;
        return ctx.release();
    } catch (const std::bad_alloc&) {
        result = open_result::kOutOfMemory;
        return nullptr;
    }
}

// Streams the item's whole resource to output at its current position, with the entry's SHA-1
// passed as expectedHash for checking. It returns 1 on success (at once for the empty stream,
// writing nothing), 0 on cancel and -1 on error, and sets OperationStatus in the latter two cases.
int ExtractWimFile(foundation::ProgressCallbacks* progress, image::ImageContext* doc, const image::ImageItem* item,
                   foundation::FileHandle output) {
    using foundation::OperationStatus;
    image::WimState* state = doc ? doc->wimState.get() : nullptr;
    if (!state || !item || item->archiveIndex < 0 || size_t(item->archiveIndex) >= state->items.size()) {
        OperationStatus = foundation::kStatusImageReadError;
        return -1;
    }
    if (item->archiveIndex == state->emptyStreamIndex) return 1;
    const LookupItem& stream = state->items[size_t(item->archiveIndex)];
    const WimPart& part = state->parts[stream.partIndex];
    ResourceRead how;
    how.expectedHash = &stream.entry.hash;
    how.progress = progress;
    how.reportProgress = true;
    how.decodeThreads = state->decodeThreads;
    const ReadResult r = ReadResource(part, stream.entry.resource, [&](std::span<const uint8_t> bytes) {
        return foundation::WriteFileAt(output, bytes.data(), foundation::kCurrentPosition, bytes.size()) ==
               int64_t(bytes.size());
    }, how);
    switch (r) {
        case ReadResult::kOk:
            return 1;
        case ReadResult::kCancelled:
            OperationStatus = foundation::kStatusCancelled;
            return 0;
        case ReadResult::kSinkFailed:
            OperationStatus = foundation::kStatusWriteFailed;
            return -1;
        default:
            OperationStatus = foundation::kStatusImageReadError;
            return -1;
    }
}

namespace {

// Hashes the data fed in through Add; Matches finishes the running hash and compares it with the
// entry's digest, so it belongs after the last Add.
class WimItemCheck final : public image::ItemDataCheck {
public:
    explicit WimItemCheck(const codecs::Sha1Digest& expected) : expected_(expected) {}
    void Add(const uint8_t* data, size_t bytes) override { sha_.Update(data, bytes); }
    bool Matches() override { return sha_.Finish() == expected_; }

private:
    codecs::Sha1 sha_;
    codecs::Sha1Digest expected_;
};

}  // namespace

// Returns nullptr for a document without WIM state, an index out of range or the empty stream,
// since the empty stream has no lookup entry or hash to check against.
std::unique_ptr<image::ItemDataCheck> BeginWimItemCheck(image::ImageContext& ctx, const image::ImageItem& item) {
    const image::WimState* state = ctx.wimState.get();
    if (!state || item.archiveIndex < 0 || size_t(item.archiveIndex) >= state->items.size() ||
        item.archiveIndex == state->emptyStreamIndex)
        return nullptr;
    return std::make_unique<WimItemCheck>(state->items[size_t(item.archiveIndex)].entry.hash);
}

// Reads up to count bytes from offset within the item's decoded stream. It returns the number of
// bytes read, 0 for the empty stream, and -1 for a bad index or a failed read.
int64_t ReadWimFileRange(image::ImageContext& ctx, const image::ImageItem& item, uint64_t offset, uint8_t* buffer,
                         uint64_t count) {
    image::WimState* state = ctx.wimState.get();
    if (!state || item.archiveIndex < 0 || size_t(item.archiveIndex) >= state->items.size()) return -1;
    if (item.archiveIndex == state->emptyStreamIndex) return 0;
    const LookupItem& stream = state->items[size_t(item.archiveIndex)];
    const WimPart& part = state->parts[stream.partIndex];
    uint64_t read = 0;
    if (ReadResourceRange(part, stream.entry.resource, offset, buffer, count, read) != ReadResult::kOk) return -1;
    return int64_t(read);
}

}  // namespace filesystems
