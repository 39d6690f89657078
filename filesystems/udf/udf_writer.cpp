/*
 * Writes a UDF 1.02 volume that shares the sectors of an ISO 9660 layout: one partition, short
 * allocation descriptors, and file entries that point at file data placed elsewhere. LayoutArea
 * runs first and fills a UdfPlacement with the sector of every descriptor, directory and file
 * entry. WriteRecognition writes the recognition descriptors; WriteArea then writes the area block
 * by block in exactly that order through a BlockWriter, failing where a block would not land at
 * its planned sector. WriteClosingAnchor writes the anchor at plan.closingAnchor, which the caller
 * sets and which ends the partition; descriptors noted in `written` can be restamped by
 * UdfRetagDescriptor at a session-relative block.
 */
#include "filesystems/udf/udf_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <string>

#include "filesystems/udf/udf_descriptors.h"
#include "filesystems/udf/udf_volume.h"
#include "foundation/byte_order.h"
#include "foundation/dates.h"
#include "foundation/messages.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/format.h"

namespace filesystems {
namespace {

using image::FolderLayout;
using image::ImageContext;
using image::ImageItem;
using image::IsoLayout;
using image::RecordKind;
using image::UdfPlacement;
using Block = std::array<uint8_t, kUdfBlockBytes>;

// Each volume descriptor sequence takes 16 blocks: six descriptors and ten zero blocks.
constexpr uint32_t kSequenceBlocks = 16;
constexpr uint32_t kIntegrityBlocks = 2;
constexpr uint32_t kAnchorOffset = 256;
// The main sequence starts no earlier than sector 32 of the session.
constexpr uint32_t kSequenceStartOffset = 32;
constexpr uint32_t kAppendedPartitionStart = 16;
// A file identifier descriptor has 38 bytes before its name; the parent entry, which has no name,
// rounds up to 40.
constexpr size_t kFidHeaderBytes = 38;
constexpr size_t kParentFidBytes = 40;
// The file entry's fixed part; its allocation descriptors follow in the same block.
constexpr size_t kFileEntryHeaderBytes = 176;
constexpr uint16_t kUdfRevision = 0x0102;
constexpr size_t kMaxIdentifierBytes = 255;   // the one-byte identifier length
// Labels of this many characters or more are written as empty.
constexpr size_t kLabelCharsLimit = 2048;

constexpr char kImplementationId[] = "*quendravine";
constexpr char kDomainId[] = "*OSTA UDF Compliant";
constexpr char kCharSetName[] = "OSTA Compressed Unicode";

// A 32-byte regid: flags in byte 0, the identifier from byte 1 cut at 23 bytes, the suffix left
// zero.
void PutRegid(uint8_t* at, const char* identifier) {
    std::memset(at, 0, 32);
    std::memcpy(at + 1, identifier, std::min<size_t>(std::strlen(identifier), 23));
}

// The domain regid also carries the UDF revision at byte 24.
void PutDomain(uint8_t* at) {
    PutRegid(at, kDomainId);
    foundation::WriteLE16(at + 24, kUdfRevision);
    at[26] = 3;   // hard and soft write protection: the image is read-only
}

// A 64-byte charspec: type 0 in byte 0, the character set name after it.
void PutCharSpec(uint8_t* at) {
    std::memset(at, 0, 64);
    std::memcpy(at + 1, kCharSetName, sizeof kCharSetName - 1);
}

// A UDF timestamp of a moment (local time with its offset).
void PutTime(uint8_t* at, int64_t seconds) {
    uint8_t iso[7] = {};
    foundation::UnixTimeToIsoRecordDate(seconds, std::span<uint8_t>(iso, 7));
    UdfMakeTimestamp(at, iso);
}

// The date an item's entry carries: its own time, else the document's fixed
// item time, else its record date; a date of zeros takes the document's time.
void PutItemTime(uint8_t* at, const ImageContext& ctx, const ImageItem* item) {
    uint8_t iso[7] = {};
    int64_t seconds = item ? int64_t(item->time) : 0;
    if (seconds == 0) seconds = ctx.fixedItemTime;
    // No time at all, or a nonzero time that does not convert, falls back to the record header's
    // date. A header date of all zeros gives way to the root time, then the creation time, then
    // the current time; the first nonzero one wins.
    if (seconds == 0 || !foundation::UnixTimeToIsoRecordDate(seconds, std::span<uint8_t>(iso, 7))) {
        if (item) std::memcpy(iso, item->recordHeader.data() + image::dr::kDate, 7);
        if (std::all_of(iso, iso + 7, [](uint8_t b) { return b == 0; })) {
            const int64_t fallback = ctx.rootTime ? ctx.rootTime : ctx.creationTime ? ctx.creationTime : time(nullptr);
            foundation::UnixTimeToIsoRecordDate(fallback, std::span<uint8_t>(iso, 7));
        }
    }
    UdfMakeTimestamp(at, iso);
}

std::u16string VolumeLabel(const ImageContext& ctx) {
    std::u16string label = ctx.volumeTexts[image::volume_text::kVolumeLabel];
    while (!label.empty() && label.back() == u' ') label.pop_back();
    // Trailing spaces are dropped first, so a label of only spaces is empty.
    if (label.size() >= kLabelCharsLimit) label.clear();
    return label;
}

// A document without a creation time takes foundation's fixed time.
int64_t CreationTime(const ImageContext& ctx) { return ctx.creationTime ? ctx.creationTime : foundation::GetFixedTime(); }

// CS0 bytes of an entry's UDF name: the item's own name. The Joliet
// identifier would do for most names, but the Joliet limit (64 or 110
// characters) cuts longer ones, which UDF holds whole.
std::string FidName(const image::DirectoryRecord& r) { return EncodeOstaCs0(r.item->name); }

// 38 header bytes plus the name, rounded up to a multiple of 4: an 11-byte name takes 52.
size_t FidBytes(size_t nameBytes) { return (kFidHeaderBytes + nameBytes + 3) & ~size_t(3); }

// Only files and folders get identifiers; other record kinds are left out of UDF directories.
bool Listed(const image::DirectoryRecord& r) { return r.kind == RecordKind::File || r.kind == RecordKind::Folder; }

// Writes blocks in order, checking that they land where the layout put them.
class BlockWriter {
public:
    // position_ is the absolute sector the next block lands in; it advances only on a successful
    // write.
    BlockWriter(image::SectorWrite write, void* sink, uint32_t position,
                std::vector<image::UdfWrittenDescriptor>* written = nullptr)
        : write_(write), sink_(sink), position_(position), written_(written) {}
    uint32_t Position() const { return position_; }
    // A volume descriptor written at `sector`, kept for the disc-head copies.
    void Note(uint32_t sector, uint16_t tagId, size_t bytes) {
        if (written_) written_->push_back({sector, tagId, uint16_t(bytes)});
    }
    // Zero blocks is a no-op that never calls the sink.
    bool Put(const uint8_t* data, uint32_t blocks) {
        if (blocks == 0) return true;
        if (!write_(sink_, data, blocks)) return false;
        position_ += blocks;
        return true;
    }
    // Fills with zero blocks up to `sector`. It returns false if the writer is already past that
    // sector, which is how a layout mismatch surfaces.
    bool PadTo(uint32_t sector) {
        static const Block kZero{};
        while (position_ < sector)
            if (!Put(kZero.data(), 1)) return false;
        return position_ == sector;
    }

private:
    image::SectorWrite write_;
    void* sink_;
    uint32_t position_;
    std::vector<image::UdfWrittenDescriptor>* written_;
};

// What the volume's descriptors repeat: the label, the creation time, and the partition's first
// sector and length in blocks.
struct VolumeFacts {
    std::u16string label;
    int64_t created = 0;
    uint32_t partitionStart = 0;
    uint32_t partitionBlocks = 0;
};

// Notes hold absolute sectors; UdfRetagDescriptor compares them after taking off the session
// start.
void Record(BlockWriter& out, uint32_t sector, uint16_t tagId, size_t bytes) { out.Note(sector, tagId, bytes); }

// The six descriptors of a volume descriptor sequence and its ten empty blocks.
bool WriteSequence(BlockWriter& out, const UdfPlacement& plan, const VolumeFacts& v,
                   uint32_t start) {
    Block b{};
    uint32_t at = start;
    // The descriptors of a sequence lie in its first six blocks.
    const std::pair<uint16_t, size_t> kinds[] = {
        {udf_tag::kPrimaryVolume, 512}, {udf_tag::kImplementationUse, 512}, {udf_tag::kPartition, 512},
        {udf_tag::kLogicalVolume, 446}, {udf_tag::kUnallocatedSpace, 24},   {udf_tag::kTerminating, 512}};
    // All six descriptors are noted before any is written, each with the byte count its tag CRC
    // covers; a failed write still leaves the notes.
    for (size_t i = 0; i < std::size(kinds); ++i) Record(out, start + uint32_t(i), kinds[i].first, kinds[i].second);
    // Primary volume descriptor (ECMA-167 3/10.1).
    b.fill(0);
    // Primary descriptor: sequence number 0, the label as the 32-byte identifier, volume sequence
    // 1 of 1, interchange level 2 of 2, character set list 1 of 1.
    foundation::WriteLE32(&b[16], 0);
    EncodeUdfDstring(std::span<uint8_t>(&b[24], 32), v.label);
    foundation::WriteLE16(&b[56], 1);
    foundation::WriteLE16(&b[58], 1);
    foundation::WriteLE16(&b[60], 2);
    foundation::WriteLE16(&b[62], 2);
    foundation::WriteLE32(&b[64], 1);
    foundation::WriteLE32(&b[68], 1);
    // The volume set identifier starts with the creation time in hex, low word first: 0x65A1B2C3
    // gives 65A1B2C300000000.
    const std::u16string volumeSet = platform::Format(u"%08X%08X", uint32_t(v.created), uint32_t(v.created >> 32));
    EncodeUdfDstring(std::span<uint8_t>(&b[72], 128), volumeSet);
    PutCharSpec(&b[200]);
    PutCharSpec(&b[264]);
    PutTime(&b[376], v.created);
    PutRegid(&b[388], kImplementationId);
    // Each tag location is the absolute sector the descriptor is written to; at++ keeps it in step
    // with the writer.
    StampUdfTag(b.data(), 512, udf_tag::kPrimaryVolume, at++);
    if (!out.Put(b.data(), 1)) return false;
    // Implementation use volume descriptor (UDF 2.2.7).
    b.fill(0);
    // Sequence number 1, then the LV Info regid with the UDF revision in its suffix at 44, the
    // logical volume charspec and the label.
    foundation::WriteLE32(&b[16], 1);
    PutRegid(&b[20], "*UDF LV Info");
    foundation::WriteLE16(&b[44], kUdfRevision);
    PutCharSpec(&b[52]);
    EncodeUdfDstring(std::span<uint8_t>(&b[116], 128), v.label);
    PutRegid(&b[352], kImplementationId);
    StampUdfTag(b.data(), 512, udf_tag::kImplementationUse, at++);
    if (!out.Put(b.data(), 1)) return false;
    // Partition descriptor (3/10.5).
    b.fill(0);
    // Sequence number 2. Flags 1 marks the partition allocated, its number is 0, and the contents
    // regid +NSR02 has its flags byte set to 2. Access type 1 follows, then the start and length
    // from v.
    foundation::WriteLE32(&b[16], 2);
    foundation::WriteLE16(&b[20], 1);
    foundation::WriteLE16(&b[22], 0);
    PutRegid(&b[24], "+NSR02");
    b[24] = 2;
    foundation::WriteLE32(&b[184], 1);
    foundation::WriteLE32(&b[188], v.partitionStart);
    foundation::WriteLE32(&b[192], v.partitionBlocks);
    PutRegid(&b[196], kImplementationId);
    StampUdfTag(b.data(), 512, udf_tag::kPartition, at++);
    if (!out.Put(b.data(), 1)) return false;
    // Logical volume descriptor (3/10.6) with one type 1 partition map.
    b.fill(0);
    // Sequence number 3 and block size 2048. Then the file set descriptor's long_ad (two blocks at
    // plan.fileSetBlock of partition 0), one 6-byte map table, the integrity sequence extent, and
    // the type 1 map itself. ReadPartitionMaps takes these fields from the same offsets.
    foundation::WriteLE32(&b[16], 3);
    PutCharSpec(&b[20]);
    EncodeUdfDstring(std::span<uint8_t>(&b[84], 128), v.label);
    foundation::WriteLE32(&b[212], kUdfBlockBytes);
    PutDomain(&b[216]);
    foundation::WriteLE32(&b[248], 2 * kUdfBlockBytes);
    foundation::WriteLE32(&b[252], plan.fileSetBlock);
    foundation::WriteLE16(&b[256], 0);
    foundation::WriteLE32(&b[264], 6);
    foundation::WriteLE32(&b[268], 1);
    PutRegid(&b[272], kImplementationId);
    foundation::WriteLE32(&b[432], kIntegrityBlocks * kUdfBlockBytes);
    foundation::WriteLE32(&b[436], plan.integritySequence);
    b[440] = 1;
    b[441] = 6;
    foundation::WriteLE16(&b[442], 1);
    foundation::WriteLE16(&b[444], 0);
    // The tag covers 446 bytes: 440 bytes of fixed fields and the one 6-byte map.
    StampUdfTag(b.data(), 446, udf_tag::kLogicalVolume, at++);
    if (!out.Put(b.data(), 1)) return false;
    // Unallocated space descriptor (3/10.8): no free space on a finished image.
    b.fill(0);
    // Sequence number 4 and no allocation descriptors, so the tag covers 24 bytes.
    foundation::WriteLE32(&b[16], 4);
    StampUdfTag(b.data(), 24, udf_tag::kUnallocatedSpace, at++);
    if (!out.Put(b.data(), 1)) return false;
    b.fill(0);
    StampUdfTag(b.data(), 512, udf_tag::kTerminating, at++);
    if (!out.Put(b.data(), 1)) return false;
    // Ten zero blocks complete the 16.
    return out.PadTo(start + kSequenceBlocks);
}

// Writes the logical volume integrity descriptor at plan.integritySequence and a terminator after
// it; only the terminator is noted.
bool WriteIntegrity(BlockWriter& out, const UdfPlacement& plan, const VolumeFacts& v) {
    Block b{};
    PutTime(&b[16], v.created);
    foundation::WriteLE32(&b[28], 1);   // closed
    // Next unique ID is one past the last sector of the area. Each unique ID written is a folder
    // or file entry sector, or 0, so it lies below that.
    foundation::WriteLE64(&b[40], uint64_t(plan.lastFileEntry) + 1);
    // One partition and 46 bytes of implementation use; the free space table says 0, and the size
    // table gives the partition length.
    foundation::WriteLE32(&b[72], 1);
    foundation::WriteLE32(&b[76], 46);
    foundation::WriteLE32(&b[80], 0);
    foundation::WriteLE32(&b[84], v.partitionBlocks);
    PutRegid(&b[88], kImplementationId);
    // File and folder counts, then the minimum read, minimum write and maximum write revisions,
    // all 1.02; the tag covers 80 + 8 + 46 = 134 bytes.
    foundation::WriteLE32(&b[120], plan.fileCount);
    foundation::WriteLE32(&b[124], plan.folderCount);
    foundation::WriteLE16(&b[128], kUdfRevision);
    foundation::WriteLE16(&b[130], kUdfRevision);
    foundation::WriteLE16(&b[132], kUdfRevision);
    StampUdfTag(b.data(), 134, udf_tag::kIntegrity, plan.integritySequence);
    if (!out.Put(b.data(), 1)) return false;
    b.fill(0);
    StampUdfTag(b.data(), 512, udf_tag::kTerminating, plan.integritySequence + 1);
    Record(out, plan.integritySequence + 1, udf_tag::kTerminating, 512);
    return out.Put(b.data(), 1);
}

bool WriteAnchor(BlockWriter& out, const UdfPlacement& plan, uint32_t sector) {
    Block b{};
    Record(out, sector, udf_tag::kAnchor, 512);
    // Both extents are 16 blocks, 32768 bytes; FindAnchor and ScanSequence read these same
    // offsets.
    foundation::WriteLE32(&b[16], kSequenceBlocks * kUdfBlockBytes);
    foundation::WriteLE32(&b[20], plan.mainSequence);
    foundation::WriteLE32(&b[24], kSequenceBlocks * kUdfBlockBytes);
    foundation::WriteLE32(&b[28], plan.reserveSequence);
    StampUdfTag(b.data(), 512, udf_tag::kAnchor, sector);
    return out.Put(b.data(), 1);
}

// A file entry (ECMA-167 4/14.9) at `sector`.
struct EntryFacts {
    bool directory = false;
    uint64_t size = 0;
    uint16_t links = 1;
    // Written as the entry's unique ID: the entry's own sector for files and for folders other
    // than the root.
    uint64_t uniqueId = 0;
    const ImageItem* item = nullptr;
    // Short allocation descriptors, placed after the 176-byte header.
    std::vector<uint8_t> descriptors;
};

bool WriteFileEntry(BlockWriter& out, const ImageContext& ctx, const UdfPlacement& plan, uint32_t sector,
                    const EntryFacts& e) {
    Block b{};
    foundation::WriteLE16(&b[20], 4);   // strategy 4: one direct entry
    foundation::WriteLE16(&b[24], 1);
    // ICB file type: 4 for a directory, 5 for a file.
    b[27] = e.directory ? 4 : 5;
    foundation::WriteLE16(&b[34], 0x230);   // short descriptors, non-relocatable, archive, contiguous
    // User and group 0xFFFFFFFF.
    foundation::WriteLE32(&b[36], 0xFFFFFFFFu);
    foundation::WriteLE32(&b[40], 0xFFFFFFFFu);
    // Permissions: 0x1084 gives read to other, group and owner; 0x14A5 adds execute for each.
    foundation::WriteLE32(&b[44], e.directory ? 0x14A5 : 0x1084);
    foundation::WriteLE16(&b[48], e.links);
    foundation::WriteLE64(&b[56], e.size);
    // Blocks recorded: the size rounded up to 2048, so 5000 bytes give 3.
    foundation::WriteLE64(&b[64], (e.size + kUdfBlockBytes - 1) / kUdfBlockBytes);
    PutItemTime(&b[72], ctx, e.item);
    // The same timestamp serves as access, modification and attribute time.
    std::memcpy(&b[84], &b[72], kUdfTimestampBytes);
    std::memcpy(&b[96], &b[72], kUdfTimestampBytes);
    foundation::WriteLE32(&b[108], 1);
    PutRegid(&b[128], kImplementationId);
    foundation::WriteLE64(&b[160], e.uniqueId);
    foundation::WriteLE32(&b[168], 0);
    foundation::WriteLE32(&b[172], uint32_t(e.descriptors.size()));
    // Descriptors must fit in the one block beside the 176-byte header: at most (2048 - 176) / 8 =
    // 234 short descriptors.
    if (kFileEntryHeaderBytes + e.descriptors.size() > kUdfBlockBytes) return false;
    if (!e.descriptors.empty()) std::memcpy(&b[kFileEntryHeaderBytes], e.descriptors.data(), e.descriptors.size());
    // The tag location counts from the partition start, unlike that of the volume descriptors.
    StampUdfTag(b.data(), kFileEntryHeaderBytes + e.descriptors.size(), udf_tag::kFileEntry,
                sector - plan.partitionStart);
    return out.Put(b.data(), 1);
}

// A file identifier descriptor (4/14.4), tag and CRC made whole before it is
// placed (it may cross a block boundary).
void AppendFid(std::vector<uint8_t>& dir, size_t& pos, uint32_t directoryBlock, uint8_t characteristics,
               const std::string& name, uint32_t targetBlock, uint32_t uniqueId) {
    // fid is built whole so its tag CRC is stamped before it goes into dir, which must already be
    // large enough for it.
    std::vector<uint8_t> fid(FidBytes(name.size()), 0);
    foundation::WriteLE16(&fid[16], 1);
    fid[18] = characteristics;
    fid[19] = uint8_t(name.size());
    // ICB long_ad: one block at targetBlock in partition 0, with the unique ID in its
    // implementation-use bytes at 32.
    foundation::WriteLE32(&fid[20], kUdfBlockBytes);
    foundation::WriteLE32(&fid[24], targetBlock);
    foundation::WriteLE16(&fid[28], 0);
    foundation::WriteLE32(&fid[32], uniqueId);
    foundation::WriteLE16(&fid[36], 0);
    std::memcpy(&fid[kFidHeaderBytes], name.data(), name.size());
    // The tag location is the directory block the descriptor starts in: pos 2100 lies in
    // directoryBlock + 1.
    StampUdfTag(fid.data(), fid.size(), udf_tag::kFileIdentifier, directoryBlock + uint32_t(pos / kUdfBlockBytes));
    std::memcpy(dir.data() + pos, fid.data(), fid.size());
    pos += fid.size();
}

}  // namespace

bool MakeUdfShortDescriptors(uint64_t sizeBytes, uint32_t firstBlock, std::vector<uint8_t>& out) {
    out.clear();
    // Extent count, rounded up; a size of zero gives no descriptors and returns true.
    const uint64_t count = (sizeBytes + kUdfMaxExtentBytes - 1) / kUdfMaxExtentBytes;
    if (count > kUdfMaxShortDescriptors) return false;
    uint64_t block = firstBlock;
    for (uint64_t left = sizeBytes; left > 0;) {
        const uint64_t length = std::min(left, kUdfMaxExtentBytes);
        // A block past 32 bits fails.
        if (block > UINT32_MAX) return false;
        uint8_t d[8];
        // Each short_ad is the length, then the block. Every extent but the last is a full
        // kUdfMaxExtentBytes, and the next one begins length / 2048 blocks further on.
        foundation::WriteLE32(d, uint32_t(length));
        foundation::WriteLE32(d + 4, uint32_t(block));
        out.insert(out.end(), d, d + 8);
        block += length / kUdfBlockBytes;
        left -= length;
    }
    return true;
}

bool UdfWriter::LayoutArea(const ImageContext& ctx, const IsoLayout& layout, UdfPlacement& plan, uint64_t& next,
                           std::u16string& reason) {
    (void)ctx;
    // s is the session start read as an unsigned 32-bit value.
    const uint64_t s = uint64_t(uint32_t(plan.sessionStart));
    plan.areaSector = uint32_t(next);
    // areaSector is where writing begins; the main sequence starts there, or at s + 32 if
    // areaSector is earlier.
    next = std::max(next, s + kSequenceStartOffset);
    plan.mainSequence = uint32_t(next);
    next += kSequenceBlocks;
    plan.reserveSequence = uint32_t(next);
    next += kSequenceBlocks;
    plan.integritySequence = uint32_t(next);
    next += kIntegrityBlocks;
    // Both sequences and the integrity sequence must end by s + 256, where the anchor goes.
    if (next > s + kAnchorOffset) {
        reason = u"The UDF descriptors do not fit before sector 256 of the session.";
        return false;
    }
    next = s + kAnchorOffset;
    plan.anchor = uint32_t(next++);
    // A later session's partition starts at sector 16, so that its files can
    // point at the data of the sessions before it.
    plan.partitionStart = s != 0 ? kAppendedPartitionStart : uint32_t(next);
    plan.fileSetBlock = uint32_t(next - plan.partitionStart);
    // The file set descriptor and its terminator.
    next += 2;

    plan.folderEntry.clear();
    plan.folderBytes.clear();
    plan.fileEntry.clear();
    for (const auto& f : layout.folders) {
        // Each directory starts with the 40-byte parent identifier. Two 11-byte names give 40 + 52
        // + 52 = 144 bytes: one entry sector plus one data block.
        uint64_t bytes = kParentFidBytes;
        for (const image::DirectoryRecord& r : f->records) {
            if (!Listed(r)) continue;
            const std::string name = FidName(r);
            // The identifier length is one byte: 254 characters of eight
            // bits or 127 of sixteen. Names are never cut.
            if (r.item->name.empty() || name.size() > kMaxIdentifierBytes) {
                // An empty name fails too.
                reason = platform::Format(u"The name is too long for UDF: %s", std::u16string(r.item->name));
                return false;
            }
            bytes += FidBytes(name.size());
        }
        // A directory is one extent, so its bytes may not pass kUdfMaxExtentBytes.
        if (bytes > kUdfMaxExtentBytes) {
            reason = u"A folder holds more entries than one UDF directory can.";
            return false;
        }
        // Folder entries get sectors in layout order, each followed by its directory blocks.
        plan.folderEntry.push_back(uint32_t(next));
        plan.folderBytes.push_back(uint32_t(bytes));
        next += 1 + (bytes + kUdfBlockBytes - 1) / kUdfBlockBytes;
    }
    plan.fileCount = 0;
    for (const auto& f : layout.folders) {
        for (uint32_t index : f->isoOrder) {
            const image::DirectoryRecord& r = f->records[index];
            if (r.kind != RecordKind::File) continue;
            // The same extent count that MakeUdfShortDescriptors will need.
            if ((uint64_t(std::max<int64_t>(r.item->size, 0)) + kUdfMaxExtentBytes - 1) / kUdfMaxExtentBytes >
                kUdfMaxShortDescriptors) {
                reason = platform::Format(u"The file is too large for one UDF file entry: %s",
                                          std::u16string(r.item->name));
                return false;
            }
            // An item listed in several folders gets one file entry, at its first listing.
            if (plan.fileEntry.emplace(r.item, uint32_t(next)).second) {
                ++next;
                ++plan.fileCount;
            }
        }
    }
    plan.folderCount = uint32_t(layout.folders.size());
    // The last sector the area uses; areaEnd is the one after it.
    plan.lastFileEntry = uint32_t(next - 1);
    plan.areaEnd = uint32_t(next);
    if (next > UINT32_MAX) {
        reason = u"The image would hold more than 2^32 sectors.";
        return false;
    }
    return true;
}

// Three 2048-byte descriptors in one write: BEA01, NSR02, TEA01, each with structure type 0 and
// version 1. HasRecognitionSequence accepts this NSR02 before TEA01.
bool UdfWriter::WriteRecognition(image::SectorWrite write, void* sink) {
    std::array<uint8_t, 3 * kUdfBlockBytes> b{};
    const char* ids[3] = {"BEA01", "NSR02", "TEA01"};
    for (size_t i = 0; i < 3; ++i) {
        std::memcpy(&b[i * kUdfBlockBytes + 1], ids[i], 5);
        b[i * kUdfBlockBytes + 6] = 1;
    }
    return write(sink, b.data(), 3);
}

bool UdfWriter::WriteArea(const ImageContext& ctx, const IsoLayout& layout, const UdfPlacement& plan,
                          image::DataStartOf dataStart, const void* dataContext, image::SectorWrite write,
                          void* sink, std::vector<image::UdfWrittenDescriptor>& written) {
    // The plan must come from LayoutArea for this same layout, and the closing anchor may not lie
    // before the partition.
    if (plan.folderEntry.size() != layout.folders.size() || plan.closingAnchor < plan.partitionStart) return false;
    VolumeFacts v;
    v.label = VolumeLabel(ctx);
    v.created = CreationTime(ctx);
    v.partitionStart = plan.partitionStart;
    // The partition runs up to the closing anchor, not including it.
    v.partitionBlocks = plan.closingAnchor - plan.partitionStart;
    BlockWriter out(write, sink, plan.areaSector, &written);
    written.clear();
    // Each part is padded with zeros up to its planned sector; a writer already past that sector
    // fails.
    if (!out.PadTo(plan.mainSequence) || !WriteSequence(out, plan, v, plan.mainSequence)) return false;
    if (!out.PadTo(plan.reserveSequence) || !WriteSequence(out, plan, v, plan.reserveSequence)) return false;
    if (!out.PadTo(plan.integritySequence) || !WriteIntegrity(out, plan, v)) return false;
    if (!out.PadTo(plan.anchor) || !WriteAnchor(out, plan, plan.anchor)) return false;

    // File set descriptor (4/14.1) and its terminating descriptor.
    const auto relative = [&](uint32_t sector) { return sector - plan.partitionStart; };
    Block b{};
    PutTime(&b[16], v.created);
    // Interchange level 3 of 3, character set list 1 of 1, and the label as both logical volume
    // and file set identifier. The root ICB long_ad of one block sits at 400, its partition left
    // 0.
    foundation::WriteLE16(&b[28], 3);
    foundation::WriteLE16(&b[30], 3);
    foundation::WriteLE32(&b[32], 1);
    foundation::WriteLE32(&b[36], 1);
    PutCharSpec(&b[48]);
    EncodeUdfDstring(std::span<uint8_t>(&b[112], 128), v.label);
    PutCharSpec(&b[240]);
    EncodeUdfDstring(std::span<uint8_t>(&b[304], 32), v.label);
    foundation::WriteLE32(&b[400], kUdfBlockBytes);
    foundation::WriteLE32(&b[404], relative(plan.folderEntry.front()));
    PutDomain(&b[416]);
    // Tag location fileSetBlock, relative to the partition; after the anchor, the writer stands at
    // partitionStart + fileSetBlock.
    StampUdfTag(b.data(), 512, udf_tag::kFileSet, plan.fileSetBlock);
    if (!out.Put(b.data(), 1)) return false;
    b.fill(0);
    StampUdfTag(b.data(), 512, udf_tag::kTerminating, plan.fileSetBlock + 1);
    // Only the terminator is noted, at its absolute sector.
    Record(out, plan.partitionStart + plan.fileSetBlock + 1, udf_tag::kTerminating, 512);
    if (!out.Put(b.data(), 1)) return false;

    std::unordered_map<const FolderLayout*, size_t> indexOf;
    for (size_t i = 0; i < layout.folders.size(); ++i) indexOf[layout.folders[i].get()] = i;
    // The root's unique ID is 0; other folders use their entry sector.
    auto folderUniqueId = [&](size_t i) { return i == 0 ? 0u : plan.folderEntry[i]; };
    std::vector<uint8_t> dir;
    for (size_t i = 0; i < layout.folders.size(); ++i) {
        const FolderLayout& f = *layout.folders[i];
        const uint32_t entry = plan.folderEntry[i];
        if (out.Position() != entry) return false;
        EntryFacts e;
        e.directory = true;
        e.size = plan.folderBytes[i];
        // The entry's times come from the item of the folder's first record, or the document's
        // root item for a folder without records.
        e.item = f.records.empty() ? &ctx.rootItem : f.records.front().item;
        e.uniqueId = folderUniqueId(i);
        uint32_t links = 1;
        // Link count: 1 plus one per subfolder, capped at 0xFFFF.
        for (const image::DirectoryRecord& r : f.records) links += r.kind == RecordKind::Folder ? 1 : 0;
        e.links = uint16_t(std::min<uint32_t>(links, 0xFFFF));
        // The directory data starts in the sector right after its entry.
        MakeUdfShortDescriptors(e.size, relative(entry + 1), e.descriptors);
        if (!WriteFileEntry(out, ctx, plan, entry, e)) return false;

        const uint64_t blocks = (uint64_t(plan.folderBytes[i]) + kUdfBlockBytes - 1) / kUdfBlockBytes;
        dir.assign(size_t(blocks * kUdfBlockBytes), 0);
        size_t pos = 0;
        // A folder whose parent is not in the layout points its parent identifier at folder 0, the
        // root.
        const size_t parent = indexOf.count(f.parent) ? indexOf[f.parent] : 0;
        // Characteristics 0x0A: a directory and the parent entry.
        AppendFid(dir, pos, relative(entry + 1), 0x0A, {}, relative(plan.folderEntry[parent]),
                  folderUniqueId(parent));
        for (uint32_t index : f.isoOrder) {
            const image::DirectoryRecord& r = f.records[index];
            if (!Listed(r)) continue;
            uint32_t target = 0;
            uint32_t uniqueId = 0;
            if (r.kind == RecordKind::Folder) {
                auto it = layout.byFolder.find(r.subfolder);
                // A subfolder missing from byFolder or from the layout fails the whole area.
                if (it == layout.byFolder.end() || !indexOf.count(it->second)) return false;
                const size_t child = indexOf[it->second];
                target = plan.folderEntry[child];
                uniqueId = folderUniqueId(child);
            } else {
                auto it = plan.fileEntry.find(r.item);
                if (it == plan.fileEntry.end()) return false;
                // A file's identifier points at its entry and carries that sector as its unique
                // ID.
                target = uniqueId = it->second;
            }
            const uint8_t characteristics = r.kind == RecordKind::Folder ? 2 : 0;
            AppendFid(dir, pos, relative(entry + 1), characteristics, FidName(r), relative(target), uniqueId);
        }
        // The identifiers must add up to the bytes LayoutArea counted; names are encoded the same
        // way both times.
        if (pos != plan.folderBytes[i] || !out.Put(dir.data(), uint32_t(blocks))) return false;
    }

    // Files come in the same order LayoutArea gave them sectors, so each entry arrives at the
    // writer's position.
    for (const auto& f : layout.folders) {
        for (uint32_t index : f->isoOrder) {
            const image::DirectoryRecord& r = f->records[index];
            if (r.kind != RecordKind::File) continue;
            auto it = plan.fileEntry.find(r.item);
            // A second listing is skipped because the writer has already moved past its entry.
            if (it == plan.fileEntry.end() || it->second != out.Position()) continue;   // an item listed twice
            EntryFacts e;
            e.item = r.item;
            e.size = uint64_t(std::max<int64_t>(r.item->size, 0));
            e.uniqueId = it->second;
            // An empty file has no descriptors. Other files point at the absolute sector dataStart
            // gives for their data, made partition-relative.
            if (e.size > 0) {
                const uint32_t start = dataStart(dataContext, r.item);
                if (start < plan.partitionStart) {
                    foundation::SetLastErrorText(platform::Format(
                        u"The data of a file lies before the UDF partition: %s", std::u16string(r.item->name)));
                    return false;
                }
                if (!MakeUdfShortDescriptors(e.size, relative(start), e.descriptors)) return false;
            }
            if (!WriteFileEntry(out, ctx, plan, it->second, e)) return false;
        }
    }
    // True only when the area ends exactly where LayoutArea said.
    return out.Position() == plan.areaEnd;
}

// Writes the anchor at plan.closingAnchor, tagged with that absolute sector.
bool UdfWriter::WriteClosingAnchor(const ImageContext&, const UdfPlacement& plan, image::SectorWrite write, void* sink,
                                   std::vector<image::UdfWrittenDescriptor>& written) {
    BlockWriter out(write, sink, plan.closingAnchor, &written);
    return WriteAnchor(out, plan, plan.closingAnchor);
}

void UdfWriter::RetagDescriptor(std::span<const image::UdfWrittenDescriptor> written, int64_t sessionStart,
                                uint32_t block, uint8_t* buffer) {
    UdfRetagDescriptor(written, sessionStart, block, buffer);
}

// Restamps the descriptor noted at sessionStart + block with tag location `block`, over the byte
// count noted. The first match wins; a block that matches none is left as it is.
void UdfRetagDescriptor(std::span<const image::UdfWrittenDescriptor> written, int64_t sessionStart, uint32_t block,
                        uint8_t* buffer) {
    const int64_t start = sessionStart;
    for (const image::UdfWrittenDescriptor& d : written) {
        if (int64_t(d.sector) - start != int64_t(block)) continue;
        // The tag and its CRC cover only the descriptor; the rest of the
        // block is zeros as written.
        StampUdfTag(buffer, d.bytes, d.tagId, block);
        return;
    }
}

// Maps a file's 2048-byte block to an image sector through the reading document.
int64_t UdfWriter::BlockToSector(const ImageContext& ctx, const ImageItem& item, uint64_t block) {
    return UdfBlockToSector(image::ReadingDocument(ctx), item, block);
}

}  // namespace filesystems
