// Extraction of one item of a mounted ext2/ext3 volume: a file's blocks in
// runs (consecutive volume blocks are read in one request, holes written as
// zeros), or a symbolic link's target.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "filesystems/ext2/ext2_blocks.h"
#include "filesystems/ext2/ext2_blocks_seen.h"
#include "filesystems/ext2/ext2_volume.h"
#include "filesystems/disk/disk_image.h"
#include "foundation/operation_status.h"
#include "foundation/progress_callbacks.h"
#include "image/document/image_context.h"
#include "image/document/pause_cancel.h"
#include "platform/text.h"

namespace filesystems {
namespace {

using ext2::Ext2Inode;
using ext2::Ext2State;

// Bytes read and written per step: large enough that a contiguous file costs
// few requests, small enough that cancel answers at once.
constexpr uint32_t kRunBytes = 1u << 20;
// The most a range read asks of the disk at once, straight into the caller's buffer.
constexpr uint64_t kDirectRunBytes = 16u << 20;
// Linux keeps symbolic link targets below a page; a larger size is damage.
constexpr uint64_t kMaxSymlinkBytes = 65536;

int Fail(int32_t status) {
    foundation::OperationStatus = status;
    return -1;
}

// A symbolic link keeps a short target in its block words ("fast": no data
// block, or only an extended-attribute block); a longer one in data blocks.
bool IsFastSymlink(const Ext2State& vol, const Ext2Inode& inode) {
    if (inode.sizeBytes >= ext2::ino::kInlineTargetBytes) return false;
    return inode.sectorCount == 0 || (inode.fileAcl != 0 && inode.sectorCount == vol.sectorsPerBlock);
}

// The next run of logical blocks from i on, before end: all holes
// (*volumeBlock 0, at most maxHoleBlocks), or volume blocks following each
// other (at most maxDataBlocks). 0 when block i cannot be mapped.
uint64_t NextRun(image::ImageContext& ctx, Ext2State& vol, const Ext2Inode& inode, uint64_t i, uint64_t end,
                 uint64_t maxDataBlocks, uint64_t maxHoleBlocks, uint64_t* volumeBlock) {
    uint64_t holeBlocks = 0;
    const int64_t first = ext2::MapExt2BlockSpan(ctx, vol, inode, i, holeBlocks);
    if (first < 0) return 0;
    *volumeBlock = static_cast<uint64_t>(first);
    if (first == 0) {
        // Holes a pointer (or a gap between extents) at a time.
        const uint64_t most = std::min(maxHoleBlocks, end - i);
        uint64_t n = std::min(holeBlocks, most);
        while (n < most) {
            if (ext2::MapExt2BlockSpan(ctx, vol, inode, i + n, holeBlocks) != 0) break;
            n = std::min(most, n + holeBlocks);
        }
        return n;
    }
    uint64_t n = 1;
    while (n < maxDataBlocks && i + n < end) {
        const int64_t next = ext2::MapExt2Block(ctx, vol, inode, i + n);
        if (next < 0 || next != first + static_cast<int64_t>(n)) break;
        ++n;
    }
    return n;
}

bool WriteAll(foundation::FileHandle output, const uint8_t* data, size_t bytes) {
    return foundation::WriteFileAt(output, data, foundation::kCurrentPosition, bytes) == static_cast<int64_t>(bytes);
}

// Writes the first `bytes` bytes of the inode's data; 1, 0 cancelled, -1 failed.
int CopyBlocks(foundation::ProgressCallbacks* progress, image::ImageContext& ctx, Ext2State& vol,
               const Ext2Inode& inode, uint64_t bytes, foundation::FileHandle output) {
    const uint64_t blocks = bytes / vol.blockBytes + (bytes % vol.blockBytes ? 1 : 0);
    // A small file needs no more than its own blocks.
    const uint64_t runBlocks = std::min<uint64_t>(blocks, std::max<uint64_t>(1, kRunBytes / vol.blockBytes));
    std::vector<uint8_t> buffer(runBlocks * vol.blockBytes);
    ext2::BlocksSeen seen;
    uint64_t left = bytes;
    for (uint64_t i = 0; i < blocks;) {
        if (!image::WaitIfPaused(progress)) return 0;
        uint64_t n = 0;
        uint64_t volumeBlock = 0;
        {
            std::lock_guard<std::mutex> guard(vol.lock);
            n = NextRun(ctx, vol, inode, i, blocks, runBlocks, blocks - i, &volumeBlock);
            if (n == 0) return Fail(foundation::kStatusSourceReadFailed);
            if (volumeBlock != 0 && (!seen.MarkRun(volumeBlock, n) ||
                                     !ext2::ReadExt2Blocks(ctx, vol, volumeBlock, buffer.data(), static_cast<uint32_t>(n))))
                return Fail(foundation::kStatusSourceReadFailed);
        }
        const uint64_t chunk = std::min<uint64_t>(left, n * vol.blockBytes);
        // A hole stays a hole: a sparse file that claims a terabyte over a
        // few blocks costs no writing and no disk.
        const bool written = volumeBlock != 0 ? WriteAll(output, buffer.data(), static_cast<size_t>(chunk))
                                              : foundation::WriteZeros(output, chunk);
        if (!written) return Fail(foundation::kStatusWriteFailed);
        left -= chunk;
        i += n;
        if (progress && progress->AddDone) progress->AddDone(static_cast<int64_t>(chunk));
    }
    return 1;
}

// The inode of a file item whose data this reader can read: block pointers or
// an extent tree, not inline data, and no more blocks than the inode reaches.
std::optional<Ext2Inode> ReadableInode(image::ImageContext& ctx, Ext2State& vol, const image::ImageItem& item) {
    std::optional<Ext2Inode> inode;
    {
        std::lock_guard<std::mutex> guard(vol.lock);
        inode = ext2::ReadExt2Inode(ctx, vol, item.startSector);
    }
    if (!inode || inode->IsDirectory() || (inode->flags & ext2::inode_flag::kInlineData)) return std::nullopt;
    if (inode->IsSymlink() && inode->sizeBytes > kMaxSymlinkBytes) return std::nullopt;
    if (inode->IsSymlink() && IsFastSymlink(vol, *inode)) return inode;
    if (inode->sizeCut) return std::nullopt;
    // The listing holds a file whose block map is damaged to the blocks
    // before the damage: no reader goes further (a map that repeats an
    // indirect block over holes would have it walk terabytes of them).
    if (item.size >= 0 && static_cast<uint64_t>(item.size) < inode->sizeBytes) {
        inode->sizeBytes = static_cast<uint64_t>(item.size);
        inode->mapDamaged = true;
    }
    return inode;
}

}  // namespace

int64_t ReadExt2FileRange(image::ImageContext& ctx, const image::ImageItem& item, uint64_t offset, uint8_t* buffer,
                          uint64_t count) {
    Ext2State* vol = ctx.ext2State.get();
    if (!vol) return -1;
    const std::optional<Ext2Inode> inode = ReadableInode(ctx, *vol, item);
    if (!inode) return -1;
    if (offset >= inode->sizeBytes) return 0;
    const uint64_t n = std::min(count, inode->sizeBytes - offset);
    if (inode->IsSymlink() && IsFastSymlink(*vol, *inode)) {
        std::memcpy(buffer, inode->blockBytes.data() + offset, size_t(n));
        return int64_t(n);
    }
    const uint64_t blockBytes = vol->blockBytes;
    const uint64_t endBlock = (offset + n + blockBytes - 1) / blockBytes;
    // Whole blocks go straight into the buffer, a run at a time; only a block
    // the range covers in part passes through a block of scratch.
    const uint64_t maxRunBlocks = std::max<uint64_t>(1, kDirectRunBytes / blockBytes);
    std::vector<uint8_t> edge;
    uint64_t done = 0;
    std::lock_guard<std::mutex> guard(vol->lock);
    while (done < n) {
        const uint64_t pos = offset + done;
        const uint64_t within = pos % blockBytes;
        const uint64_t wholeBlocks = within == 0 ? (n - done) / blockBytes : 0;
        uint64_t volumeBlock = 0;
        const uint64_t most = wholeBlocks > 0 ? std::min(wholeBlocks, maxRunBlocks) : 1;
        const uint64_t blocks = NextRun(ctx, *vol, *inode, pos / blockBytes, endBlock, most, most, &volumeBlock);
        if (blocks == 0) return -1;
        uint8_t* out = buffer + done;
        if (wholeBlocks == 0) {
            edge.resize(size_t(blockBytes));
            out = edge.data();
        }
        if (volumeBlock == 0) {
            std::memset(out, 0, size_t(blocks * blockBytes));
        } else if (!ext2::ReadExt2Blocks(ctx, *vol, volumeBlock, out, uint32_t(blocks))) {
            return -1;
        }
        if (wholeBlocks > 0) {
            done += blocks * blockBytes;
            continue;
        }
        const uint64_t take = std::min(blockBytes - within, n - done);
        std::memcpy(buffer + done, edge.data() + within, size_t(take));
        done += take;
    }
    return int64_t(done);
}

bool ListExt2ImageRuns(image::ImageContext& ctx, const image::ImageItem& item, std::vector<image::ItemImageRun>& runs) {
    runs.clear();
    Ext2State* vol = ctx.ext2State.get();
    if (!vol || !IsPlainDiskFile(ctx)) return false;
    const std::optional<Ext2Inode> inode = ReadableInode(ctx, *vol, item);
    if (!inode || !inode->IsRegular() || inode->mapDamaged) return false;
    const uint64_t blocks = inode->DataBlocks(vol->blockBytes);
    ext2::BlocksSeen seen;
    uint64_t left = inode->sizeBytes;
    std::lock_guard<std::mutex> guard(vol->lock);
    for (uint64_t i = 0; i < blocks;) {
        uint64_t volumeBlock = 0;
        const uint64_t n = NextRun(ctx, *vol, *inode, i, blocks, blocks - i, blocks - i, &volumeBlock);
        // A hole keeps its zeros only through the reader; a block met twice is damage.
        if (n == 0 || volumeBlock == 0 || n > vol->blocksCount - volumeBlock || !seen.MarkRun(volumeBlock, n)) {
            runs.clear();
            return false;
        }
        const uint64_t bytes = std::min<uint64_t>(left, n * vol->blockBytes);
        runs.push_back({(volumeBlock * vol->sectorsPerBlock + ctx.partitionStart) * kDiskSectorBytes, bytes});
        left -= bytes;
        i += n;
    }
    return true;
}

int ExtractExt2File(foundation::ProgressCallbacks* progress, image::ImageContext& ctx, const image::ImageItem& item,
                    std::u16string_view /*path*/, foundation::FileHandle output) {
    Ext2State* vol = ctx.ext2State.get();
    if (!vol || !output) return Fail(foundation::kStatusSourceReadFailed);
    const std::optional<Ext2Inode> inode = ReadableInode(ctx, *vol, item);
    if (!inode) return Fail(foundation::kStatusSourceReadFailed);
    if (inode->IsSymlink() && IsFastSymlink(*vol, *inode)) {
        if (!image::WaitIfPaused(progress)) return 0;
        const size_t bytes = static_cast<size_t>(inode->sizeBytes);
        if (!WriteAll(output, inode->blockBytes.data(), bytes)) return Fail(foundation::kStatusWriteFailed);
        if (progress && progress->AddDone) progress->AddDone(static_cast<int64_t>(bytes));
        return 1;
    }
    const int result = CopyBlocks(progress, ctx, *vol, *inode, inode->sizeBytes, output);
    if (result != 1 || !inode->mapDamaged) return result;
    // What lies before the damage is out; the file is not whole.
    foundation::SetLastErrorText(u"The file's block map is damaged past its first " +
                                 platform::Utf8ToUtf16(std::to_string(inode->sizeBytes)) + u" bytes.");
    return Fail(foundation::kStatusSourceReadFailed);
}

}  // namespace filesystems
