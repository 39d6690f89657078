/*
 * Mounts an ext2, ext3 or ext4 volume found in a disk image and builds the state the other ext2
 * code reads from. The superblock is looked for at the partition's start, or for an LVM partition
 * in its first sectors. Its fields are decoded and checked against each other, the group
 * descriptors give each group's inode table, and the root inode then leads to the directory tree.
 * MountExt2 fills a fresh Ext2State and attaches it to the context only when Mount refuses
 * nothing. On a refusal it restores ctx.partitionStart, which the LVM search may have moved.
 * Damage counts in the report become a warning bit and damage notes.
 */
#include "filesystems/ext2/ext2_volume.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "filesystems/disk/disk_image.h"
#include "filesystems/ext2/ext2_blocks.h"
#include "filesystems/ext2/ext2_directory.h"
#include "filesystems/ext2/ext2_layout.h"
#include "foundation/byte_cursor.h"
#include "foundation/messages.h"
#include "image/document/damage_note.h"
#include "image/document/image_context.h"

namespace filesystems {
namespace {

using ext2::Ext2State;
namespace sb = ext2::sb;
namespace gd = ext2::gd;

// Partition class of a Linux LVM partition (type 0x8E).
constexpr int32_t kLinuxLvmClass = 8;
// An LVM partition keeps its own header first; the volume is searched for
// this many sectors in.
constexpr uint32_t kLvmSearchSectors = 4096;
// Sectors checked per read during the LVM search; each read also takes the superblock's sectors
// past the chunk, so a candidate in the chunk's last sector is read whole.
constexpr uint32_t kSearchChunkSectors = 256;
// The superblock's first sector and its length in sectors, from its fixed byte offset and size.
constexpr uint32_t kSuperblockSector = ext2::kSuperblockOffsetBytes / kDiskSectorBytes;
constexpr uint32_t kSuperblockSectors = ext2::kSuperblockBytes / kDiskSectorBytes;
// Blocks of 1 KiB up to 64 KiB.
constexpr uint32_t kMaxLogBlockSize = 6;

// Deleter handed to Attach with the released pointer, so the context frees the state it adopted.
void FreeState(image::Ext2State* state) { delete state; }

// Bytes the volume may occupy from its first sector: the partition's, or the
// image file's beyond the start.
uint64_t AvailableBytes(image::ImageContext& ctx, uint64_t partitionEnd) {
    const uint64_t start = ctx.partitionStart;
    // A partitionEnd of 0 means the partition's length is unknown, and the image's size is used
    // instead; an end at or before the start leaves no room.
    if (partitionEnd > 0) return partitionEnd > start ? (partitionEnd - start) * kDiskSectorBytes : 0;
    int64_t size = ctx.imageSize;
    // imageSize may be unset (zero or less), and then the size is asked of the open image file.
    if (size <= 0 && ctx.imageHandle) size = foundation::GetFileSize64(ctx.imageHandle.get());
    const uint64_t startBytes = start * kDiskSectorBytes;
    return size > 0 && static_cast<uint64_t>(size) > startBytes ? static_cast<uint64_t>(size) - startBytes : 0;
}

// The superblock's fields, checked against each other; kNone when sound.
Ext2Refusal DecodeSuperblock(Ext2State& vol, Ext2MountReport& report) {
    const foundation::ByteCursor s(vol.superblock.data(), vol.superblock.size());
    if (s.Le16(sb::kMagic) != ext2::kMagic) return Ext2Refusal::kNotExt2;
    vol.incompatibleFeatures = s.Le32(sb::kIncompatible);
    // Only the unknown bits go into the report: incompatible 0x8042 against kUnderstood 0x2D6
    // reports 0x8000.
    if (vol.incompatibleFeatures & ~ext2::incompat::kUnderstood) {
        report.unknownFeatures = vol.incompatibleFeatures & ~ext2::incompat::kUnderstood;
        return Ext2Refusal::kUnknownFeatures;
    }
    const uint32_t logBlockSize = s.Le32(sb::kLogBlockSize);
    if (logBlockSize > kMaxLogBlockSize) return Ext2Refusal::kDamaged;
    // Example: a log size of 2 gives 4096-byte blocks.
    vol.blockBytes = 1024u << logBlockSize;
    vol.sectorsPerBlock = vol.blockBytes / kDiskSectorBytes;
    // blockBytes / 4 is how many 32-bit block numbers one indirect block holds; since blockBytes
    // is a power of two, countr_zero gives its log2 (4096 / 4 = 1024 gives 10).
    vol.addressBits = static_cast<uint32_t>(std::countr_zero(vol.blockBytes / 4));
    vol.descriptorBytes = gd::kBytes;
    if (vol.incompatibleFeatures & ext2::incompat::k64Bit) {
        // Block numbers past 32 bits are beyond what this reader addresses.
        if (s.Le32(sb::kBlocksCountHigh) != 0) {
            report.unknownFeatures = ext2::incompat::k64Bit;
            return Ext2Refusal::kUnknownFeatures;
        }
        vol.descriptorBytes = s.Le16(sb::kDescriptorSize);
        // A power of two from 32 to 1024 that fits in a block divides the block exactly, so
        // descriptorsPerBlock wastes no bytes.
        if (vol.descriptorBytes < gd::kBytes || vol.descriptorBytes > gd::kMax64BitBytes ||
            !std::has_single_bit(vol.descriptorBytes) || vol.descriptorBytes > vol.blockBytes) {
            return Ext2Refusal::kDamaged;
        }
    }
    vol.descriptorsPerBlock = vol.blockBytes / vol.descriptorBytes;
    vol.blocksCount = s.Le32(sb::kBlocksCount);
    vol.firstDataBlock = s.Le32(sb::kFirstDataBlock);
    vol.blocksPerGroup = s.Le32(sb::kBlocksPerGroup);
    vol.inodesCount = s.Le32(sb::kInodesCount);
    vol.inodesPerGroup = s.Le32(sb::kInodesPerGroup);
    // A group's bitmaps are one block each.
    const uint32_t bitsPerBlock = vol.blockBytes * 8;
    // Example: 4096-byte blocks allow at most 32768 blocks or inodes per group.
    if (vol.blocksPerGroup == 0 || vol.blocksPerGroup > bitsPerBlock) return Ext2Refusal::kDamaged;
    if (vol.inodesPerGroup == 0 || vol.inodesPerGroup > bitsPerBlock) return Ext2Refusal::kDamaged;
    // firstDataBlock must be 0 or 1, and blocksCount must exceed it, or the group count below
    // would underflow.
    if (vol.blocksCount <= vol.firstDataBlock || vol.firstDataBlock > 1) return Ext2Refusal::kDamaged;
    if (s.Le32(sb::kRevision) == 0) {
        vol.inodeBytes = ext2::kRevision0InodeSize;
        vol.firstInode = ext2::kRevision0FirstInode;
    } else {
        vol.inodeBytes = s.Le16(sb::kInodeSize);
        vol.firstInode = s.Le32(sb::kFirstInode);
    }
    if (vol.inodeBytes < ext2::ino::kMinBytes || vol.inodeBytes > vol.blockBytes ||
        !std::has_single_bit(vol.inodeBytes)) {
        return Ext2Refusal::kDamaged;
    }
    // Ceiling of the data blocks over the group size: 8193 blocks from block 1 with 8192 per group
    // give 1 group, 8194 give 2.
    vol.groupCount = (vol.blocksCount - vol.firstDataBlock - 1) / vol.blocksPerGroup + 1;
    // The product is taken in 64 bits so large counts cannot wrap.
    if (vol.inodesCount == 0 || vol.inodesCount > uint64_t{vol.groupCount} * vol.inodesPerGroup) {
        return Ext2Refusal::kDamaged;
    }
    // Inodes below 11 are reserved even in revision 0.
    if (vol.firstInode < ext2::kRevision0FirstInode || vol.firstInode > vol.inodesCount) return Ext2Refusal::kDamaged;
    return Ext2Refusal::kNone;
}

bool HasSuperblockBackup(const Ext2State& vol, uint64_t group) {
    // Without sparse superblocks, every group carries a backup.
    if (!(foundation::ByteCursor(vol.superblock.data(), vol.superblock.size()).Le32(sb::kReadOnlyCompatible) &
          ext2::rocompat::kSparseSuperblocks)) {
        return true;
    }
    if (group <= 1) return true;
    // The power grows by its base until it reaches the group; an exact match is a power. Group 25
    // passes 3, 9, 27 without a match, then 5, 25 with one.
    for (uint64_t base : {3, 5, 7}) {
        uint64_t power = base;
        while (power < group) power *= base;
        if (power == group) return true;
    }
    return false;
}

// Where descriptor block b lies.
uint64_t DescriptorBlock(const Ext2State& vol, uint64_t b) {
    const foundation::ByteCursor s(vol.superblock.data(), vol.superblock.size());
    const bool metaGroups = (vol.incompatibleFeatures & ext2::incompat::kMetaGroups) != 0;
    // Without meta groups, descriptor blocks follow the superblock's block. With 1 KiB blocks the
    // superblock is block 1, so b lies at b + 2; with larger blocks 1024 / blockBytes is 0, so at
    // b + 1.
    if (!metaGroups || b < s.Le32(sb::kFirstMetaGroup)) return (1024 / vol.blockBytes) + b + 1;
    // With meta groups, each meta group spans descriptorsPerBlock groups and keeps its descriptor
    // block in its first group, just after the superblock backup when that group has one.
    const uint64_t group = b * vol.descriptorsPerBlock;
    return vol.firstDataBlock + group * vol.blocksPerGroup + (HasSuperblockBackup(vol, group) ? 1 : 0);
}

// A block number of a descriptor: its low half, and with the 64-bit feature
// and descriptors large enough to hold it, its high half.
uint64_t Descriptor64(const foundation::ByteCursor& d, const Ext2State& vol, uint64_t low, uint64_t high) {
    uint64_t value = d.Le32(low);
    // descriptorBytes only exceeds 32 when the 64-bit feature is set.
    if (vol.descriptorBytes > gd::kBytes) value |= uint64_t{d.Le32(high)} << 32;
    return value;
}

// Reads the descriptors and keeps each group's inode table; every group's
// bitmaps and table must lie inside the group, or with flexible block groups
// (which gather them in the first group of each flex group) inside the volume.
Ext2Refusal ReadGroupTable(image::ImageContext& ctx, Ext2State& vol, uint64_t availableBytes) {
    // Ceiling of groups over descriptors per block.
    const uint64_t descriptorBlocks = (uint64_t{vol.groupCount} + vol.descriptorsPerBlock - 1) / vol.descriptorsPerBlock;
    // The table is read from the volume, so it cannot be larger than it.
    if (descriptorBlocks * vol.blockBytes > availableBytes) return Ext2Refusal::kDamaged;
    std::vector<uint8_t> block(vol.blockBytes);
    // One entry per group, zero until its descriptor is checked.
    vol.inodeTables.assign(vol.groupCount, 0);
    const bool flexGroups = (vol.incompatibleFeatures & ext2::incompat::kFlexGroups) != 0;
    // Example: 8192 inodes of 256 bytes in 4096-byte blocks make a 512-block table.
    const uint64_t tableBlocks =
        (uint64_t{vol.inodesPerGroup} * vol.inodeBytes + vol.blockBytes - 1) / vol.blockBytes;
    for (uint64_t b = 0; b < descriptorBlocks; ++b) {
        if (!ext2::ReadExt2Blocks(ctx, vol, DescriptorBlock(vol, b), block.data(), 1)) return Ext2Refusal::kUnreadable;
        const foundation::ByteCursor descriptors(block.data(), block.size());
        for (uint64_t k = 0; k < vol.descriptorsPerBlock; ++k) {
            const uint64_t group = b * vol.descriptorsPerBlock + k;
            if (group >= vol.groupCount) break;
            uint64_t from = vol.firstDataBlock + group * vol.blocksPerGroup;
            // The last group may be short, so it ends at the volume's last block.
            uint64_t to = group + 1 == vol.groupCount ? vol.blocksCount - 1 : from + vol.blocksPerGroup - 1;
            if (flexGroups) {
                from = vol.firstDataBlock;
                to = vol.blocksCount - 1;
            }
            const uint64_t at = k * vol.descriptorBytes;
            const uint64_t blockBitmap = Descriptor64(descriptors, vol, at + gd::kBlockBitmap, at + gd::kBlockBitmapHigh);
            const uint64_t inodeBitmap = Descriptor64(descriptors, vol, at + gd::kInodeBitmap, at + gd::kInodeBitmapHigh);
            const uint64_t inodeTable = Descriptor64(descriptors, vol, at + gd::kInodeTable, at + gd::kInodeTableHigh);
            if (blockBitmap < from || blockBitmap > to || inodeBitmap < from || inodeBitmap > to ||
                inodeTable < from || inodeTable > to + 1 || inodeTable + tableBlocks > vol.blocksCount) {
                return Ext2Refusal::kDamaged;
            }
            // The cast keeps every bit, because the check above puts the table below blocksCount,
            // a 32-bit value.
            vol.inodeTables[group] = static_cast<uint32_t>(inodeTable);
        }
    }
    return Ext2Refusal::kNone;
}

// The superblock at the partition's start; for an LVM partition, also a
// little way in. On success ctx.partitionStart points at the volume.
Ext2Refusal FindSuperblock(image::ImageContext& ctx, Ext2State& vol, Ext2MountReport& report) {
    const uint64_t start = ctx.partitionStart;
    // A superblock at the start that decodes, or that is refused for any reason other than not
    // being ext2, decides the result; only an LVM partition goes on to search.
    if (ReadDiskSectors(ctx, start + kSuperblockSector, vol.superblock.data(), kSuperblockSectors) ==
        kSuperblockSectors) {
        const Ext2Refusal refusal = DecodeSuperblock(vol, report);
        if (refusal != Ext2Refusal::kNotExt2 || ctx.partitionClass != kLinuxLvmClass) return refusal;
    } else if (ctx.partitionClass != kLinuxLvmClass) {
        return Ext2Refusal::kNotExt2;
    }
    std::vector<uint8_t> chunk((kSearchChunkSectors + kSuperblockSectors) * kDiskSectorBytes);
    // The search starts one sector in and moves chunk by chunk. Each sector holding the magic is
    // tried as a superblock start, and the first one that decodes with no refusal wins.
    for (uint32_t first = 1; first < kLvmSearchSectors; first += kSearchChunkSectors) {
        const uint32_t count = std::min(kSearchChunkSectors, kLvmSearchSectors - first);
        const uint32_t got = ReadDiskSectors(ctx, start + first + kSuperblockSector, chunk.data(),
                                             count + kSuperblockSectors);
        // A short read ends the search as not ext2.
        if (got != count + kSuperblockSectors) return Ext2Refusal::kNotExt2;
        for (uint32_t i = 0; i < count; ++i) {
            const foundation::ByteCursor sector(chunk.data() + size_t{i} * kDiskSectorBytes, kDiskSectorBytes);
            if (sector.Le16(sb::kMagic) != ext2::kMagic) continue;
            std::copy_n(chunk.data() + size_t{i} * kDiskSectorBytes, vol.superblock.size(), vol.superblock.begin());
            if (DecodeSuperblock(vol, report) != Ext2Refusal::kNone) continue;
            // The volume starts kSuperblockSector before its superblock, so at start + first + i.
            ctx.partitionStart += first + i;
            return Ext2Refusal::kNone;
        }
    }
    return Ext2Refusal::kNotExt2;
}

Ext2Refusal Mount(image::ImageContext& ctx, Ext2State& vol, Ext2MountReport& report) {
    // Taken before FindSuperblock may move partitionStart, so the end stays the partition's own.
    const uint64_t partitionEnd = ctx.partitionSectors > 0 ? ctx.partitionStart + ctx.partitionSectors : 0;
    Ext2Refusal refusal = FindSuperblock(ctx, vol, report);
    if (refusal != Ext2Refusal::kNone) return refusal;
    const uint64_t availableBytes = AvailableBytes(ctx, partitionEnd);
    refusal = ReadGroupTable(ctx, vol, availableBytes);
    if (refusal != Ext2Refusal::kNone) return refusal;
    const std::optional<ext2::Ext2Inode> root = ext2::ReadExt2Inode(ctx, vol, ext2::kRootInode);
    if (!root) return Ext2Refusal::kUnreadable;
    // The smaller of the superblock's claim and what the image holds bounds the tree walk.
    const uint64_t volumeBytes = std::min<uint64_t>(uint64_t{vol.blocksCount} * vol.blockBytes, availableBytes);
    if (!ext2::ReadExt2Tree(ctx, vol, *root, volumeBytes, report)) return Ext2Refusal::kUnreadable;
    return Ext2Refusal::kNone;
}

}  // namespace

int MountExt2(image::ImageContext& ctx, Ext2MountReport* report) {
    Ext2MountReport local;
    Ext2MountReport& out = report ? *report : local;
    // Cleared so a report passed in again holds no counts from an earlier mount.
    out = Ext2MountReport{};
    // Any earlier volume's state is freed before mounting anew.
    ctx.ext2State.Reset();
    std::unique_ptr<Ext2State> vol(new (std::nothrow) Ext2State);
    if (!vol) return 0;
    const uint64_t partitionStart = ctx.partitionStart;
    out.refusal = Mount(ctx, *vol, out);
    if (out.refusal != Ext2Refusal::kNone) {
        // Restored because the LVM search may have moved it.
        ctx.partitionStart = partitionStart;
        return 0;
    }
    ctx.ext2State.Attach(vol.release(), FreeState);
    ctx.volumeTexts[image::volume_text::kVolumeLabel] = u"/";
    // The tree shows what could be read; the user is told the rest was lost
    // ("Error found while reading the directory structure.").
    if (out.Damaged()) ctx.warningBits |= foundation::image_warning::kDirectoryError;
    // Each note names the first affected inode and the count; the two texts are the forms for one
    // item and for several.
    if (out.unusedInodes) {
        image::NoteDamage(ctx, image::DamagedItemsText(out.firstUnusedInode, out.unusedInodes,
                                                       u"names an inode that is not in use: nothing is read for it.",
                                                       u"name inodes that are not in use: nothing is read for them."));
    }
    if (out.damagedBlockMaps) {
        image::NoteDamage(ctx, image::DamagedItemsText(out.firstDamagedMap, out.damagedBlockMaps,
                                                       u"has a block map that points back into itself or past the "
                                                       u"volume: it is listed no larger than the blocks mapped before "
                                                       u"the damage.",
                                                       u"have block maps that point back into themselves or past the "
                                                       u"volume: they are listed no larger than the blocks mapped "
                                                       u"before the damage."));
    }
    return 1;
}

void FreeExt2Volume(image::ImageContext& ctx) { ctx.ext2State.Reset(); }

}  // namespace filesystems
