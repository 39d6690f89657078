#include "image/iso/image_sessions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/byte_cursor.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/iso/rock_ridge_names.h"
#include "image/iso/volume_descriptor.h"
#include "platform/file.h"

namespace image {
namespace {

constexpr int32_t kSystemAreaSectors = 16;
constexpr int32_t kHeadDescriptorSector = 16;
constexpr size_t kSectorBytes = kIsoSectorBytes;
// A session's root directory follows its descriptors within its first few
// hundred sectors (its head area, path tables, boot catalogue): the search for
// the session's start goes back no further than this from its root.
constexpr int32_t kSessionSearchSectors = 4096;
constexpr int32_t kReadBlockSectors = 64;
constexpr int64_t kFirstSessionStart = 17;
// Programs that grow a file in place start each session on a whole block of
// a rewritable disc (16 sectors, or 32): only those sectors are looked at.
constexpr int64_t kSessionStep = 16;
// Writers pad an image past its volume with zeros (up to 1 MiB, and more for
// some); zeros past the volume are padding a new session may take.
constexpr int64_t kPaddingCheckSectors = 1024;
// The root record's extent, data length and date: what makes a session's own
// primary descriptor the one its head copy was taken from. Its volume space
// size may differ (some writers give the session's own size there).
constexpr size_t kRootIdentityFrom = dr::kExtent;
constexpr size_t kRootIdentityTo = dr::kDate + dr::kDateBytes;

bool IsPlainIsoFile(const ImageContext& ctx) {
    return ctx.formatCode == format_code::kIso && !ctx.discSource && !ctx.trackList && ctx.sectorSize == 2048 &&
           ctx.dataOffset == 0 && ctx.userDataOffset == 0 && ctx.imageHandle &&
           ctx.primaryDescriptorSector == kHeadDescriptorSector;
}

bool ReadSectors(const ImageContext& ctx, int64_t first, int32_t count, uint8_t* out) {
    const size_t bytes = size_t(count) * kSectorBytes;
    return platform::FileReadAtKeepPosition(ctx.imageHandle.get(), uint64_t(first) * kSectorBytes, out, bytes) ==
           int64_t(bytes);
}

// The sector holds a primary descriptor describing the same root as the head's.
bool IsHeadsSessionDescriptor(const uint8_t* sector, const uint8_t* head) {
    const DescriptorBytes d(sector, kSectorBytes);
    if (sector[vd::kType] != uint8_t(VolumeDescriptorType::Primary) || !HasIsoStandardId(d)) return false;
    return std::memcmp(sector + vd::kRootRecord + kRootIdentityFrom, head + vd::kRootRecord + kRootIdentityFrom,
                       kRootIdentityTo - kRootIdentityFrom) == 0;
}

// Sectors past the volume that hold only zeros are padding.
bool OnlyZerosFrom(const ImageContext& ctx, int64_t first, int64_t end) {
    std::vector<uint8_t> block(size_t(kReadBlockSectors) * kSectorBytes);
    for (int64_t at = first; at < end; at += kReadBlockSectors) {
        const int32_t count = int32_t(std::min<int64_t>(kReadBlockSectors, end - at));
        const size_t bytes = size_t(count) * kSectorBytes;
        const int64_t got =
            platform::FileReadAtKeepPosition(ctx.imageHandle.get(), uint64_t(at) * kSectorBytes, block.data(), bytes);
        if (got < 0) return false;
        if (std::any_of(block.begin(), block.begin() + got, [](uint8_t b) { return b != 0; })) return false;
        if (size_t(got) < bytes) break;   // the file's last, partial sector
    }
    return true;
}

void MarkEarlierSession(ImageContext& ctx) {
    ctx.rootItem.earlierSession = 1;
    std::vector<ImageFolder*> work{ctx.rootFolder};
    // Each folder is visited once: the tree's own links, no loop possible.
    while (!work.empty()) {
        ImageFolder* folder = work.back();
        work.pop_back();
        for (ImageItem* item = folder->firstItem; item; item = item->next) item->earlierSession = 1;
        for (ImageFolder* sub = folder->firstSubfolder; sub; sub = sub->next) work.push_back(sub);
    }
}

}  // namespace

bool FindImageSessions(ImageContext& ctx, ImageSessionFacts& facts) {
    facts = ImageSessionFacts{};
    if (!IsPlainIsoFile(ctx)) return false;
    const uint8_t* head = ctx.primaryDescriptor.data();
    const foundation::ByteCursor fields(head, kSectorBytes);
    const int64_t root = fields.Both32(vd::kRootRecord + dr::kExtent);
    const int64_t volumeSectors = fields.Both32(vd::kVolumeSpaceSize);
    const int64_t fileSectors = (ctx.imageSize + int64_t(kSectorBytes) - 1) / int64_t(kSectorBytes);
    // The last session starts at S > 0 with its descriptors from S + 16, before its root.
    const int64_t highest = std::min(root, fileSectors) - kHeadDescriptorSector - 1;
    // An image shorter than its volume has lost sectors: nothing goes after it.
    if (highest < 1 || volumeSectors > fileSectors) return false;
    // A session's descriptors lie past the head's own set (a second primary
    // descriptor inside that set is a copy, not a session).
    const int64_t lowest = std::max<int64_t>(kFirstSessionStart, highest - kSessionSearchSectors + 1);
    if (highest < lowest) return false;
    std::vector<uint8_t> sector(kSectorBytes);
    int64_t found = 0;
    for (int64_t s = highest / kSessionStep * kSessionStep; s >= lowest && found == 0; s -= kSessionStep) {
        if (!ReadSectors(ctx, s + kHeadDescriptorSector, 1, sector.data())) return false;
        if (IsHeadsSessionDescriptor(sector.data(), head)) found = s;
    }
    if (found == 0) return false;
    // The new session follows the volume, or the file when it holds more
    // than padding past the volume.
    int64_t end = std::max(volumeSectors, found + kSystemAreaSectors + 1);
    if (fileSectors > end &&
        (fileSectors - end > kPaddingCheckSectors || !OnlyZerosFrom(ctx, end, fileSectors)))
        end = fileSectors;
    const int64_t next = (end + kImageSessionAlign - 1) / kImageSessionAlign * kImageSessionAlign;
    if (next > INT32_MAX) return false;
    facts.lastSessionStart = int32_t(found);
    facts.nextSessionStart = int32_t(next);
    return true;
}

bool PrepareImageForAppend(ImageContext& ctx) {
    if (ctx.readOnly || !ctx.ownsTree || !ctx.rootFolder) return false;
    ImageSessionFacts facts;
    if (!FindImageSessions(ctx, facts)) return false;
    ctx.nextWritableSector = facts.nextSessionStart;
    ctx.discHeadSourcePath = ctx.imagePath;
    MarkEarlierSession(ctx);
    // The new session has no Rock Ridge: it names every file, earlier ones
    // too, with Joliet, so that the long names read back whole.
    ctx.earlierRockRidge = CarriesRockRidge(ctx);
    if (ctx.jolietLevel == 0 && TakeRockRidgeNames(ctx)) ctx.jolietLevel = 3;
    return true;
}

bool AppendsSessionToImage(const ImageContext& ctx) {
    return !ctx.discSource && !ctx.readOnly && ctx.formatCode == format_code::kIso && ctx.nextWritableSector > 0 &&
           !ctx.discHeadSourcePath.empty() && ctx.rootFolder;
}

}  // namespace image
