/*
 * Mounts the UDF volume of one session and reads file data through it. Mount checks the
 * recognition sequence, then finds the anchor at block 256, which also fixes the block size. It
 * walks the main volume descriptor sequence, or the reserve one, and turns the logical volume
 * descriptor's partition maps into UdfState maps placed by the partition descriptors. It loads
 * each map's translation data (sparing tables, virtual allocation tables, metadata file extents)
 * and finds the root through the file set descriptor. The state is attached to the context only
 * when the whole mount succeeds; the readers below then map an item's stored extent list through
 * it into bytes and image sectors.
 */
#include "filesystems/udf/udf_volume.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <utility>

#include "filesystems/udf/udf_blocks.h"
#include "filesystems/udf/udf_directory.h"
#include "filesystems/udf/udf_sparing.h"
#include "foundation/byte_cursor.h"
#include "foundation/byte_order.h"
#include "foundation/messages.h"
#include "image/build/udf_writer_services.h"
#include "image/document/damage_note.h"
#include "image/document/document.h"
#include "image/detect/quiet_read_scope.h"
#include "image/sheets/track_list.h"

namespace filesystems {
namespace {

using image::ImageContext;
using image::UdfState;

// Recognition descriptors start at byte 16 x 2048 = 32768 of the session; at most 16 of them are
// looked at.
constexpr int32_t kRecognitionFirst = 16;
constexpr int32_t kRecognitionSectors = 16;
// The anchor lies at block 256 after the session start, counted in the volume's block size.
constexpr int32_t kAnchorSector = 256;
// Logical block sizes looked for, the optical one first: UDF gives a volume
// the sector size of its medium (hard disks 512 or 4096 bytes).
constexpr uint32_t kBlockSizes[] = {2048, 512, 1024, 4096};
// Volume descriptor sequences are 16 blocks in practice; pointers chain a few.
constexpr uint32_t kMaxSequenceBlocks = 4096;
// Caps the pointer chain: the walk ends after 64 distinct (location, length) extents even if
// pointers keep leading on.
constexpr uint32_t kMaxSequenceExtents = 64;

// Anchor (ECMA-167 3/10.2).
constexpr size_t kAnchorMainLength = 16;
constexpr size_t kAnchorMainLocation = 20;
constexpr size_t kAnchorReserveLength = 24;
constexpr size_t kAnchorReserveLocation = 28;
// Descriptor fields.
constexpr size_t kSequenceNumber = 16;
constexpr size_t kPvdVolumeId = 24;
constexpr size_t kPvdVolumeIdBytes = 32;
constexpr size_t kVdpNextLength = 20;
constexpr size_t kVdpNextLocation = 24;
constexpr size_t kPdNumber = 22;
constexpr size_t kPdStart = 188;
constexpr size_t kPdLength = 192;
constexpr size_t kLvdVolumeId = 84;
constexpr size_t kLvdVolumeIdBytes = 128;
constexpr size_t kLvdBlockSize = 212;
constexpr size_t kLvdFsdBlock = 252;
constexpr size_t kLvdFsdPartition = 256;
constexpr size_t kLvdMapCount = 268;
constexpr size_t kLvdMaps = 440;
// File set descriptor: root directory ICB long_ad at 400.
constexpr size_t kFsdRootBlock = 404;
constexpr size_t kFsdRootPartition = 408;
// Virtual allocation table (UDF 2.01 2.2.11).
constexpr uint8_t kVatFileType = 248;
// A 1.50 table ends in a 36-byte trailer, a regid whose identifier is compared from one byte in.
constexpr size_t kVat150TrailerBytes = 36;
constexpr std::string_view kVatTrailerId = "*UDF Virtual Alloc Tbl";

// What a descriptor sequence walk gathers: the first 2048 bytes of the primary and logical volume
// descriptors with the highest sequence number seen (a later one wins a tie), and each partition
// descriptor up to 64, in the order read.
struct Sequence {
    std::array<uint8_t, kUdfBlockBytes> primary{}, logical{};
    bool havePrimary = false, haveLogical = false;
    uint32_t primarySequence = 0, logicalSequence = 0;
    struct Partition {
        uint16_t number;
        uint32_t start;
        uint32_t length;
    };
    std::vector<Partition> partitions;
};

// The image's length in blocks of blockBytes; 0 when not known.
int64_t ImageSectorsOf(const ImageContext& ctx, uint32_t blockBytes) {
    // endSector counts 2048-byte sectors and is rescaled to blockBytes, so 1000 sectors give 4000
    // blocks of 512 bytes or 500 of 4096.
    if (ctx.endSector > 0) return int64_t(uint64_t(ctx.endSector) * kUdfBlockBytes / blockBytes);
    // A disc read directly has no file size to go by. Each stored sector of a file image is taken
    // as 2048 bytes of data whatever its stored size: 235200 bytes of 2352-byte sectors after
    // dataOffset 0 give 100 blocks of 2048.
    if (ctx.discSource || ctx.sectorSize <= 0) return 0;
    const int64_t stored = ctx.imageSize - ctx.dataOffset;
    return stored > 0 ? int64_t(uint64_t(stored / ctx.sectorSize) * kUdfBlockBytes / blockBytes) : 0;
}

// The recognition sequence starts at byte 32768 of the session; each of its
// descriptors takes 2048 bytes, or a whole sector where sectors are larger.
bool HasRecognitionSequence(ImageContext& ctx, const UdfState& state, int32_t start, uint32_t stepBytes) {
    std::array<uint8_t, kUdfBlockBytes> sector{};
    bool nsr = false;
    // Stops at the first unreadable descriptor, at one whose identifier starts with a zero byte,
    // or at TEA01; an NSR02 or NSR03 seen before that is enough, whatever comes between.
    for (int32_t i = 0; i < kRecognitionSectors; ++i) {
        // With step 4096, descriptor i lies at 32768 + 4096 i, as on a medium of 4096-byte
        // sectors.
        const uint64_t at = uint64_t(kRecognitionFirst) * kUdfBlockBytes + uint64_t(i) * stepBytes;
        if (!ReadUdfBytes(ctx, state, start, at, sector.data(), sector.size())) break;
        // Byte 0 is the structure type; the five identifier characters follow it.
        const std::string_view id(reinterpret_cast<const char*>(sector.data() + 1), 5);
        if (sector[1] == 0 || id == "TEA01") break;
        if (id == "NSR02" || id == "NSR03") nsr = true;
    }
    return nsr;
}

// The anchor at sector 256 of the volume's own block size fixes that size;
// another size than 2048 bytes only for a volume at the start of the image.
bool FindAnchor(ImageContext& ctx, UdfState& state, std::vector<uint8_t>& anchor) {
    for (const uint32_t blockBytes : kBlockSizes) {
        // blockBytes and imageSectors are set before the read because the read is given the state;
        // a failed try leaves them to be replaced by the next size.
        if (blockBytes != kUdfBlockBytes && state.sessionStart != 0) continue;
        state.blockBytes = blockBytes;
        state.imageSectors = ImageSectorsOf(ctx, blockBytes);
        anchor.assign(blockBytes, 0);
        const int64_t at = int64_t(state.sessionStart) + kAnchorSector;
        uint16_t id = 0;
        if (ReadUdfTaggedBlock(ctx, state, at, uint32_t(at), anchor.data(), &id) && id == udf_tag::kAnchor) return true;
    }
    // No anchor at any size: back to 2048-byte blocks, so the state holds the default for later
    // reads.
    state.blockBytes = kUdfBlockBytes;
    state.imageSectors = ImageSectorsOf(ctx, kUdfBlockBytes);
    return false;
}

// Walks the volume descriptor sequence from its extent, following pointers to
// further extents; each extent is walked once and the walk is bounded.
void ScanSequence(ImageContext& ctx, const UdfState& state, uint32_t location, uint32_t lengthBytes, Sequence& out) {
    // visited stops a pointer that leads back to an extent already walked.
    std::set<std::pair<uint32_t, uint32_t>> visited;
    std::vector<uint8_t> block(state.blockBytes);
    // The fields read lie in a descriptor's first 2048 bytes.
    const size_t kept = std::min<size_t>(block.size(), kUdfBlockBytes);
    // highest is the largest sequence number among the volume descriptors seen so far, in any
    // extent; a pointer counts only if its own number is at least that.
    uint32_t highest = 0;
    uint32_t scanned = 0;
    bool pending = false;
    uint32_t pendingLocation = 0, pendingLength = 0;
    while (visited.size() < kMaxSequenceExtents && visited.insert({location, lengthBytes}).second) {
        // The extent's blocks are its byte length divided by the block size, rounded down; the sum
        // is taken in 64 bits so a location near 2^32 cannot wrap.
        const uint64_t end = uint64_t(location) + lengthBytes / state.blockBytes;
        bool terminated = false;
        for (uint64_t b = location; b < end && !terminated; ++b) {
            // More than 4096 blocks in all, or any unreadable block, ends the walk with what was
            // found so far; the caller judges whether that is enough.
            if (++scanned > kMaxSequenceBlocks) return;
            uint16_t id = 0;
            if (!ReadUdfTaggedBlock(ctx, state, int64_t(b), uint32_t(b), block.data(), &id)) return;
            const uint32_t sequence = foundation::ReadLE32(block.data() + kSequenceNumber);
            switch (id) {
                case udf_tag::kPrimaryVolume:
                    // An equal sequence number replaces the earlier copy, so the last one read
                    // wins. At most 2048 bytes are kept, and the rest is zero-filled when blocks
                    // are smaller.
                    if (!out.havePrimary || sequence >= out.primarySequence) {
                        out.primary.fill(0);
                        std::copy_n(block.begin(), kept, out.primary.begin());
                        out.havePrimary = true;
                        out.primarySequence = sequence;
                    }
                    highest = std::max(highest, sequence);
                    break;
                case udf_tag::kLogicalVolume:
                    if (!out.haveLogical || sequence >= out.logicalSequence) {
                        out.logical.fill(0);
                        std::copy_n(block.begin(), kept, out.logical.begin());
                        out.haveLogical = true;
                        out.logicalSequence = sequence;
                    }
                    highest = std::max(highest, sequence);
                    break;
                case udf_tag::kImplementationUse:
                case udf_tag::kUnallocatedSpace:
                    highest = std::max(highest, sequence);
                    break;
                case udf_tag::kVolumePointer:
                    // Of several qualifying pointers in one extent, the last one read is followed,
                    // and only once this extent ends.
                    if (sequence >= highest) {
                        pending = true;
                        pendingLength = foundation::ReadLE32(block.data() + kVdpNextLength);
                        pendingLocation = foundation::ReadLE32(block.data() + kVdpNextLocation);
                    }
                    break;
                case udf_tag::kPartition:
                    // Duplicates are kept; PlacePartitions uses the first one for each partition
                    // number.
                    if (out.partitions.size() < 64) {
                        out.partitions.push_back({foundation::ReadLE16(block.data() + kPdNumber),
                                                  foundation::ReadLE32(block.data() + kPdStart),
                                                  foundation::ReadLE32(block.data() + kPdLength)});
                    }
                    break;
                case udf_tag::kTerminating:
                    // A terminating descriptor ends this extent but leaves a pending pointer to be
                    // followed.
                    terminated = true;
                    break;
                default:
                    break;
            }
        }
        // Without a pointer the walk is done; otherwise it moves to the pointed extent, unless
        // that extent was visited already.
        if (!pending) return;
        pending = false;
        location = pendingLocation;
        lengthBytes = pendingLength;
    }
}

// The partition maps of the logical volume descriptor; false when they are
// damaged (too many, a zero or overlong map).
bool ReadPartitionMaps(const std::array<uint8_t, kUdfBlockBytes>& lvd, UdfState& state) {
    foundation::ByteCursor d(lvd.data(), lvd.size());
    // Every address of the volume counts in the block size its anchor was
    // found with; a descriptor that says otherwise is not this volume's.
    if (d.Le32(kLvdBlockSize) != state.blockBytes) return false;
    const uint32_t count = d.Le32(kLvdMapCount);
    if (count > kUdfMaxPartitionMaps) return false;
    state.fsdBlock = d.Le32(kLvdFsdBlock);
    state.fsdPartition = d.Le16(kLvdFsdPartition);
    // Maps start at byte 440, and each map's own length byte gives the step to the next. A type
    // other than 1 or 2, a length under 6 (which would not advance) or a map running past the
    // buffer fails the whole volume.
    uint64_t at = kLvdMaps;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t type = d.U8(at);
        const uint8_t length = d.U8(at + 1);
        auto map = d.Sub(at, length);
        if (length < 6 || !map) return false;
        UdfPartitionMap m;
        // Type 1: volume sequence number at byte 2, partition number at byte 4.
        if (type == 1) {
            m.kind = udf_map::kPhysical;
            m.volumeSequenceNumber = map->Le16(2);
            m.partitionNumber = map->Le16(4);
        } else if (type == 2 && length >= 40) {
            const std::string_view id(reinterpret_cast<const char*>(map->Data() + 5), 23);
            m.revision = map->Le16(28);
            m.volumeSequenceNumber = map->Le16(36);
            m.partitionNumber = map->Le16(38);
            if (id.substr(0, 22) == "*UDF Virtual Partition") {
                // Revision 0x0150 gives kVirtual150; 0x0201 gives kVirtual200.
                m.kind = m.revision < 0x200 ? udf_map::kVirtual150 : udf_map::kVirtual200;
            } else if (id.substr(0, 23) == "*UDF Sparable Partition") {
                m.kind = udf_map::kSparable;
                // Packet length, table count and size, then the tables' sectors.
                if (length >= 48) {
                    m.packetLength = map->Le16(40);
                    const uint8_t tables = map->U8(42);
                    m.sparingTableBytes = map->Le32(44);
                    // Table locations are read only while they fit in the map: a 56-byte map holds
                    // at most two, whatever byte 42 says.
                    for (uint32_t t = 0; t < tables && 48 + 4 * (t + 1) <= length; ++t)
                        m.sparingTables.push_back(map->Le32(48 + 4 * t));
                }
            } else if (id.substr(0, 23) == "*UDF Metadata Partition" && length >= 59 && state.metadataMap < 0) {
                // Only the first metadata map of at least 59 bytes is taken; a second one stays
                // kOther. Its fields are the metadata file, mirror and bitmap locations, the
                // allocation and alignment units, and the duplicate flag in bit 0 of byte 58.
                m.kind = udf_map::kMetadata;
                state.metadataMap = int32_t(i);
                state.metadata.fileLocation = map->Le32(40);
                state.metadata.mirrorLocation = map->Le32(44);
                state.metadata.bitmapLocation = map->Le32(48);
                state.metadata.allocationUnit = map->Le32(52);
                state.metadata.alignmentUnit = map->Le16(56);
                state.metadata.duplicate = (map->U8(58) & 1) != 0;
            }
        } else if (type != 2) {
            return false;
        }
        state.maps.push_back(std::move(m));
        at += length;
    }
    return true;
}

// Gives each map the start and length of the first partition descriptor with its number, including
// virtual and metadata maps that share their physical partition's number. It then points each
// virtual or metadata map at the first placed physical or sparable map of that number. A map
// without a descriptor stays unplaced; one without a physical map keeps physicalIndex -1.
void PlacePartitions(const Sequence& seq, UdfState& state) {
    for (const Sequence::Partition& p : seq.partitions) {
        for (UdfPartitionMap& m : state.maps) {
            if (m.partitionNumber != p.number || m.placed) continue;
            m.placed = true;
            m.start = p.start;
            m.lengthBlocks = p.length;
        }
    }
    for (UdfPartitionMap& m : state.maps) {
        if (m.kind != udf_map::kVirtual150 && m.kind != udf_map::kVirtual200 && m.kind != udf_map::kMetadata)
            continue;
        for (size_t j = 0; j < state.maps.size(); ++j) {
            const UdfPartitionMap& p = state.maps[j];
            if ((p.kind == udf_map::kPhysical || p.kind == udf_map::kSparable) &&
                p.partitionNumber == m.partitionNumber && p.placed) {
                m.physicalIndex = int32_t(j);
                break;
            }
        }
    }
}

// The data of a file entry whose size is at most `cap`; false when it cannot
// be read whole.
bool ReadWholeFile(ImageContext& ctx, const UdfState& state, const UdfFileEntry& entry, uint64_t cap,
                   std::vector<uint8_t>& out) {
    std::vector<UdfExtent> extents;
    // The descriptor read delivers data held in the entry itself into out, so that data is
    // returned at once and cap does not apply to it.
    if (!ReadUdfAllocationDescriptors(ctx, state, entry, extents, &out)) return false;
    if (entry.adKind == 3) return true;
    if (entry.informationLength > cap) return false;
    out.resize(size_t(entry.informationLength));
    // A short read, such as an extent past the image end, fails the whole file.
    return ReadUdfExtentBytes(ctx, state, extents, 0, out.data(), out.size()) == out.size();
}

// The virtual allocation table of a virtual map: the last file entry of the
// session that is a table (UDF 2.2.11), looked for from the session's end back.
bool LoadVat(ImageContext& ctx, UdfState& state, UdfPartitionMap& map) {
    if (map.physicalIndex < 0) return false;
    const UdfPartitionMap& physical = state.maps[size_t(map.physicalIndex)];
    // The search starts from the last readable sector: the image's end, or the track list's end
    // when that is earlier. With no known image length (last -1), the track list alone decides.
    int64_t last = state.imageSectors - 1;
    if (ctx.trackList) last = std::min<int64_t>(last > 0 ? last : INT32_MAX, image::GetTrackListEndSector(ctx.trackList) - 1);
    // At most kUdfVatSearchSectors tries, never before the physical partition's first sector. A
    // sector that is not a readable file entry, or whose data cannot be read whole within
    // kUdfMaxVatBytes, is passed over.
    for (int32_t tried = 0; tried < kUdfVatSearchSectors && last >= int64_t(physical.start); ++tried, --last) {
        UdfFileEntry entry;
        const uint64_t block = uint64_t(last) - physical.start;
        if (block > UINT32_MAX || !ReadUdfFileEntry(ctx, state, map.physicalIndex, uint32_t(block), entry)) continue;
        std::vector<uint8_t> table;
        if (!ReadWholeFile(ctx, state, entry, kUdfMaxVatBytes, table)) continue;
        uint64_t first = 0, end = table.size();
        // A 2.00 table (file type 248) starts with a header whose length is its first 16-bit
        // field, and the entries follow it: a 552-byte table with a 152-byte header gives (552 -
        // 152) / 4 = 100 entries.
        if (entry.fileType == kVatFileType) {
            if (table.size() < 2) continue;
            first = foundation::ReadLE16(table.data());
            if (first > table.size()) continue;
        } else {
            // The 1.50 table carries its identifier after the entries.
            if (table.size() < kVat150TrailerBytes) continue;
            // A 1036-byte table gives end 1000; the trailer identifier is compared from byte 1001,
            // and 250 entries are read.
            end = table.size() - kVat150TrailerBytes;
            if (std::string_view(reinterpret_cast<const char*>(table.data() + end + 1), kVatTrailerId.size()) !=
                kVatTrailerId)
                continue;
        }
        // A trailing part of fewer than four bytes is dropped.
        const uint64_t count = (end - first) / 4;
        map.vat.resize(size_t(count));
        for (uint64_t i = 0; i < count; ++i) map.vat[size_t(i)] = foundation::ReadLE32(table.data() + first + 4 * i);
        // The search stops at the first table found, the one nearest the end, and its sector is
        // kept.
        state.vatSector = int32_t(last);
        return true;
    }
    return false;
}

// Reads the metadata file, or its mirror, at `location` in the physical map and keeps its extents;
// true only when there is at least one.
bool LoadMetadataFile(ImageContext& ctx, const UdfState& state, int32_t physicalIndex, uint32_t location,
                      std::vector<UdfExtent>& out) {
    UdfFileEntry entry;
    if (!ReadUdfFileEntry(ctx, state, physicalIndex, location, entry)) return false;
    if (!ReadUdfAllocationDescriptors(ctx, state, entry, out, nullptr)) return false;
    // The metadata file's blocks live in the physical partition, whatever
    // its descriptors say.
    for (UdfExtent& e : out)
        if (e.partition >= 0) e.partition = physicalIndex;
    return !out.empty();
}

// Deleter handed to ctx.udfState together with the state it takes over.
void FreeUdfState(UdfState* state) { delete state; }

// What a mount reads: the recognition sequence alone (a probe), the volume's
// descriptors and partition maps, or those and the directory tree.
enum class MountDepth { Probe, Volume, Tree };

bool Mount(ImageContext& ctx, int32_t sessionStart, MountDepth depth) {
    // Any return before the end frees the state; only a complete mount hands it to the context.
    auto owned = std::unique_ptr<UdfState>(new (std::nothrow) UdfState);
    if (!owned) return false;
    UdfState& state = *owned;
    state.sessionStart = sessionStart;
    // Counted in 2048-byte blocks until the anchor fixes the block size.
    state.imageSectors = ImageSectorsOf(ctx, kUdfBlockBytes);
    // The 4096-byte step is tried only for a volume at the image start.
    if (!HasRecognitionSequence(ctx, state, sessionStart, kUdfBlockBytes) &&
        (sessionStart != 0 || !HasRecognitionSequence(ctx, state, sessionStart, 4096)))
        return false;
    // A probe attaches no state, so ctx.udfState stays empty after MountUdf's reset.
    if (depth == MountDepth::Probe) {
        // What the volume holds is read when a tree is wanted.
        return true;
    }

    std::vector<uint8_t> block;
    if (!FindAnchor(ctx, state, block)) return false;
    uint16_t id = 0;
    Sequence seq;
    // The main sequence comes first; the reserve one is walked afresh only when the main one
    // yields no logical volume descriptor or no partition descriptor.
    ScanSequence(ctx, state, foundation::ReadLE32(block.data() + kAnchorMainLocation),
                 foundation::ReadLE32(block.data() + kAnchorMainLength), seq);
    if (!seq.haveLogical || seq.partitions.empty()) {
        seq = Sequence{};
        ScanSequence(ctx, state, foundation::ReadLE32(block.data() + kAnchorReserveLocation),
                     foundation::ReadLE32(block.data() + kAnchorReserveLength), seq);
    }
    // Without a logical volume descriptor whose block size matches the anchor's, nothing of the
    // volume can be addressed.
    if (!seq.haveLogical || !ReadPartitionMaps(seq.logical, state)) return false;
    PlacePartitions(seq, state);
    // Sparing tables are loaded before virtual tables and metadata files, whose reads go through
    // the physical or sparable maps.
    for (UdfPartitionMap& m : state.maps)
        if (m.kind == udf_map::kSparable) LoadUdfSparingTable(ctx, state, m);
    for (UdfPartitionMap& m : state.maps) {
        // A map whose table is not found keeps an empty vat; that does not fail the mount here.
        if ((m.kind == udf_map::kVirtual150 || m.kind == udf_map::kVirtual200) && m.vat.empty())
            LoadVat(ctx, state, m);
    }
    // Both the metadata file and its mirror are tried; a failure is only recorded in fileRead or
    // mirrorRead.
    if (state.metadataMap >= 0) {
        const UdfPartitionMap& m = state.maps[size_t(state.metadataMap)];
        state.metadata.fileRead =
            LoadMetadataFile(ctx, state, m.physicalIndex, state.metadata.fileLocation, state.metadata.file);
        state.metadata.mirrorRead =
            LoadMetadataFile(ctx, state, m.physicalIndex, state.metadata.mirrorLocation, state.metadata.mirror);
    }

    // The file set descriptor is read through map fsdPartition with the maps just loaded; anything
    // but a file set tag fails the mount.
    if (!ReadUdfPartitionBlock(ctx, state, state.fsdPartition, state.fsdBlock, 0, block.data(), &id) ||
        id != udf_tag::kFileSet)
        return false;
    // The root directory ICB comes from the long_ad at byte 400: its block at 404, its partition
    // at 408.
    state.rootBlock = foundation::ReadLE32(block.data() + kFsdRootBlock);
    state.rootPartition = foundation::ReadLE16(block.data() + kFsdRootPartition);

    if (ctx.udfOnly) {
        // A disc without ISO 9660 is named by its UDF volume.
        std::u16string label = DecodeUdfDstring(
            std::span<const uint8_t>(seq.logical.data() + kLvdVolumeId, kLvdVolumeIdBytes));
        // The logical volume identifier is used first, and the primary volume one only if that is
        // empty; the label is clipped to kMaxChars.
        if (label.empty() && seq.havePrimary)
            label = DecodeUdfDstring(std::span<const uint8_t>(seq.primary.data() + kPvdVolumeId, kPvdVolumeIdBytes));
        if (label.size() > image::volume_text::kMaxChars) label.resize(image::volume_text::kMaxChars);
        if (!label.empty()) ctx.volumeTexts[image::volume_text::kVolumeLabel] = label;
    }

    if (depth == MountDepth::Tree && !state.treeBuilt) {
        // CreateRootFolder returns 0 on success; a failed tree read frees what was added under the
        // root.
        if (image::CreateRootFolder(&ctx) != 0) return false;
        state.treeBuilt = true;
        if (!ReadUdfTree(ctx, state)) {
            image::FreeFolderContents(&ctx, ctx.rootFolder);
            return false;
        }
        // What could be read is listed; the user is told the rest is missing.
        if (state.skippedEntries > 0 || state.loopsRefused > 0)
            ctx.warningBits |= foundation::image_warning::kDirectoryError;
        if (state.filesPastEnd > 0) {
            // "Unexpected end of file", as for a cut ISO 9660 image, naming what is lost.
            ctx.warningBits |= foundation::image_warning::kUnexpectedEnd;
            // An earlier warning text is kept; only the warning bit is added then.
            if (ctx.warningText.empty()) {
                ctx.warningText = image::DamagedItemsText(
                    state.firstFilePastEnd, state.filesPastEnd,
                    u"lies past the end of the image, which is cut short: it cannot be read.",
                    u"lie past the end of the image, which is cut short: they cannot be read.");
            }
        }
    }
    // The context takes ownership with FreeUdfState as deleter; later reads find the volume
    // through ctx.udfState.
    ctx.udfState.Attach(owned.release(), FreeUdfState);
    return true;
}

}  // namespace

// Rejects a negative session and drops any previous state first, so a failed mount leaves none.
// The quiet scope lasts the whole mount. The tree is read only when the document owns one;
// otherwise only the recognition sequence is checked.
bool MountUdf(ImageContext& ctx, int32_t sessionStart) {
    if (sessionStart < 0) return false;
    image::QuietReadScope quiet(ctx);
    ctx.udfState.Reset();
    return Mount(ctx, sessionStart, ctx.ownsTree ? MountDepth::Tree : MountDepth::Probe);
}

// Like MountUdf, but always reads the descriptors, maps and file set, and never a tree.
bool MountUdfVolume(ImageContext& ctx, int32_t sessionStart) {
    if (sessionStart < 0) return false;
    image::QuietReadScope quiet(ctx);
    ctx.udfState.Reset();
    return Mount(ctx, sessionStart, MountDepth::Volume);
}

int64_t ReadUdfItemBytes(ImageContext& ctx, const image::ImageItem& item, uint64_t offset, uint8_t* buffer,
                         uint64_t bytes) {
    // A negative size counts as empty. With size 5000, offset 4096 and 2048 bytes asked, 904 bytes
    // are read.
    const uint64_t size = item.size > 0 ? uint64_t(item.size) : 0;
    if (offset >= size) return 0;
    bytes = std::min(bytes, size - offset);
    // Items held in memory are copied from memoryData; if it is shorter than size, only what it
    // holds is copied.
    if (!item.memoryData.empty()) {
        const uint64_t have = item.memoryData.size() > offset ? item.memoryData.size() - offset : 0;
        const uint64_t n = std::min(bytes, have);
        std::memcpy(buffer, item.memoryData.data() + offset, size_t(n));
        return int64_t(n);
    }
    const UdfState* state = ctx.udfState.get();
    // Without a mounted volume or stored extents, nothing is read.
    if (!state || item.Side().extentList.empty()) return 0;
    const std::vector<UdfExtent> extents = DecodeUdfExtentList(item.Side().extentList);
    return int64_t(ReadUdfExtentBytes(ctx, *state, extents, offset, buffer, bytes));
}

int64_t UdfBlockToSector(ImageContext& ctx, const image::ImageItem& item, uint64_t blockIndex) {
    const UdfState* state = ctx.udfState.get();
    // blockIndex counts 2048-byte blocks of the file whatever the volume's block size; the guard
    // keeps blockIndex x 2048 from wrapping.
    if (!state || item.Side().extentList.empty() || blockIndex > UINT64_MAX / kUdfBlockBytes) return -1;
    uint64_t at = blockIndex * kUdfBlockBytes;
    const uint64_t blockBytes = state->blockBytes;
    // Each extent's length is taken off the offset until the offset falls inside one.
    for (const UdfExtent& e : DecodeUdfExtentList(item.Side().extentList)) {
        if (at < e.lengthBytes) {
            if (e.partition < 0) return -1;
            // The offset into the extent becomes a volume block, and the partition block is mapped
            // to a sector counted in that same block size.
            const uint64_t block = uint64_t(e.block) + at / blockBytes;
            if (block > UINT32_MAX) return -1;
            const int64_t sector = UdfMapBlock(*state, e.partition, uint32_t(block), 0);
            if (sector < 0 || blockBytes == kUdfBlockBytes) return sector;
            // Blocks of another size are a 2048-byte sector of the image only
            // where that sector starts on one of them and they lie in a row.
            const uint64_t start = uint64_t(sector) * blockBytes + at % blockBytes;
            // span is the part of this 2048-byte block inside the extent, less at the extent's
            // end; last is how many further volume blocks it reaches.
            const uint64_t span = std::min<uint64_t>(kUdfBlockBytes, e.lengthBytes - at);
            const uint64_t last = (at + span - 1) / blockBytes - at / blockBytes;
            if (start % kUdfBlockBytes != 0 || uint64_t(block) + last > UINT32_MAX ||
                UdfMapBlock(*state, e.partition, uint32_t(block + last), 0) != sector + int64_t(last))
                return image::kUdfBlockNotInSectors;
            // With 4096-byte blocks and at 2048, start is 4096 s + 2048 and last is 0, giving
            // image sector 2 s + 1.
            return int64_t(start / kUdfBlockBytes);
        }
        at -= e.lengthBytes;
    }
    return -1;
}

int64_t UdfReadFileSectors(ImageContext& ctx, const image::ImageItem& item, uint8_t* buffer, uint64_t firstBlock,
                           uint64_t blockCount) {
    // Rejects a null buffer, a zero count, and block numbers whose byte offsets or their sum would
    // pass 64 bits.
    if (!buffer || blockCount == 0 || firstBlock > UINT64_MAX / kUdfBlockBytes ||
        blockCount > (UINT64_MAX / kUdfBlockBytes) - firstBlock)
        return 0;
    const uint64_t want = blockCount * kUdfBlockBytes;
    const uint64_t offset = firstBlock * kUdfBlockBytes;
    const int64_t got = ReadUdfItemBytes(ctx, item, offset, buffer, want);
    if (got <= 0) return 0;
    // The file's last block is padded; a block cut short by a read error is
    // not delivered.
    const bool reachedEnd = offset + uint64_t(got) >= uint64_t(item.size);
    // With size 5000, firstBlock 2 and one block, the 904 bytes read reach the end, so one block
    // is delivered with its last 1144 bytes zeroed. In mid-file, 3000 of 4096 bytes read give one
    // block.
    const uint64_t blocks = reachedEnd ? (uint64_t(got) + kUdfBlockBytes - 1) / kUdfBlockBytes
                                       : uint64_t(got) / kUdfBlockBytes;
    // Only a read that stopped short in mid-file leaves got above whole blocks; the partial
    // block's bytes stay in buffer, uncounted and unpadded.
    if (blocks * kUdfBlockBytes < uint64_t(got)) return int64_t(blocks);
    std::memset(buffer + got, 0, size_t(blocks * kUdfBlockBytes - uint64_t(got)));
    return int64_t(blocks);
}

}  // namespace filesystems
