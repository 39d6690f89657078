// HFS+ and HFSX: the volume header (alone, behind a partition map, or inside
// an HFS wrapper), the extents overflow and catalog B-trees, the catalog.

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "filesystems/hfs/apple_partition_map.h"
#include "filesystems/hfs/hfs_catalog.h"
#include "filesystems/hfs/hfs_state.h"
#include "filesystems/hfs/hfs_tree_files.h"
#include "filesystems/hfs/hfs_volume.h"
#include "foundation/byte_cursor.h"
#include "image/detect/quiet_read_scope.h"

namespace filesystems {
namespace {

// Volume header, 1024 bytes into the volume (TN1150).
constexpr uint64_t kHeaderOffset = 1024;
// Byte offsets in the volume header copy: block size, total blocks, default data clump, and the
// fork data of the extents and catalog files.
constexpr size_t kBlockBytes = 40;
constexpr size_t kTotalBlocks = 44;
constexpr size_t kDataClumpBytes = 60;
constexpr size_t kExtentsFork = 192;
constexpr size_t kCatalogFork = 272;
// HFSPlusForkData: logical size (8), clump (4), blocks (4), eight extents.
constexpr size_t kForkBlocks = 12;
constexpr size_t kForkExtents = 16;
constexpr size_t kForkExtentCount = 8;
// The catalog's file id in extent keys, the data fork's type byte, and the key compare type that
// marks binary name order in HFSX.
constexpr uint32_t kCatalogFileId = 4;
constexpr uint8_t kDataFork = 0;
constexpr uint8_t kBinaryCompare = 0xBC;

// HFS wrapper fields of the master directory block.
constexpr size_t kWrapperAttributes = 10;
// Both bits of this mask must be set for the block to count as a wrapper.
constexpr uint16_t kWrapperAttributeBits = 0x8200;
constexpr size_t kWrapperBlockBytes = 20;
constexpr size_t kWrapperAllocStart = 28;
constexpr size_t kEmbeddedSignature = 124;
constexpr size_t kEmbeddedStart = 126;

// Catalog key after its length: parent id (4), name length (2), UTF-16 name.
constexpr size_t kKeyParent = 0;
constexpr size_t kKeyNameLength = 4;
constexpr size_t kKeyName = 6;
constexpr uint16_t kMaxNameLength = 255;
// Catalog records (16-bit type at 0).
constexpr uint16_t kFolderRecord = 1;
constexpr uint16_t kFileRecord = 2;
constexpr uint16_t kFolderThread = 3;
constexpr uint16_t kFileThread = 4;
// Shorter folder or file records are counted as skipped, not read.
constexpr size_t kFolderRecordBytes = 88;
constexpr size_t kFileRecordBytes = 248;
constexpr size_t kRecordId = 8;
constexpr size_t kContentModified = 16;
constexpr size_t kDataForkAt = 88;

// The first two bytes must be 'H' then '+' or 'X'.
bool IsPlusSignature(const uint8_t* s) { return s[0] == 'H' && (s[1] == '+' || s[1] == 'X'); }

// Appends to fork.extents without clearing them, stopping at the first zero-count extent.
void ReadForkData(const foundation::ByteCursor& c, size_t at, HfsFork& fork) {
    fork.logicalBytes = c.Be64(at);
    fork.declaredBlocks = c.Be32(at + kForkBlocks);
    for (size_t i = 0; i < kForkExtentCount; ++i) {
        const uint32_t start = c.Be32(at + kForkExtents + 8 * i), count = c.Be32(at + kForkExtents + 8 * i + 4);
        if (count == 0) break;
        fork.extents.push_back({start, count});
    }
}

int CompareExtentKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    // Key: fork type (1), pad (1), file id (4), start block (4); ordered by id, fork, start.
    foundation::ByteCursor x(a), y(b);
    if (x.Be32(2) != y.Be32(2)) return x.Be32(2) < y.Be32(2) ? -1 : 1;
    if (x.U8(0) != y.U8(0)) return x.U8(0) < y.U8(0) ? -1 : 1;
    if (x.Be32(6) != y.Be32(6)) return x.Be32(6) < y.Be32(6) ? -1 : 1;
    return 0;
}

// The catalog is read along its leaves, never searched by name: its records
// only need ordering by parent.
int CompareCatalogKeys(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    foundation::ByteCursor x(a), y(b);
    if (x.Be32(kKeyParent) != y.Be32(kKeyParent)) return x.Be32(kKeyParent) < y.Be32(kKeyParent) ? -1 : 1;
    return 0;
}

bool LookUpExtents(HfsBTree& tree, uint32_t fileId, uint32_t fileBlock, std::vector<HfsExtent>& out) {
    if (!tree.IsOpen()) return false;
    // Built in the layout CompareExtentKeys reads: fork type, pad, big-endian file id, big-endian
    // start block.
    const std::array<uint8_t, 10> key{kDataFork,          0,
                                      uint8_t(fileId >> 24), uint8_t(fileId >> 16),
                                      uint8_t(fileId >> 8),  uint8_t(fileId),
                                      uint8_t(fileBlock >> 24), uint8_t(fileBlock >> 16),
                                      uint8_t(fileBlock >> 8),  uint8_t(fileBlock)};
    std::shared_ptr<const HfsNode> node;
    HfsRecord found;
    // Any Search result but 1 counts as no record.
    if (tree.Search(key, node, found) != 1) return false;
    foundation::ByteCursor c(found.data);
    for (size_t i = 0; i < kForkExtentCount; ++i) {
        const uint32_t start = c.Be32(8 * i), count = c.Be32(8 * i + 4);
        // Stops at a zero count or when the record is too short to hold the extent. Returns true
        // even with nothing appended; CompleteHfsFork then rejects the fork.
        if (count == 0 || !c.Ok()) break;
        out.push_back({start, count});
    }
    return true;
}

// Big-endian UTF-16 units; an odd trailing byte is dropped.
std::u16string PlusName(std::span<const uint8_t> bytes) {
    std::u16string name(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = char16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return name;
}

// Where the volume header lies: one hop through a partition map and one into
// an HFS wrapper at most, each strictly forward. Nothing when there is none.
std::optional<uint64_t> FindPlusVolume(image::ImageContext& ctx, int scale, std::array<uint8_t, 512>& header) {
    // The loop ends: each hop sets its flag, and a second hop of either kind returns none. A
    // wrapper with alloc start 6, embedded start 10 and 4096-byte blocks moves start by 6 × 512 +
    // 10 × 4096 = 44032.
    uint64_t start = 0;
    bool mapped = false, unwrapped = false;
    for (;;) {
        if (!ReadImageBytes(ctx, start + kHeaderOffset, header.data(), header.size())) return std::nullopt;
        if (IsPlusSignature(header.data())) return start;
        foundation::ByteCursor c(header);
        if (header[0] == 'B' && header[1] == 'D') {
            const uint32_t blockBytes = c.Be32(kWrapperBlockBytes);
            const bool wrapper = (c.Be16(kWrapperAttributes) & kWrapperAttributeBits) == kWrapperAttributeBits &&
                                 IsPlusSignature(&header[kEmbeddedSignature]);
            // Not a wrapper, a second wrapper, or a wrapper block size that is not a multiple of
            // 512 ends the search.
            if (!wrapper || unwrapped || blockBytes < 512 || blockBytes % 512 != 0) return std::nullopt;
            const uint64_t offset =
                uint64_t(c.Be16(kWrapperAllocStart)) * 512 + uint64_t(c.Be16(kEmbeddedStart)) * blockBytes;
            // An offset of zero would reread the same block.
            if (offset == 0) return std::nullopt;
            start += offset;
            unwrapped = true;
            continue;
        }
        // A partition map is searched only before any hop, at most once.
        if (mapped || unwrapped) return std::nullopt;
        // scale turns 512 into the block size passed to the map search.
        const std::optional<uint64_t> partition = FindAppleHfsPartition(ctx, start, 512u * uint32_t(scale));
        if (!partition || *partition == 0) return std::nullopt;
        start += *partition;
        mapped = true;
    }
}

}  // namespace

int MountHfsPlus(image::ImageContext& ctx, int scale) {
    // Only scales 1 and 4 are tried; others are not mounted.
    if (scale != 1 && scale != 4) return 0;
    image::QuietReadScope quiet(ctx);
    // A previous volume is dropped before the new one is searched for.
    ctx.hfsPlusVolume.Reset();
    std::array<uint8_t, 512> header{};
    const std::optional<uint64_t> start = FindPlusVolume(ctx, scale, header);
    if (!start) return 0;
    foundation::ByteCursor c(header);
    const uint32_t blockBytes = c.Be32(kBlockBytes);
    // The block size must be a power of two, at least 512.
    if (blockBytes < 512 || (blockBytes & (blockBytes - 1)) != 0) return 0;

    std::unique_ptr<image::HfsPlusVolume> volume;
    try {
        volume = std::make_unique<image::HfsPlusVolume>();
        volume->plus = true;
        volume->hfsx = header[1] == 'X';
        volume->volumeStartBytes = *start;
        volume->geometry.blockBytes = blockBytes;
        // HFS+ allocation block 0 starts at the volume's own start.
        volume->geometry.allocStartBytes = *start;
        volume->geometry.totalBlocks = c.Be32(kTotalBlocks);
        volume->dataClumpBytes = c.Be32(kDataClumpBytes);

        // The extents file maps itself through the header only.
        HfsFork extentsFork;
        ReadForkData(c, kExtentsFork, extentsFork);
        // An empty extents file leaves its tree unopened; LookUpExtents then finds nothing, so the
        // catalog must be covered by its own extents.
        if (extentsFork.logicalBytes != 0) {
            // No lookup: the extents file must be covered by the header's eight extents.
            if (!CompleteHfsFork(volume->geometry, extentsFork, nullptr)) return 0;
            if (!OpenTreeFile(ctx, *volume, volume->extentsTree, extentsFork, HfsKeyWidth::Word, CompareExtentKeys))
                return 0;
        }
        HfsFork catalogFork;
        ReadForkData(c, kCatalogFork, catalogFork);
        HfsBTree& extents = volume->extentsTree;
        // Further catalog extents come from the extents tree under the catalog's file id.
        if (!CompleteHfsFork(volume->geometry, catalogFork, [&](uint32_t block, std::vector<HfsExtent>& out) {
                return LookUpExtents(extents, kCatalogFileId, block, out);
            }))
            return 0;
        if (!OpenTreeFile(ctx, *volume, volume->catalogTree, catalogFork, HfsKeyWidth::Word, CompareCatalogKeys))
            return 0;
        volume->binaryNames = volume->hfsx && volume->catalogTree.KeyCompareType() == kBinaryCompare;
    } catch (const std::bad_alloc&) {
        // Running out of memory reports no volume, like a failed search.
        return 0;
    }
    // ctx takes ownership and deletes the volume through this deleter.
    ctx.hfsPlusVolume.Attach(volume.release(), [](image::HfsPlusVolume* v) { delete v; });
    return 1;
}

int BuildHfsPlusTree(image::ImageContext& ctx) {
    image::HfsPlusVolume* volume = ctx.hfsPlusVolume.get();
    // -1 when nothing is mounted or there is no root folder.
    if (!volume || !ctx.rootFolder) return -1;
    image::QuietReadScope quiet(ctx);
    MacCatalogWalk walk;
    try {
        const bool chainOk = volume->catalogTree.WalkLeaves([&](const HfsRecord& r) {
            foundation::ByteCursor key(r.key), data(r.data);
            const uint32_t parent = key.Be32(kKeyParent);
            const uint16_t nameLength = key.Be16(kKeyNameLength);
            // A key too short for its parent and name length is skipped without noting a parent.
            if (!key.Ok()) {
                ++volume->skippedEntries;
                return true;
            }
            // Every record counts for the order its neighbours are checked
            // against; one out of order is named when the tree is built.
            walk.parents.push_back(parent);
            // The name length is capped at 255, and the 6 + 2n name bytes, computed in 64 bits,
            // must fit the key: n = 10 needs a key of at least 26 bytes.
            if (nameLength > kMaxNameLength || kKeyName + 2 * uint64_t(nameLength) > r.key.size()) {
                ++volume->skippedEntries;
                return true;
            }
            MacCatalogEntry e;
            e.parentId = parent;
            const uint16_t type = data.Be16(0);
            if (type == kFolderRecord && data.Size() >= kFolderRecordBytes) {
                e.folder = true;
                e.id = data.Be32(kRecordId);
                // HFS+ dates are taken as UTC, so no local offset is applied.
                e.modified = MacDateToUnix(data.Be32(kContentModified), false);
            } else if (type == kFileRecord && data.Size() >= kFileRecordBytes) {
                e.id = data.Be32(kRecordId);
                e.modified = MacDateToUnix(data.Be32(kContentModified), false);
                ReadForkData(data, kDataForkAt, e.dataFork);
            } else {
                // Thread records are expected and pass uncounted; unknown types and short records
                // count as skipped.
                if (type != kFolderThread && type != kFileThread) ++volume->skippedEntries;
                return true;
            }
            e.name = PlusName(r.key.subspan(kKeyName, 2 * size_t(nameLength)));
            KeepCatalogEntry(ctx, *volume, std::move(e), walk);
            return true;
        });
        // A broken leaf chain leaves the walk marked damaged, keeping what was read.
        walk.ok = walk.ok && chainOk;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Builds the tree as file-system kind 2, completing forks through this file's extent lookup;
    // its 0 or -1 is returned.
    return FinishMacMount(ctx, *volume, walk, 2, LookUpExtents);
}

}  // namespace filesystems
