/*
 * Reads image bytes through 2048-byte sectors, fills out a fork's extent list through a lookup
 * until it covers the logical size, checks a fork's blocks against its size plus one clump, and
 * reads fork bytes by mapping file offsets through the extents in order. ReadHfsForkBytes rests on
 * ReadImageBytes and expects a fork that CompleteHfsFork accepted. The stored form keeps only the
 * logical size and the extents, so declaredBlocks does not survive a store and load.
 */
#include "filesystems/hfs/hfs_fork.h"

#include <algorithm>
#include <cstring>

#include "image/sectors/sector_io.h"

namespace filesystems {
namespace {

constexpr uint64_t kSectorBytes = 2048;
// Whole sectors read straight into the caller's buffer per request.
constexpr uint64_t kRunSectors = 512;

}  // namespace

bool ReadImageBytes(image::ImageContext& ctx, uint64_t offset, uint8_t* out, uint64_t size) {
    if (size == 0) return true;
    // Rejects a range whose end would wrap past 64 bits.
    if (offset > UINT64_MAX - size) return false;
    const uint64_t end = offset + size;
    const int64_t endSector = ctx.endSector;
    // An endSector of zero or less skips this bound; with endSector 10 the image holds 20480
    // bytes, so offset 20000 and size 600 fail.
    if (endSector > 0 && end > uint64_t(endSector) * kSectorBytes) return false;
    // The last sector index must fit the int32 sector numbers ReadImageSectors takes.
    if ((end - 1) / kSectorBytes > uint64_t(INT32_MAX)) return false;
    uint8_t scratch[kSectorBytes];
    uint64_t pos = offset;
    while (pos < end) {
        const uint64_t sector = pos / kSectorBytes;
        const uint64_t within = pos % kSectorBytes;
        // At a sector boundary with a whole sector left, sectors go straight into out, at most 512
        // per call.
        if (within == 0 && end - pos >= kSectorBytes) {
            const uint64_t sectors = std::min((end - pos) / kSectorBytes, kRunSectors);
            if (image::ReadImageSectors(ctx, int32_t(sector), out, int32_t(sectors)) != int32_t(sectors)) return false;
            out += sectors * kSectorBytes;
            pos += sectors * kSectorBytes;
            continue;
        }
        // A partial sector goes through scratch: offset 100 and size 50 read sector 0 and copy
        // min(2048 - 100, 50) = 50 bytes.
        if (image::ReadImageSectors(ctx, int32_t(sector), scratch, 1) != 1) return false;
        const uint64_t n = std::min(kSectorBytes - within, end - pos);
        std::memcpy(out, scratch + within, size_t(n));
        out += n;
        pos += n;
    }
    return true;
}

bool CompleteHfsFork(const HfsGeometry& geometry, HfsFork& fork, const HfsExtentLookup& lookup) {
    if (geometry.blockBytes == 0) return false;
    // Blocks needed, rounded up: 5000 bytes with 4096-byte blocks need 2.
    const uint64_t needed = fork.logicalBytes / geometry.blockBytes + (fork.logicalBytes % geometry.blockBytes ? 1 : 0);
    if (needed > geometry.totalBlocks) return false;
    uint64_t covered = 0;
    for (const HfsExtent& e : fork.extents) covered += e.blockCount;
    // Every record found adds at least one block, so this ends.
    while (covered < needed) {
        // With no lookup, a fork its own extents do not cover fails; file block numbers past 32
        // bits cannot be looked up.
        if (!lookup || covered > UINT32_MAX) return false;
        const size_t before = fork.extents.size();
        if (!lookup(uint32_t(covered), fork.extents)) return false;
        uint64_t added = 0;
        for (size_t i = before; i < fork.extents.size(); ++i) added += fork.extents[i].blockCount;
        // A lookup that reports success but appends no blocks fails here rather than looping.
        if (added == 0) return false;
        covered += added;
    }
    // Checked after completion, so extents from the overflow tree must also end inside the volume.
    for (const HfsExtent& e : fork.extents) {
        if (uint64_t(e.startBlock) + e.blockCount > geometry.totalBlocks) return false;
    }
    return true;
}

bool ForkBlocksFitSize(const HfsGeometry& geometry, const HfsFork& fork, uint32_t clumpBytes) {
    if (geometry.blockBytes == 0) return false;
    const uint64_t block = geometry.blockBytes;
    const uint64_t needed = fork.logicalBytes / block + (fork.logicalBytes % block ? 1 : 0);
    // Clump in whole blocks, rounded up and never below one: 10000 bytes with 4096-byte blocks
    // give 3, and 0 gives 1.
    const uint64_t clumpBlocks = std::max<uint64_t>(1, (uint64_t(clumpBytes) + block - 1) / block);
    uint64_t held = 0;
    for (const HfsExtent& e : fork.extents) held += e.blockCount;
    // With 5000 bytes, 4096-byte blocks and that clump, needed is 2, so up to 5 blocks pass.
    return std::max(held, fork.declaredBlocks) <= needed + clumpBlocks;
}

bool ReadHfsForkBytes(image::ImageContext& ctx, const HfsGeometry& geometry, const HfsFork& fork, uint64_t offset,
                      uint8_t* out, uint64_t size) {
    // The range must lie inside the logical size; the check is written so it cannot overflow.
    if (offset > fork.logicalBytes || size > fork.logicalBytes - offset) return false;
    const uint64_t end = offset + size;
    uint64_t extentStart = 0;   // file byte where the extent begins
    for (const HfsExtent& e : fork.extents) {
        if (offset >= end) break;
        const uint64_t extentBytes = uint64_t(e.blockCount) * geometry.blockBytes;
        const uint64_t extentEnd = extentStart + extentBytes;
        // Extents that end at or before offset are skipped, while extentStart still moves past
        // them.
        if (offset < extentEnd) {
            const uint64_t n = std::min(end, extentEnd) - offset;
            const uint64_t at = geometry.allocStartBytes + uint64_t(e.startBlock) * geometry.blockBytes +
                                (offset - extentStart);
            if (!ReadImageBytes(ctx, at, out, n)) return false;
            out += n;
            offset += n;
        }
        extentStart = extentEnd;
    }
    // False when the extents run out before the range is read.
    return offset >= end;
}

void StoreHfsFork(const HfsFork& fork, std::vector<uint8_t>& out) {
    // Layout: the 8-byte logical size, then the extents as raw host-order structs.
    out.resize(sizeof(uint64_t) + fork.extents.size() * sizeof(HfsExtent));
    std::memcpy(out.data(), &fork.logicalBytes, sizeof(uint64_t));
    if (!fork.extents.empty())
        std::memcpy(out.data() + sizeof(uint64_t), fork.extents.data(), fork.extents.size() * sizeof(HfsExtent));
}

bool LoadHfsFork(const std::vector<uint8_t>& in, HfsFork& fork) {
    // Rejects anything but 8 bytes plus a whole number of extents.
    if (in.size() < sizeof(uint64_t) || (in.size() - sizeof(uint64_t)) % sizeof(HfsExtent) != 0) return false;
    std::memcpy(&fork.logicalBytes, in.data(), sizeof(uint64_t));
    fork.extents.resize((in.size() - sizeof(uint64_t)) / sizeof(HfsExtent));
    if (!fork.extents.empty())
        std::memcpy(fork.extents.data(), in.data() + sizeof(uint64_t), fork.extents.size() * sizeof(HfsExtent));
    return true;
}

}  // namespace filesystems
