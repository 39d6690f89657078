/*
 * Holds the open's checks of a tar against tar's own reading. A file whose first tar header is
 * damaged is opened as a tar from the next sound header, a listed tar is read on past later
 * damaged headers, and the listed items are then checked against the tar's bytes. The pieces
 * handed to the walks are the same vectors the later checks read through: link.pieces for the
 * archive's file, innerPieces for a compressed tar's decompressed content. So ListedTarReader
 * rebuilds the stream the library listed, and positions in it line up with the library's items.
 */
#include "containers/archive/tar_checks.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "containers/archive/arc_host.h"
#include "containers/archive/arc_interfaces.h"
#include "containers/archive/arc_item_bounds.h"
#include "containers/archive/arc_item_paths.h"
#include "containers/archive/arc_link.h"
#include "containers/archive/arc_open_formats.h"
#include "containers/archive/arc_values.h"
#include "containers/archive/read_ahead.h"
#include "containers/archive/tar_headers.h"
#include "containers/archive/tar_sparse.h"
#include "foundation/file_io.h"
#include "platform/file.h"

namespace containers::archive {
namespace {

// Reads the stream made of pieces of a file (the whole file when none).
TarReader PiecesReader(std::shared_ptr<foundation::UniqueFile> file, std::vector<StreamPiece> pieces) {
    // Held by a shared pointer so every copy of the returned reader shares one window.
    auto readAhead = std::make_shared<ReadAheadWindow>();
    return [file = std::move(file), pieces = std::move(pieces), readAhead](uint64_t position, void* data,
                                                                         size_t bytes) {
        auto* to = static_cast<uint8_t*>(data);
        // With no pieces, stream positions are file offsets. A read succeeds only when every asked
        // byte comes back.
        if (pieces.empty()) return readAhead->Read(file->get(), position, to, bytes) == int64_t(bytes);
        for (const StreamPiece& piece : pieces) {
            if (bytes == 0) break;
            // Whole pieces before the position are skipped by subtracting their lengths. For
            // example, with pieces of 1024 and 2048 bytes, position 1500 reads from the second
            // piece's offset plus 476.
            if (position >= piece.bytes) {
                position -= piece.bytes;
                continue;
            }
            // A read may span pieces: this piece gives what it holds, and the rest continues from
            // the next piece's start.
            const size_t n = size_t(std::min<uint64_t>(bytes, piece.bytes - position));
            if (readAhead->Read(file->get(), piece.offset + position, to, n) != int64_t(n)) return false;
            to += n;
            bytes -= n;
            position = 0;
        }
        // False when the pieces end before the asked bytes are filled.
        return bytes == 0;
    };
}

// The stream the listed tar was read from (its file, or a compressed tar's
// content decompressed, made of `pieces`), and its bytes; nothing when it
// cannot be opened.
std::optional<TarReader> ListedTarReader(const ArchiveLinkState& link, const std::vector<StreamPiece>& pieces,
                                         uint64_t& streamBytes) {
    // An inner tar is read from a duplicate of the temp file's descriptor, so closing this handle
    // leaves link.innerTemp open. An inner archive without a temp file gets a null handle and
    // fails below.
    auto file = std::make_shared<foundation::UniqueFile>(
        link.innerArchive ? (link.innerTemp ? platform::FileFromDescriptor(::fcntl(
                                                  platform::FileDescriptor(link.innerTemp.get()), F_DUPFD_CLOEXEC, 0))
                                            : nullptr)
                          : foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!*file || !platform::FileGetSize(file->get(), fileBytes)) return std::nullopt;
    // The stream's length is the file's size without pieces, or else the sum of the pieces'
    // lengths.
    streamBytes = pieces.empty() ? fileBytes : 0;
    for (const StreamPiece& piece : pieces) streamBytes += piece.bytes;
    return PiecesReader(std::move(file), pieces);
}

// The position in the stream made of `pieces` (the whole file when none) of
// the file's byte `offset`, where a piece holds it or ends at it.
std::optional<uint64_t> StreamPosition(const std::vector<StreamPiece>& pieces, uint64_t offset) {
    if (pieces.empty()) return offset;
    uint64_t position = 0;
    for (const StreamPiece& piece : pieces) {
        // A piece also claims the offset at its very end. So the start of a stretch that was left
        // out maps to where the next piece begins. With pieces {0, 1024} and {3072, 512}, offsets
        // 1024 and 3072 both give 1024, and offset 2000 gives nothing.
        if (offset >= piece.offset && offset - piece.offset <= piece.bytes) return position + (offset - piece.offset);
        position += piece.bytes;
    }
    return std::nullopt;
}

}  // namespace

int32_t TarFormatForDamagedStart(const CArcCodecHost& host, std::span<const uint8_t> head) {
    return FindDamagedTarStart(head) ? FindFormatByName(host, u"tar") : -1;
}

void ReadListedTarPastDamage(CArcCodecHost& host, ArchiveLinkState& link, void* callback,
                             const std::u16string& fileName, std::vector<StreamPiece>& innerPieces,
                             TarDamage& damage) {
    const bool inner = bool(link.innerArchive);
    const int32_t format = inner ? link.innerFormat : link.outerFormat;
    // Only a format that keeps its items in order is walked; a negative format means nothing was
    // opened.
    if (format < 0 || !KeepsItemsInOrder(host.formats[size_t(format)].name)) return;
    // A compressed tar is walked in its decompressed temp file, and its pieces go to innerPieces.
    // Otherwise the archive's own file is reopened and its pieces go to link.pieces.
    if (inner) {
        if (!link.innerTemp) return;
        uint64_t bytes = 0;
        if (!platform::FileGetSize(link.innerTemp.get(), bytes)) return;
        ReadTarPastDamagedHeaders(link.innerTemp.get(), bytes,
                                  InnerPiecesOpener(host, link, format, link.innerDefaultName, callback),
                                  link.innerArchive, innerPieces, damage);
        return;
    }
    foundation::UniqueFile file(foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!file || !platform::FileGetSize(file.get(), fileBytes)) return;
    ReadTarPastDamagedHeaders(file.get(), fileBytes, FilePiecesOpener(host, link.path, format, fileName, callback),
                              link.outerArchive, link.pieces, damage);
}

HResult OpenTarWithDamagedStart(CArcCodecHost& host, ArchiveLinkState& link, void* stream,
                                const std::u16string& fileName, void* callback, TarDamage& damage) {
    std::span<const uint8_t> head;
    // kFalse lets the caller go on as if this were no tar.
    if (!stream || ReadHead(stream, head) != kOk) return kFalse;
    const int32_t tar = TarFormatForDamagedStart(host, head);
    if (tar < 0) return kFalse;
    // The head comes from the stream, but the walk reads the file at link.path itself.
    foundation::UniqueFile file(foundation::OpenFileForRead(link.path));
    uint64_t fileBytes = 0;
    if (!file || !platform::FileGetSize(file.get(), fileBytes)) return kFalse;
    ComRef archive = OpenTarPastDamagedStart(file.get(), fileBytes, FilePiecesOpener(host, link.path, tar, fileName, callback),
                                             link.pieces, damage);
    if (!archive) return kFalse;
    // The link's outer archive and format change only once the damaged-start tar has opened.
    link.outerArchive = std::move(archive);
    link.outerFormat = tar;
    link.outerDefaultName = DefaultNameFor(host.formats[size_t(tar)], fileName);
    return kOk;
}

std::unordered_map<uint32_t, std::u16string> TakeTarSparseMembers(ArchiveLinkState& link,
                                                                  const std::vector<StreamPiece>& innerPieces) {
    std::unordered_map<uint32_t, std::u16string> paths;
    void* listed = link.Listed();
    if (!TarMayHoldPaxSparseMembers(listed)) return paths;
    // The same pieces the library read, so item positions match.
    const std::vector<StreamPiece>& pieces = link.innerArchive ? innerPieces : link.pieces;
    uint64_t streamBytes = 0;
    const std::optional<TarReader> read = ListedTarReader(link, pieces, streamBytes);
    if (!read) return paths;
    // Paths are compared in normalised form on both sides.
    const auto key = [](std::u16string_view path) {
        const NormalisedPath parts = NormaliseItemPath(path);
        return JoinComponents(parts.components, parts.components.size());
    };
    for (TarSparseMember& m : FindTarSparseMembers(*read, streamBytes, uint32_t(link.items.size()))) {
        ArchiveItemRecord& rec = link.items[m.index];
        std::u16string path;
        // Skipped when extraction failed, the library's path cannot be read or does not match the
        // stored path, or the item is a folder. Only a matching file gets the real size and the
        // sparse map.
        if (rec.extractionFailed || ReadArchiveItemPath(listed, m.index, path) != kOk || key(path) != key(m.storedPath) ||
            ReadArchiveItemFolder(listed, m.index))
            continue;
        rec.size = m.map->realSize;
        rec.sizeKnown = true;
        rec.sparse = std::move(m.map);
        paths.emplace(m.index, std::move(m.path));
    }
    return paths;
}

std::vector<uint32_t> FindTarItemsBeforeNoHeader(const ArchiveLinkState& link, const std::vector<StreamPiece>& innerPieces,
                                                 const std::vector<uint64_t>& noHeaderAt) {
    std::vector<uint32_t> found;
    void* listed = link.Listed();
    // Nothing to judge without stretches, a listing or items.
    if (noHeaderAt.empty() || !listed || link.items.empty()) return found;
    const std::vector<StreamPiece>& pieces = link.innerArchive ? innerPieces : link.pieces;
    uint64_t streamBytes = 0;
    const std::optional<TarReader> read = ListedTarReader(link, pieces, streamBytes);
    if (!read) return found;
    // Where each stretch begins in the stream the library read: a stretch
    // passed over ends a piece there.
    std::vector<uint64_t> ends;
    // A stretch offset that no piece holds or ends at is dropped.
    for (const uint64_t offset : noHeaderAt)
        if (const std::optional<uint64_t> at = StreamPosition(pieces, offset)) ends.push_back(*at);
    // Sorted so that one forward walk meets the stretches in order through `next`.
    std::sort(ends.begin(), ends.end());
    const auto padded = [](uint64_t bytes) {
        // Rounds up to whole blocks, saturating near the top. For example, 1000 gives 1024 and 0
        // gives 0.
        return bytes > UINT64_MAX - kTarBlockBytes ? UINT64_MAX : (bytes + kTarBlockBytes - 1) / kTarBlockBytes * kTarBlockBytes;
    };
    const auto take = [&](uint32_t i) {
        // Two stretches after the same item give it one entry.
        if (!ReadArchiveItemFolder(listed, i) && (found.empty() || found.back() != i)) found.push_back(i);
    };
    // The items' headers walked in the library's order, each item's data
    // as long as the library reads them: the item before a stretch is the
    // last whose header lies before it. A header the walk cannot read ends
    // it: the items it did not reach are not judged.
    std::array<uint8_t, kTarBlockBytes> block{};
    size_t next = 0;
    uint64_t position = 0;
    for (uint32_t i = 0; i < link.items.size() && next < ends.size(); ++i) {
        for (;;) {
            // Extension headers (pax records, long names) come before the item's own header. Each
            // is passed over with its padded data until the item's header is reached. A block that
            // is not a sound header, or too little room left, ends the walk.
            if (position > streamBytes || streamBytes - position < kTarBlockBytes ||
                !(*read)(position, block.data(), block.size()) || ClassifyTarBlock(block) != TarBlockKind::Header)
                return found;
            if (!IsTarExtensionHeader(block[kTarTypeAt])) break;
            const std::optional<uint64_t> size = TarHeaderSize(block);
            if (!size) return found;
            position += kTarBlockBytes + padded(*size);
        }
        // A stretch starting at or before this item's header follows the previous item. For
        // example, item 1 at 1536 with 1500 bytes leads to 3584, so a stretch at 3584 is taken for
        // item 1.
        for (; next < ends.size() && ends[next] <= position; ++next)
            if (i > 0) take(i - 1);
        CPropVar v;
        uint64_t packed = 0;
        // The library's packed size decides where its next header is; the header's size field is
        // the fallback when that size cannot be read.
        if (TableOf<InArchiveVtbl>(listed).GetProperty(listed, i, pid::kPackSize, v.Out()) != kOk ||
            !ConvertPropVariantToUInt64(v.get(), packed)) {
            const std::optional<uint64_t> size = TarHeaderSize(block);
            if (!size) return found;
            packed = *size;
        }
        const uint64_t data = padded(packed);
        // Saturates instead of wrapping, so a huge size ends the walk at the stream's end.
        position = data > UINT64_MAX - kTarBlockBytes - position ? UINT64_MAX : position + kTarBlockBytes + data;
    }
    // Stretches past the last item's header: that item is before them.
    if (next < ends.size()) take(uint32_t(link.items.size() - 1));
    return found;
}

}  // namespace containers::archive
