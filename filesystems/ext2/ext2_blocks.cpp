/*
 * Reads whole blocks and inodes of an ext2 volume and maps a file's logical blocks to volume
 * blocks, either through the 15 classic pointers or through an extent tree. CachedRead keeps one
 * block in each CachedBlock of Ext2State, so lookups that pass through the same inode-table,
 * indirect or tree block again reuse it instead of reading the disk. MapExt2BlockSpan sends extent
 * files to MapExtentBlock and the others through PointerIn, one cache per indirect level, and both
 * report how far a hole reaches. SoundExt2Blocks walks the pointer tree depth first to find where
 * a block map turns unsound, and ClearExt2Caches empties every cache.
 */
#include "filesystems/ext2/ext2_blocks.h"

#include <algorithm>
#include <cstring>

#include "filesystems/disk/disk_image.h"
#include "filesystems/ext2/ext2_blocks_seen.h"
#include "foundation/byte_cursor.h"
#include "image/document/image_context.h"

namespace filesystems::ext2 {
namespace {

// The block through the cache: the cache's bytes, or null when the block
// cannot be read (the cache is then empty).
const uint8_t* CachedRead(image::ImageContext& ctx, Ext2State& vol, Ext2State::CachedBlock& cache, uint64_t block) {
    if (cache.number == block) return cache.bytes.data();
    cache.bytes.resize(vol.blockBytes);
    // Marked empty before reading, so a failed read leaves no number that matches the overwritten
    // bytes.
    cache.number = UINT64_MAX;
    if (!ReadExt2Blocks(ctx, vol, block, cache.bytes.data(), 1)) return nullptr;
    cache.number = block;
    return cache.bytes.data();
}

// Pointer `index` of an indirect block: 0 a hole, -1 unreadable or out of the volume.
int64_t PointerIn(image::ImageContext& ctx, Ext2State& vol, Ext2State::CachedBlock& cache, uint32_t block,
                  uint64_t index) {
    if (block == 0) return 0;
    // A pointer to an indirect block past the volume counts as damage, not as a hole.
    if (block >= vol.blocksCount) return -1;
    const uint8_t* bytes = CachedRead(ctx, vol, cache, block);
    if (!bytes) return -1;
    // Callers keep index below blockBytes / 4, so the 4-byte pointer lies inside the block.
    const uint32_t pointer = foundation::ByteCursor(bytes, vol.blockBytes).Le32(index * 4);
    if (pointer >= vol.blocksCount) return -1;
    return pointer;
}

// Logical block i through the extent tree rooted in the inode's block bytes,
// one level at a time (each level's depth one less than its parent's). For a
// hole, *holeBlocks is how many blocks from i on it covers.
int64_t MapExtentBlock(image::ImageContext& ctx, Ext2State& vol, const Ext2Inode& inode, uint64_t i,
                       uint64_t* holeBlocks) {
    const uint8_t* node = inode.blockBytes.data();
    size_t nodeBytes = inode.blockBytes.size();
    // One past the largest depth means the root node in the inode may have any depth. Each child
    // must then be exactly one less, so the loop ends within kMaxDepth + 1 levels.
    uint32_t expectedDepth = extent::kMaxDepth + 1;
    // The first block past what the node in hand covers.
    uint64_t limit = uint64_t{1} << 32;
    // Ends the hole at the nearer of `end` and the node's limit. For example, i = 100 with the
    // next extent at 120 gives holeBlocks 20. If that end is not past i, the hole is 1 block.
    const auto hole = [&](uint64_t end) {
        const uint64_t stop = std::min(end, limit);
        *holeBlocks = stop > i ? stop - i : 1;
        return int64_t{0};
    };
    for (size_t level = 0;; ++level) {
        const foundation::ByteCursor c(node, nodeBytes);
        const uint32_t entries = c.Le16(extent::kEntries);
        const uint32_t depth = c.Le16(extent::kDepth);
        // Refuses a bad magic, a depth out of range or not the expected one, and an entry count
        // whose entries would run past the node's bytes.
        if (c.Le16(extent::kMagicAt) != extent::kMagic || depth > extent::kMaxDepth ||
            (expectedDepth <= extent::kMaxDepth && depth != expectedDepth) ||
            extent::kHeaderBytes + uint64_t{entries} * extent::kEntryBytes > nodeBytes) {
            return -1;
        }
        if (depth == 0) {
            uint64_t nextFirst = limit;
            for (uint32_t k = 0; k < entries; ++k) {
                const uint64_t at = extent::kHeaderBytes + uint64_t{k} * extent::kEntryBytes;
                const uint64_t first = c.Le32(at + extent::kFirstBlock);
                uint32_t length = c.Le16(at + extent::kLength);
                // A length above kMaxInitialized marks an unwritten extent; its real length is the
                // excess, and it reads as a hole.
                const bool unwritten = length > extent::kMaxInitialized;
                if (unwritten) length -= extent::kMaxInitialized;
                // Tracks the nearest extent starting after i, so a gap between extents is reported
                // up to it.
                if (first > i) nextFirst = std::min(nextFirst, first);
                if (i < first || i - first >= length) continue;
                if (unwritten) return hole(first + length);
                const uint64_t start =
                    (uint64_t{c.Le16(at + extent::kStartHigh)} << 32) | c.Le32(at + extent::kStartLow);
                const uint64_t block = start + (i - first);
                // A mapped block of 0 or past the volume is damage.
                return block == 0 || block >= vol.blocksCount ? -1 : static_cast<int64_t>(block);
            }
            return hole(nextFirst);
        }
        // The last index whose first block is not past i covers it.
        int64_t child = -1;
        uint64_t childLimit = limit;
        // The scan stops at the first index past i, and that index's first block becomes the
        // child's limit.
        for (uint32_t k = 0; k < entries; ++k) {
            const uint64_t at = extent::kHeaderBytes + uint64_t{k} * extent::kEntryBytes;
            const uint64_t first = c.Le32(at + extent::kFirstBlock);
            if (first > i) {
                childLimit = std::min(childLimit, first);
                break;
            }
            child = static_cast<int64_t>((uint64_t{c.Le16(at + extent::kChildHigh)} << 32) |
                                         c.Le32(at + extent::kChildLow));
        }
        // Every index starts past i, so the hole runs up to the first of them.
        if (child < 0) return hole(childLimit);
        // A child at block 0 or past the volume is refused, as is a tree with more levels below
        // the root than there are level caches.
        if (child == 0 || static_cast<uint64_t>(child) >= vol.blocksCount || level >= vol.extentLevels.size())
            return -1;
        // Each level has its own cache, so walking consecutive blocks of one leaf reads no node
        // again.
        node = CachedRead(ctx, vol, vol.extentLevels[level], static_cast<uint64_t>(child));
        if (!node) return -1;
        nodeBytes = vol.blockBytes;
        expectedDepth = depth - 1;
        limit = childLimit;
    }
}

}  // namespace

uint64_t MappableBlocks(const Ext2State& vol, const Ext2Inode& inode) {
    if (inode.flags & inode_flag::kExtents) return uint64_t{1} << 32;
    const uint64_t b = uint64_t{1} << vol.addressBits;
    // For example, 1024-byte blocks give addressBits 8 and b = 256: 12 + 256 + 65536 + 16777216 =
    // 16843020 blocks.
    return ino::kDirectBlocks + b + b * b + b * b * b;
}

bool ReadExt2Blocks(image::ImageContext& ctx, Ext2State& vol, uint64_t block, uint8_t* buffer, uint32_t count) {
    // Comparing count with blocksCount - block avoids the overflow block + count could hit.
    if (count == 0 || block >= vol.blocksCount || count > vol.blocksCount - block) return false;
    // Block numbers are relative to the partition, which starts at ctx.partitionStart.
    const uint64_t sector = block * vol.sectorsPerBlock + ctx.partitionStart;
    const uint64_t sectors = uint64_t{count} * vol.sectorsPerBlock;
    // A read needing more sectors than a 32-bit count can hold is refused.
    if (sectors > UINT32_MAX) return false;
    return ReadDiskSectors(ctx, sector, buffer, static_cast<uint32_t>(sectors)) == sectors;
}

std::optional<Ext2Inode> ReadExt2Inode(image::ImageContext& ctx, Ext2State& vol, uint32_t n) {
    // Reserved inodes other than the root are refused.
    if (n != kRootInode && n < vol.firstInode) return std::nullopt;
    if (n == 0 || n > vol.inodesCount) return std::nullopt;
    // For example, with 2048 inodes per group, inode 2050 is in group 1 at index 1, so it starts
    // inodeBytes into that group's table.
    const uint32_t group = (n - 1) / vol.inodesPerGroup;
    if (group >= vol.inodeTables.size()) return std::nullopt;
    const uint64_t byte = uint64_t{(n - 1) % vol.inodesPerGroup} * vol.inodeBytes;
    const uint64_t block = uint64_t{vol.inodeTables[group]} + byte / vol.blockBytes;
    const uint8_t* bytes = CachedRead(ctx, vol, vol.inodeBlock, block);
    if (!bytes) return std::nullopt;
    // A record running past the end of the cached block yields nothing.
    auto record = foundation::ByteCursor(bytes, vol.blockBytes).Sub(byte % vol.blockBytes, ino::kMinBytes);
    if (!record) return std::nullopt;

    Ext2Inode inode;
    inode.number = n;
    inode.mode = record->Le16(ino::kMode);
    inode.sizeBytes = record->Le32(ino::kSizeLow);
    if (inode.IsRegular()) inode.sizeBytes |= uint64_t{record->Le32(ino::kSizeHigh)} << 32;
    inode.modificationTime = record->Le32(ino::kModificationTime);
    inode.sectorCount = record->Le32(ino::kSectorCount);
    inode.linksCount = record->Le16(ino::kLinksCount);
    inode.flags = record->Le32(ino::kFlags);
    inode.fileAcl = record->Le32(ino::kFileAcl);
    for (uint32_t w = 0; w < ino::kBlockWords; ++w) inode.blocks[w] = record->Le32(ino::kBlocks + 4 * w);
    record->CopyTo(ino::kBlocks, inode.blockBytes.data(), inode.blockBytes.size());
    if (!record->Ok()) return std::nullopt;
    // A size past what the block map can reach is damage: the file is no
    // larger than its map (the rest could only be read as zeros).
    const uint64_t mappable = MappableBlocks(vol, inode);
    // Example: 1024-byte blocks with addressBits 8 reach 16843020 blocks; a larger stored size is
    // cut to 16843020 * 1024 bytes and flagged.
    if (inode.DataBlocks(vol.blockBytes) > mappable) {
        inode.sizeBytes = mappable * vol.blockBytes;
        inode.sizeCut = true;
    }
    return inode;
}

int64_t MapExt2Block(image::ImageContext& ctx, Ext2State& vol, const Ext2Inode& inode, uint64_t i) {
    uint64_t holeBlocks = 0;
    return MapExt2BlockSpan(ctx, vol, inode, i, holeBlocks);
}

int64_t MapExt2BlockSpan(image::ImageContext& ctx, Ext2State& vol, const Ext2Inode& inode, uint64_t i,
                         uint64_t& holeBlocks) {
    // A mapped block, or a zero direct pointer, counts as a one-block step.
    holeBlocks = 1;
    // Logical blocks of 2^32 and up lie past what an extent tree can address.
    if (inode.flags & inode_flag::kExtents) return i >> 32 ? -1 : MapExtentBlock(ctx, vol, inode, i, &holeBlocks);
    const uint32_t k = vol.addressBits;
    const uint64_t b = uint64_t{1} << k;
    // A zero pointer at a level makes a hole of every block below it: from
    // j (the index among the blocks the level covers) to the end of the
    // span of blocks one pointer there stands for.
    const auto hole = [&](uint64_t j, uint64_t span) {
        // Spans are powers of two, so j & (span - 1) is j's place within its span. Example: b =
        // 256 and j = 600 in the double-indirect range with a zero first-level pointer gives
        // hole(600, 256) = 256 - 88 = 168 blocks.
        holeBlocks = span - (j & (span - 1));
        return int64_t{0};
    };
    if (i < ino::kDirectBlocks) {
        const int64_t block = inode.blocks[i];
        // A zero direct pointer returns 0, a one-block hole.
        return block >= vol.blocksCount ? -1 : block;
    }
    i -= ino::kDirectBlocks;
    if (i < b) {
        if (inode.blocks[12] == 0) return hole(i, b);
        return PointerIn(ctx, vol, vol.indirect, inode.blocks[12], i);
    }
    i -= b;
    // b << k is b squared: the blocks the double-indirect pointer covers.
    if (i < (b << k)) {
        if (inode.blocks[13] == 0) return hole(i, b << k);
        const int64_t block = PointerIn(ctx, vol, vol.doubleIndirect[0], inode.blocks[13], i >> k);
        if (block < 0) return block;
        if (block == 0) return hole(i, b);
        return PointerIn(ctx, vol, vol.doubleIndirect[1], static_cast<uint32_t>(block), i & (b - 1));
    }
    i -= b << k;
    // Past b cubed, the triple-indirect pointer cannot reach the block.
    if ((i >> (2 * k)) >= b) return -1;
    if (inode.blocks[14] == 0) return hole(i, b << (2 * k));
    int64_t block = PointerIn(ctx, vol, vol.tripleIndirect[0], inode.blocks[14], i >> (2 * k));
    if (block < 0) return block;
    if (block == 0) return hole(i, b << k);
    block = PointerIn(ctx, vol, vol.tripleIndirect[1], static_cast<uint32_t>(block), (i >> k) & (b - 1));
    if (block < 0) return block;
    if (block == 0) return hole(i, b);
    return PointerIn(ctx, vol, vol.tripleIndirect[2], static_cast<uint32_t>(block), i & (b - 1));
}

uint64_t SoundExt2Blocks(image::ImageContext& ctx, Ext2State& vol, const Ext2Inode& inode, uint64_t wanted,
                         uint64_t& readBudget) {
    // Extent trees and inline data are not walked, so wanted is returned unchecked.
    if (inode.flags & (inode_flag::kExtents | inode_flag::kInlineData)) return wanted;
    BlocksSeen seen;
    const auto take = [&](uint64_t block) { return block < vol.blocksCount && seen.MarkRun(block, 1); };
    for (uint64_t i = 0; i < ino::kDirectBlocks && i < wanted; ++i) {
        // Returns the first direct block whose pointer lies past the volume or repeats a block
        // already taken.
        if (inode.blocks[i] != 0 && !take(inode.blocks[i])) return i;
    }
    const uint32_t k = vol.addressBits;
    const uint64_t b = uint64_t{1} << k;
    // One frame per level of indirection below the inode (three at most): the
    // indirect block's bytes, the next pointer in it, the logical block of its
    // first pointer and the logical blocks each pointer covers.
    struct Frame {
        std::vector<uint8_t> bytes;
        uint64_t next = 0;
        uint64_t base = 0;
        uint64_t span = 0;
    };
    std::vector<Frame> frames;
    frames.reserve(3);
    // Reads indirect block `block` as a new frame; false when it cannot be read.
    const auto descend = [&](uint64_t block, uint64_t base, uint64_t span) {
        // With the budget spent, nothing is pushed and true is returned, so this subtree is taken
        // as sound without being read.
        if (readBudget == 0) return true;
        --readBudget;
        Frame frame;
        frame.bytes.resize(vol.blockBytes);
        frame.base = base;
        frame.span = span;
        if (!ReadExt2Blocks(ctx, vol, block, frame.bytes.data(), 1)) return false;
        frames.push_back(std::move(frame));
        return true;
    };
    // base is the logical block of the level's first pointer. span is how many logical blocks each
    // pointer in the top indirect block covers: 1 for single, b for double, b squared for triple.
    uint64_t base = ino::kDirectBlocks;
    uint64_t span = 1;
    for (uint32_t level = 0; level < 3 && base < wanted; ++level) {
        const uint32_t root = inode.blocks[ino::kDirectBlocks + level];
        if (root != 0) {
            if (!take(root) || !descend(root, base, span)) return base;
            while (!frames.empty()) {
                Frame& top = frames.back();
                const uint64_t logical = top.base + top.next * top.span;
                // A frame is done once all b of its pointers are used or its next logical block
                // reaches wanted.
                if (top.next == b || logical >= wanted) {
                    frames.pop_back();
                    continue;
                }
                const uint32_t pointer = foundation::ByteCursor(top.bytes.data(), top.bytes.size()).Le32(top.next * 4);
                ++top.next;
                if (pointer == 0) continue;
                if (!take(pointer)) return logical;
                // A span above 1 means the pointer names another indirect block, and each of its
                // pointers covers span >> k blocks.
                if (top.span > 1 && !descend(pointer, logical, top.span >> k)) return logical;
            }
        }
        // Moves past this level's range. For example, with b = 256, level 0 moves base from 12 to
        // 268 and span from 1 to 256.
        base += span * b;
        span <<= k;
    }
    return wanted;
}

void ClearExt2Caches(Ext2State& vol) {
    for (Ext2State::CachedBlock* cache : {&vol.inodeBlock, &vol.indirect, &vol.doubleIndirect[0],
                                          &vol.doubleIndirect[1], &vol.tripleIndirect[0], &vol.tripleIndirect[1],
                                          &vol.tripleIndirect[2]}) {
        // Only the numbers are reset; each cache keeps its allocated bytes for the next read.
        cache->number = UINT64_MAX;
    }
    for (Ext2State::CachedBlock& cache : vol.extentLevels) cache.number = UINT64_MAX;
}

}  // namespace filesystems::ext2
