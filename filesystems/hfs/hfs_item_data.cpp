// Reading an HFS or HFS+ item's data fork through the runs kept with it.

#include "filesystems/hfs/hfs_fork.h"
#include "filesystems/hfs/hfs_state.h"
#include "filesystems/hfs/hfs_volume.h"
#include "image/sectors/sector_io.h"

namespace filesystems {
namespace {

// macFileSystem 2 selects the HFS+ volume and 1 the classic HFS one; any other value gives none.
// Both are MacVolumes, so their geometry reads alike.
const MacVolume* MountedVolume(const image::ImageContext& ctx) {
    if (ctx.macFileSystem == 2) return ctx.hfsPlusVolume.get();
    if (ctx.macFileSystem == 1) return ctx.hfsVolume.get();
    return nullptr;
}

}  // namespace

// Returns the bytes read, with size clamped to the fork: logical size 1000, offset 900 and size
// 500 read 100. No volume, unloadable reader data, an offset at or past the end, or a failed read
// give 0.
int64_t ReadHfsItemBytes(image::ImageContext& ctx, const image::ImageItem& item, uint64_t offset, uint8_t* buffer,
                         uint64_t size) {
    const MacVolume* volume = MountedVolume(ctx);
    HfsFork fork;
    if (!volume || !LoadHfsFork(item.Side().readerData, fork)) return 0;
    if (offset >= fork.logicalBytes) return 0;
    if (size > fork.logicalBytes - offset) size = fork.logicalBytes - offset;
    return ReadHfsForkBytes(ctx, volume->geometry, fork, offset, buffer, size) ? int64_t(size) : 0;
}

bool ListHfsImageRuns(image::ImageContext& ctx, const image::ImageItem& item, std::vector<image::ItemImageRun>& runs) {
    constexpr uint64_t kSectorBytes = 2048;
    runs.clear();
    const MacVolume* volume = MountedVolume(ctx);
    HfsFork fork;
    if (!volume || !LoadHfsFork(item.Side().readerData, fork)) return false;
    const HfsGeometry& geometry = volume->geometry;
    uint64_t left = fork.logicalBytes;
    for (const HfsExtent& e : fork.extents) {
        if (left == 0) break;
        // Each extent is clipped to the bytes of the logical size still left.
        const uint64_t bytes = std::min<uint64_t>(left, uint64_t(e.blockCount) * geometry.blockBytes);
        const uint64_t at = geometry.allocStartBytes + uint64_t(e.startBlock) * geometry.blockBytes;
        // Allocation blocks need not align with sectors: the run covers the sectors it touches.
        const uint64_t first = at / kSectorBytes;
        // Rounded up so that a run ending inside a sector still covers that sector.
        const uint64_t end = (at + bytes + kSectorBytes - 1) / kSectorBytes;
        if (end > uint64_t(INT32_MAX)) return false;
        // A sector range with no plain file offset makes the whole list fail, empty.
        const std::optional<int64_t> offset = image::PlainSectorFileOffset(ctx, int64_t(first), int64_t(end - first));
        if (!offset) {
            runs.clear();
            return false;
        }
        // The run starts inside its first sector: at = 3 × 2048 + 512 starts 512 bytes into sector
        // 3's file offset.
        runs.push_back({uint64_t(*offset) + at % kSectorBytes, bytes});
        left -= bytes;
    }
    // Succeeds only when the extents cover the whole logical size.
    if (left == 0) return true;
    runs.clear();
    return false;
}

}  // namespace filesystems
