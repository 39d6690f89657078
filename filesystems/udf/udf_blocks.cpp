/*
 * Turns partition-relative UDF block numbers into image sectors and reads through them. Physical
 * maps add the partition start, sparable maps read moved packets from their spared place, virtual
 * maps look the block up in the VAT, and metadata maps look it up in the metadata file's extents,
 * falling back to its mirror. On top of this mapping, the code reads tagged descriptors and file
 * entries. It walks an entry's allocation descriptors, continuation extents included, into an
 * ordered extent list, and reads byte ranges of a file through that list, batching contiguous
 * blocks. The usual order is ReadUdfFileEntry, then ReadUdfAllocationDescriptors, then
 * ReadUdfExtentBytes.
 */
#include "filesystems/udf/udf_blocks.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "filesystems/udf/udf_sparing.h"
#include "foundation/byte_cursor.h"
#include "foundation/byte_order.h"
#include "image/sectors/sector_io.h"
#include "platform/last_error.h"

namespace filesystems {
namespace {

// File entry (ECMA-167 4/14.9) and extended file entry (4/14.17) fields.
constexpr size_t kIcbFileType = 27;
constexpr size_t kIcbFlags = 34;
constexpr size_t kInformationLength = 56;
constexpr size_t kFeModified = 84;
constexpr size_t kEfeModified = 92;
constexpr size_t kFeExtAttrLength = 168;
constexpr size_t kEfeExtAttrLength = 208;
// Fixed header sizes. The extended attributes follow the header, then the allocation descriptors;
// their two lengths are the 32-bit fields at the ExtAttrLength offset and 4 bytes after it.
constexpr size_t kFeHeaderBytes = 176;
constexpr size_t kEfeHeaderBytes = 216;
// Allocation extent descriptor (4/14.5): descriptor length at 20, descriptors from 24.
constexpr size_t kAedLength = 20;
constexpr size_t kAedHeaderBytes = 24;

// Extent types, taken from the top two bits of a descriptor's length word. Types 1 and 2 hold no
// recorded data.
constexpr uint32_t kExtentRecorded = 0;
constexpr uint32_t kExtentNextDescriptors = 3;
// A VAT entry with this value maps to no block.
constexpr uint32_t kVatUnused = 0xFFFFFFFFu;
// The document's sectors, whatever the volume's block size.
constexpr uint64_t kImageSectorBytes = 2048;
// The largest single read: 64 image sectors, 128 KiB.
constexpr uint64_t kRunBytes = 64 * kImageSectorBytes;

int64_t PhysicalSector(const UdfPartitionMap& map, uint64_t block) {
    // Unplaced maps and blocks past the partition's length give -1. So does a sector past
    // INT32_MAX, the range the image sector reads take.
    if (!map.placed || block >= map.lengthBlocks) return -1;
    const uint64_t sector = uint64_t(map.start) + block;
    return sector > uint64_t(INT32_MAX) ? -1 : int64_t(sector);
}

// Block of the metadata file (or its mirror) that holds metadata block `block`.
int64_t LookUpMetadata(const std::vector<UdfExtent>& extents, uint32_t blockBytes, uint32_t block) {
    // before counts the whole blocks of earlier extents; a partial last block of an extent is not
    // counted. With 2048-byte blocks and extents of 10 and 5 blocks, block 12 maps to the second
    // extent's start block plus 2. An unrecorded extent (partition below 0) maps to nothing.
    uint64_t before = 0;
    for (const UdfExtent& e : extents) {
        const uint64_t blocks = e.lengthBytes / blockBytes;
        if (block < before + blocks) {
            if (e.partition < 0) return -1;
            return int64_t(uint64_t(e.block) + (block - before));
        }
        before += blocks;
    }
    return -1;
}

}  // namespace

int64_t UdfMapBlock(const image::UdfState& state, int32_t mapIndex, uint32_t block, uint32_t offset) {
    if (mapIndex < 0 || size_t(mapIndex) >= state.maps.size()) return -1;
    const UdfPartitionMap& map = state.maps[size_t(mapIndex)];
    switch (map.kind) {
        case udf_map::kPhysical:
            // offset is added before the bounds check, so the later blocks of a multi-block entry
            // cannot run past the partition.
            return PhysicalSector(map, uint64_t(block) + offset);
        case udf_map::kSparable: {
            // A packet the sparing table moved reads from its new place; the
            // original place may hold stale data or nothing readable.
            const int64_t base = PhysicalSector(map, uint64_t(block) + offset);
            // The bounds check runs first, so a block past the partition is refused even if the
            // sparing table names it.
            if (base < 0) return -1;
            const int64_t spared = UdfSparedSector(map, uint64_t(block) + offset);
            return spared >= 0 ? spared : base;
        }
        case udf_map::kVirtual150:
        case udf_map::kVirtual200: {
            // Only block goes through the VAT. offset is added to the translated block, so the
            // blocks after an entry are taken to follow it on the physical partition.
            if (block >= map.vat.size() || map.vat[block] == kVatUnused) return -1;
            // physicalIndex names the map the translated blocks lie in; without one no sector can
            // be found.
            if (map.physicalIndex < 0) return -1;
            return PhysicalSector(state.maps[size_t(map.physicalIndex)], uint64_t(map.vat[block]) + offset);
        }
        case udf_map::kMetadata: {
            if (map.physicalIndex < 0) return -1;
            // The metadata file is tried first. The mirror is tried only when the file was not
            // read or has no extent covering the block.
            int64_t at = state.metadata.fileRead ? LookUpMetadata(state.metadata.file, state.blockBytes, block) : -1;
            if (at < 0 && state.metadata.mirrorRead)
                at = LookUpMetadata(state.metadata.mirror, state.blockBytes, block);
            if (at < 0) return -1;
            return PhysicalSector(state.maps[size_t(map.physicalIndex)], uint64_t(at) + offset);
        }
        default:
            return -1;
    }
}

// Counts how many blocks from block onward lie in consecutive image sectors, so reads can be
// batched. Bad indexes, virtual and metadata maps give 1, since each block is mapped on its own.
// Physical maps, and sparable maps with nothing spared, are unbounded.
uint64_t UdfContiguousBlocks(const image::UdfState& state, int32_t mapIndex, uint32_t block) {
    if (mapIndex < 0 || size_t(mapIndex) >= state.maps.size()) return 1;
    const UdfPartitionMap& map = state.maps[size_t(mapIndex)];
    if (map.kind == udf_map::kPhysical) return UINT64_MAX;
    if (map.kind != udf_map::kSparable) return 1;
    // A packet lies in one place, moved or not; the next one may lie elsewhere.
    if (map.spared.empty() || map.packetLength == 0) return UINT64_MAX;
    // The rest of the packet: with packetLength 32, block 70 gives 32 - 6 = 26 blocks.
    return map.packetLength - block % map.packetLength;
}

bool ReadUdfBytes(image::ImageContext& ctx, const image::UdfState& state, int64_t sector, uint64_t within,
                  uint8_t* out, uint64_t bytes) {
    // An empty read succeeds even with no sector; a negative sector with bytes to read fails.
    if (sector < 0 || bytes == 0) return bytes == 0;
    const uint64_t blockBytes = state.blockBytes;
    // blocks counts the volume blocks touched from sector. It is checked against INT32_MAX and,
    // when set, against state.imageSectors.
    const uint64_t blocks = (within + bytes + blockBytes - 1) / blockBytes;
    if (uint64_t(sector) + blocks > uint64_t(INT32_MAX)) return false;
    if (state.imageSectors > 0 && int64_t(uint64_t(sector) + blocks) > state.imageSectors) return false;
    // The image is read in 2048-byte sectors; a volume of another block size
    // has its blocks at their byte offset in that run.
    const uint64_t start = uint64_t(sector) * blockBytes + within;
    const uint64_t first = start / kImageSectorBytes;
    // With 512-byte blocks, sector 5, within 100 and 300 bytes: start is 2660, first is 1 and
    // count is 1, and the 300 bytes are copied from offset 612 of the bounce buffer.
    const uint64_t count = (start + bytes + kImageSectorBytes - 1) / kImageSectorBytes - first;
    if (first + count > uint64_t(INT32_MAX)) return false;
    // Whole, aligned image sectors go straight into out; any other range goes through a bounce
    // buffer.
    if (start % kImageSectorBytes == 0 && bytes % kImageSectorBytes == 0)
        return image::ReadImageSectors(ctx, int32_t(first), out, int32_t(count)) == int32_t(count);
    std::vector<uint8_t> run(size_t(count) * kImageSectorBytes);
    if (image::ReadImageSectors(ctx, int32_t(first), run.data(), int32_t(count)) != int32_t(count)) return false;
    std::memcpy(out, run.data() + start % kImageSectorBytes, size_t(bytes));
    return true;
}

bool ReadUdfSector(image::ImageContext& ctx, const image::UdfState& state, int64_t sector, uint8_t* out) {
    return ReadUdfBytes(ctx, state, sector, 0, out, state.blockBytes);
}

bool ReadUdfTaggedBlock(image::ImageContext& ctx, const image::UdfState& state, int64_t sector,
                        uint32_t expectedLocation, uint8_t* out, uint16_t* identifier) {
    // identifier is set from the tag even when validation fails, so a caller can see what was
    // there. It stays 0 only when the read itself fails.
    if (identifier) *identifier = 0;
    if (!ReadUdfSector(ctx, state, sector, out)) return false;
    const std::span<const uint8_t> block(out, state.blockBytes);
    if (identifier) *identifier = DecodeUdfTag(block).identifier;
    return IsValidUdfTag(block, expectedLocation);
}

bool ReadUdfPartitionBlock(image::ImageContext& ctx, const image::UdfState& state, int32_t mapIndex, uint32_t block,
                           uint32_t offset, uint8_t* out, uint16_t* identifier) {
    if (identifier) *identifier = 0;
    const int64_t sector = UdfMapBlock(state, mapIndex, block, offset);
    if (sector < 0) return false;
    // The tag records the partition-relative block as its location, not the physical sector.
    return ReadUdfTaggedBlock(ctx, state, sector, uint32_t(uint64_t(block) + offset), out, identifier);
}

bool ReadUdfFileEntry(image::ImageContext& ctx, const image::UdfState& state, int32_t mapIndex, uint32_t block,
                      UdfFileEntry& out) {
    // out is reset first, and may be left partly filled when false is returned.
    out = UdfFileEntry{};
    out.bytes.resize(state.blockBytes);
    uint16_t identifier = 0;
    if (!ReadUdfPartitionBlock(ctx, state, mapIndex, block, 0, out.bytes.data(), &identifier)) return false;
    if (identifier != udf_tag::kFileEntry && identifier != udf_tag::kExtendedFileEntry) return false;
    out.extended = identifier == udf_tag::kExtendedFileEntry;
    out.mapIndex = mapIndex;
    out.sector = UdfMapBlock(state, mapIndex, block, 0);
    foundation::ByteCursor head(out.bytes.data(), out.bytes.size());
    out.fileType = head.U8(kIcbFileType);
    // The low three bits of the ICB flags give the descriptor kind that
    // ReadUdfAllocationDescriptors switches on: 0 short, 1 long, 3 embedded.
    out.adKind = uint8_t(head.Le16(kIcbFlags) & 7);
    out.informationLength = head.Le64(kInformationLength);
    head.CopyTo(out.extended ? kEfeModified : kFeModified, out.modified.data(), out.modified.size());
    const size_t header = out.extended ? kEfeHeaderBytes : kFeHeaderBytes;
    const uint64_t extAttr = head.Le32(out.extended ? kEfeExtAttrLength : kFeExtAttrLength);
    const uint64_t adLength = head.Le32((out.extended ? kEfeExtAttrLength : kFeExtAttrLength) + 4);
    const uint64_t total = header + extAttr + adLength;   // 64-bit: the fields cannot wrap it
    if (total > kUdfMaxEntryBytes) return false;
    // An entry longer than a block goes on in the blocks after it; only the
    // first carries a tag.
    const uint64_t blocks = (total + state.blockBytes - 1) / state.blockBytes;
    out.bytes.resize(size_t(blocks) * state.blockBytes);
    for (uint64_t k = 1; k < blocks; ++k) {
        const int64_t sector = UdfMapBlock(state, mapIndex, block, uint32_t(k));
        if (!ReadUdfSector(ctx, state, sector, out.bytes.data() + k * state.blockBytes)) return false;
    }
    // The descriptor area sits after the header and extended attributes, and lies within out.bytes
    // because total was read in full.
    out.adOffset = size_t(header + extAttr);
    out.adLength = size_t(adLength);
    return true;
}

bool ReadUdfAllocationDescriptors(image::ImageContext& ctx, const image::UdfState& state, const UdfFileEntry& entry,
                                  std::vector<UdfExtent>& extents, std::vector<uint8_t>* embedded) {
    extents.clear();
    if (embedded) embedded->clear();
    const std::span<const uint8_t> area(entry.bytes.data() + entry.adOffset, entry.adLength);
    // With embedded data, extents stays empty and the area itself is the content.
    if (entry.adKind == 3) {
        // The data lives in the entry; an entry that claims more than it holds
        // gives what it holds.
        if (embedded) {
            const size_t n = size_t(std::min<uint64_t>(entry.informationLength, area.size()));
            embedded->assign(area.begin(), area.begin() + ptrdiff_t(n));
        }
        return true;
    }
    if (entry.adKind != 0 && entry.adKind != 1) return true;   // extended descriptors: no extents
    const bool isLong = entry.adKind == 1;
    // Short descriptors are 8 bytes and use the entry's own partition; long ones are 16 bytes and
    // carry a partition number at byte 8.
    const size_t step = isLong ? 16 : 8;

    // Areas still to walk: the rest of an area waits while the extent its
    // continuation names is walked, so the extents keep their order.
    struct Area {
        std::vector<uint8_t> bytes;
        size_t position = 0;
    };
    std::vector<Area> stack;
    stack.push_back({std::vector<uint8_t>(area.begin(), area.end()), 0});
    std::unordered_set<uint64_t> visited;
    uint32_t hops = 0;
    while (!stack.empty()) {
        Area& a = stack.back();
        // With fewer than step bytes left the area is done, and the walk resumes in the area below
        // it.
        if (a.bytes.size() - a.position < step) {
            stack.pop_back();
            continue;
        }
        foundation::ByteCursor d(a.bytes.data() + a.position, step);
        a.position += step;
        const uint32_t word = d.Le32(0);
        const uint32_t type = word >> 30;
        // The top two bits are the extent type; the low 30 bits are the length in bytes.
        const uint32_t length = word & 0x3FFFFFFF;
        const uint32_t where = d.Le32(4);
        const int32_t partition = isLong ? int32_t(d.Le16(8)) : entry.mapIndex;
        if (type == kExtentNextDescriptors) {
            // A further extent of descriptors: it must be new to this file,
            // an allocation extent descriptor, and hold what it claims.
            if (++hops > kUdfMaxContinuationHops) return false;
            // The key packs partition and block together, so the same block number in two
            // partitions counts as two places. A repeated place means a loop and fails the walk.
            if (!visited.insert(uint64_t(uint32_t(partition)) << 32 | where).second) return false;
            // The read length is at least the descriptor header and at most
            // kUdfMaxContinuationBytes, rounded up to whole blocks. Only the first block is
            // tag-checked.
            const uint64_t bytes = std::min<uint64_t>(std::max<uint64_t>(length, kAedHeaderBytes),
                                                      kUdfMaxContinuationBytes);
            const uint64_t blocks = (bytes + state.blockBytes - 1) / state.blockBytes;
            std::vector<uint8_t> next(size_t(blocks) * state.blockBytes);
            uint16_t identifier = 0;
            if (!ReadUdfPartitionBlock(ctx, state, partition, where, 0, next.data(), &identifier) ||
                identifier != udf_tag::kAllocationExtent)
                return false;
            for (uint64_t k = 1; k < blocks; ++k) {
                if (!ReadUdfSector(ctx, state, UdfMapBlock(state, partition, where, uint32_t(k)),
                                   next.data() + k * state.blockBytes))
                    return false;
            }
            const uint64_t held = foundation::ReadLE32(next.data() + kAedLength);
            // The descriptor's own length field must fit in what was read after its header.
            if (held > next.size() - kAedHeaderBytes) return false;
            std::vector<uint8_t> body(next.begin() + kAedHeaderBytes,
                                      next.begin() + ptrdiff_t(kAedHeaderBytes + held));
            stack.push_back({std::move(body), 0});
            continue;
        }
        if (length == 0) {
            // A zero length ends the descriptors (ECMA-167 4/12).
            stack.clear();
            break;
        }
        // Too many extents fails the whole walk instead of cutting the file short.
        if (extents.size() >= kUdfMaxExtents) return false;
        // Types 1 and 2 are stored with partition -1, which ReadUdfExtentBytes fills with zeros.
        extents.push_back({type == kExtentRecorded ? partition : -1, where, length});
    }
    return true;
}

uint64_t ReadUdfExtentBytes(image::ImageContext& ctx, const image::UdfState& state,
                            const std::vector<UdfExtent>& extents, uint64_t offset, uint8_t* out, uint64_t bytes) {
    // offset counts into the file's data with the extents laid end to end. The result is the
    // number of bytes placed in out. It is fewer than bytes when a map or read fails, the image is
    // cut, or the extents run out.
    uint64_t done = 0;
    uint64_t extentStart = 0;
    const uint64_t blockBytes = state.blockBytes;
    for (const UdfExtent& e : extents) {
        if (done == bytes) break;
        const uint64_t extentEnd = extentStart + e.lengthBytes;
        while (done < bytes && offset + done < extentEnd) {
            if (offset + done < extentStart) return done;   // cannot happen: extents are walked in order
            const uint64_t inExtent = offset + done - extentStart;
            const uint64_t want = std::min(bytes - done, extentEnd - (offset + done));
            if (e.partition < 0) {
                // Unrecorded extents read as zeros without touching the image.
                std::memset(out + done, 0, size_t(want));
                done += want;
                continue;
            }
            const uint64_t firstBlock = uint64_t(e.block) + inExtent / blockBytes;
            const uint64_t within = inExtent % blockBytes;
            if (firstBlock > UINT32_MAX) return done;
            // Consecutive blocks that lie in consecutive sectors are read
            // together; the blocks of a virtual or metadata partition one at a time.
            uint64_t sectors = (within + want + blockBytes - 1) / blockBytes;
            sectors = std::min<uint64_t>({sectors, kRunBytes / blockBytes,
                                          UdfContiguousBlocks(state, e.partition, uint32_t(firstBlock))});
            const int64_t first = UdfMapBlock(state, e.partition, uint32_t(firstBlock), 0);
            // Both ends are mapped so that a batch whose last block maps nowhere is refused.
            // Reading from first relies on UdfContiguousBlocks having kept the batch contiguous.
            const int64_t last = UdfMapBlock(state, e.partition, uint32_t(firstBlock), uint32_t(sectors - 1));
            if (first < 0 || last < 0) return done;
            if (state.imageSectors > 0 && last >= state.imageSectors) {
                // A cut image: said as a cut ISO 9660 image's file is said.
                platform::SetLastError(platform::kErrorHandleEof);
                return done;
            }
            const uint64_t n = std::min(want, sectors * blockBytes - within);
            if (!ReadUdfBytes(ctx, state, first, within, out + done, n)) return done;
            done += n;
        }
        extentStart = extentEnd;
    }
    return done;
}

std::vector<uint8_t> EncodeUdfExtentList(const std::vector<UdfExtent>& extents) {
    // The flat form is a 32-bit count, then 12 bytes per extent holding partition, block and
    // length, all little-endian; two extents make 28 bytes. A partition of -1 is stored as its
    // 32-bit pattern and decodes back to -1.
    std::vector<uint8_t> list(4 + extents.size() * 12);
    foundation::WriteLE32(list.data(), uint32_t(extents.size()));
    for (size_t i = 0; i < extents.size(); ++i) {
        uint8_t* e = list.data() + 4 + i * 12;
        foundation::WriteLE32(e, uint32_t(extents[i].partition));
        foundation::WriteLE32(e + 4, extents[i].block);
        foundation::WriteLE32(e + 8, extents[i].lengthBytes);
    }
    return list;
}

std::vector<UdfExtent> DecodeUdfExtentList(const std::vector<uint8_t>& list) {
    std::vector<UdfExtent> extents;
    // Fewer than 4 bytes give no extents.
    if (list.size() < 4) return extents;
    // The count is cut to what the bytes hold: a count of 5 in a 28-byte list gives 2 extents.
    const uint64_t count = std::min<uint64_t>(foundation::ReadLE32(list.data()), (list.size() - 4) / 12);
    extents.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = list.data() + 4 + i * 12;
        extents.push_back({int32_t(foundation::ReadLE32(e)), foundation::ReadLE32(e + 4), foundation::ReadLE32(e + 8)});
    }
    return extents;
}

}  // namespace filesystems
