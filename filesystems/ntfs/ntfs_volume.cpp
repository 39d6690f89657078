/*
 * Mounts an NTFS volume: it reads and checks the boot sector geometry, loads the whole master file
 * table into memory, takes the volume label and builds the item tree. The table is bootstrapped
 * from record 0. Its data runs locate the rest of the table, and they are gathered from extension
 * records too when its attribute list calls for it; those extension records are read through the
 * runs known so far. Once loaded, each record carrying the FILE signature has its update sequence
 * applied in place in volume.mftTable. ctx.ntfsState must hold the volume before the table is
 * loaded, because the helpers take their geometry from it.
 */
#include "filesystems/ntfs/ntfs_volume.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <new>

#include "filesystems/disk/disk_image.h"
#include "filesystems/ntfs/ntfs_data.h"
#include "filesystems/ntfs/ntfs_file.h"
#include "filesystems/ntfs/ntfs_layout.h"
#include "filesystems/ntfs/ntfs_state.h"
#include "filesystems/ntfs/ntfs_tree.h"
#include "foundation/byte_cursor.h"
#include "foundation/messages.h"
#include "image/document/damage_note.h"
#include "platform/format.h"

namespace filesystems {
namespace {

namespace boot = ntfs_layout::boot;

// Bounds on the geometry: clusters up to 2 MiB, records from 512 bytes to 64 KiB. A boot sector
// outside them is taken as not NTFS.
constexpr uint32_t kMaxClusterBytes = 2u << 20;
constexpr uint32_t kMinRecordBytes = 512;
constexpr uint32_t kMaxRecordBytes = 64 * 1024;

// Zero is not a power of two, so a zero size fails the same test.
bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The geometry from the boot sector; false when it is no NTFS boot sector or
// a value is out of the ranges NTFS uses. mftCluster is checked by the caller.
bool ReadBootSector(image::ImageContext& ctx, image::NtfsState& volume, uint64_t& mftCluster) {
    std::array<uint8_t, kDiskSectorBytes> sector{};
    if (ReadDiskSectors(ctx, ctx.partitionStart, sector.data(), 1) != 1) return false;
    foundation::ByteCursor b(sector.data(), sector.size());
    static constexpr uint8_t kOem[] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    if (!std::equal(std::begin(kOem), std::end(kOem), sector.begin() + boot::kOemId)) return false;
    const uint32_t sectorBytes = b.Le16(boot::kBytesPerSector);
    if (sectorBytes < 512 || sectorBytes > 4096 || !IsPowerOfTwo(sectorBytes)) return false;
    const uint8_t perCluster = b.U8(boot::kSectorsPerCluster);
    uint64_t clusterSectors = 0;
    // From 0xF4 upward the shift is 256 minus the byte, so 0xF4 gives 1 << 12 = 4096 sectors,
    // which is 2 MiB with 512-byte sectors, the largest cluster allowed. Below that only powers of
    // two up to 0x80 pass; 0 and 0x81 to 0xF3 fail.
    if (perCluster >= 0xF4) {
        // Large clusters: the byte is a negative power of two.
        clusterSectors = uint64_t{1} << (256 - perCluster);
    } else if (perCluster <= 0x80 && IsPowerOfTwo(perCluster)) {
        clusterSectors = perCluster;
    } else {
        return false;
    }
    const uint64_t clusterBytes = clusterSectors * sectorBytes;
    if (clusterBytes > kMaxClusterBytes) return false;
    // The byte is signed. Positive counts clusters (1 with 4096-byte clusters gives 4096 bytes);
    // -n means 2^n bytes, so 0xF6 (-10) gives 1024. Zero or below -16 leaves recordBytes 0, which
    // the range check rejects.
    const int8_t perRecord = static_cast<int8_t>(b.U8(boot::kClustersPerRecord));
    uint64_t recordBytes = 0;
    if (perRecord > 0) {
        recordBytes = uint64_t(perRecord) * clusterBytes;
    } else if (perRecord < 0 && perRecord >= -16) {
        recordBytes = uint64_t{1} << -perRecord;
    }
    if (recordBytes < kMinRecordBytes || recordBytes > kMaxRecordBytes || !IsPowerOfTwo(recordBytes)) return false;
    const uint64_t totalSectors = b.Le64(boot::kTotalSectors);
    // Refuses a sector count whose byte size would overflow 64 bits.
    if (totalSectors == 0 || totalSectors > UINT64_MAX / sectorBytes) return false;
    uint64_t volumeBytes = totalSectors * sectorBytes;
    // A smaller partition cuts the volume. volumeClusters is then derived from the cut size,
    // rounded down: 10,000,000 bytes with 4096-byte clusters gives 2441.
    if (ctx.partitionSectors > 0) volumeBytes = std::min(volumeBytes, uint64_t(ctx.partitionSectors) * kDiskSectorBytes);
    volume.clusterBytes = static_cast<uint32_t>(clusterBytes);
    volume.recordBytes = static_cast<uint32_t>(recordBytes);
    volume.partitionOffset = uint64_t(ctx.partitionStart) * kDiskSectorBytes;
    volume.volumeBytes = volumeBytes;
    volume.volumeClusters = volumeBytes / clusterBytes;
    // Returned unchecked; MountNtfs compares it with volumeClusters.
    mftCluster = b.Le64(boot::kMftCluster);
    return true;
}

bool IsMftName(const NtfsFileFacts& facts) {
    static constexpr uint8_t kName[] = {'$', 0, 'M', 0, 'F', 0, 'T', 0};
    // The name is UTF-16LE bytes and both ranges are compared whole, so a longer name that only
    // begins with $MFT does not match.
    return facts.haveName && std::equal(facts.name.begin(), facts.name.end(), std::begin(kName), std::end(kName));
}

// Reads bytes of the $MFT's data at offset through the runs known so far.
bool ReadThroughRuns(image::ImageContext& ctx, const std::vector<NtfsRun>& runs, uint64_t offset, uint8_t* out,
                     uint64_t bytes) {
    const uint32_t cb = ctx.ntfsState->clusterBytes;
    NtfsRunCursor cursor(runs);
    // Works one cluster piece at a time. With 4096-byte clusters, offset 5000 and 1024 bytes, vcn
    // is 1, within is 904, and one 1024-byte read is made at the run's lcn plus (1 - run->vcn)
    // clusters. A vcn no run covers, or a sparse hole, fails.
    for (uint64_t done = 0; done < bytes;) {
        const uint64_t vcn = (offset + done) / cb;
        const uint64_t within = (offset + done) % cb;
        const NtfsRun* run = cursor.Find(vcn);
        if (!run || run->lcn == kNtfsHole) return false;
        const uint64_t n = std::min<uint64_t>(cb - within, bytes - done);
        const uint64_t lcn = static_cast<uint64_t>(run->lcn) + (vcn - run->vcn);
        if (ReadNtfsBytes(ctx, lcn * cb + within, out + done, n) != n) return false;
        done += n;
    }
    return true;
}

// Record 0 and, when the $MFT is so fragmented that its run list goes on in
// extension records, those records: read from the disk through the runs known
// so far, since the table they belong to is what is being loaded.
bool GatherMftData(image::ImageContext& ctx, uint64_t mftCluster, std::deque<std::vector<uint8_t>>& records,
                   NtfsFileFacts& facts) {
    image::NtfsState& volume = *ctx.ntfsState.get();
    // A deque keeps earlier records in place as more are appended, so views into them stay valid.
    std::vector<uint8_t>& first = records.emplace_back(volume.recordBytes);
    if (ReadNtfsBytes(ctx, mftCluster * volume.clusterBytes, first.data(), first.size()) != first.size()) return false;
    // Fixed up like every other record (a copy of its own, before anything
    // is taken from it).
    if (!ApplyNtfsFixup(first)) return false;
    // Record 0 must be in use and named $MFT, or the table location is refused.
    if (!ParseNtfsRecord(first, NtfsRecordRole::kBase, facts) || !facts.inUse || !IsMftName(facts)) return false;
    // Without an attribute list, all of the table's runs are in record 0.
    if (!facts.haveList) return true;

    std::vector<uint8_t> listBytes;
    std::span<const uint8_t> listValue = facts.list.value;
    if (!facts.list.resident) {
        NtfsDataLayout layout;
        // A non-resident list has its size checked against the limit before it is read whole into
        // listBytes.
        if (facts.list.dataBytes > kMaxNtfsAttributeListBytes ||
            !MakeNtfsDataLayout({facts.list}, volume.volumeClusters, layout)) {
            return false;
        }
        if (ReadNtfsAttribute(ctx, layout, [&](std::span<const uint8_t> b) {
                listBytes.insert(listBytes.end(), b.begin(), b.end());
                return 1;
            }) != 1) {
            return false;
        }
        listValue = listBytes;
    }
    std::vector<NtfsListEntry> entries;
    if (!DecodeNtfsAttributeList(listValue, entries)) return false;
    // Stable sort by lowest VCN, so extension runs are appended in VCN order and entries with
    // equal VCNs keep their list order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const NtfsListEntry& a, const NtfsListEntry& b) { return a.lowestVcn < b.lowestVcn; });
    // seen starts with record 0, which is already parsed, and skips any record the list names
    // twice, so each extension is read once.
    std::vector<uint64_t> seen{ntfs_layout::kMftRecord};
    for (const NtfsListEntry& e : entries) {
        if (e.type != ntfs_layout::attr::kData || e.named) continue;
        if (std::find(seen.begin(), seen.end(), e.record) != seen.end()) continue;
        seen.push_back(e.record);
        std::vector<NtfsRun> runs;
        // Rebuilt each pass from the runs gathered so far, so an extension lying in a part of the
        // table described by an earlier extension can be reached.
        if (!BuildNtfsRunList(facts.data, volume.volumeClusters, runs)) return false;
        if (e.record > UINT64_MAX / volume.recordBytes) return false;
        std::vector<uint8_t>& r = records.emplace_back(volume.recordBytes);
        if (!ReadThroughRuns(ctx, runs, e.record * volume.recordBytes, r.data(), r.size())) return false;
        if (!ApplyNtfsFixup(r)) return false;
        foundation::ByteCursor c(r);
        // The extension's base reference, masked to its record number, must name the $MFT record.
        if ((c.Le64(ntfs_layout::record::kBaseRecord) & ntfs_layout::kRecordNumberMask) != ntfs_layout::kMftRecord) {
            return false;
        }
        NtfsFileFacts more;
        if (!ParseNtfsRecord(r, NtfsRecordRole::kExtension, more)) return false;
        facts.data.insert(facts.data.end(), more.data.begin(), more.data.end());
    }
    return true;
}

bool LoadMft(image::ImageContext& ctx, uint64_t mftCluster) {
    image::NtfsState& volume = *ctx.ntfsState.get();
    std::deque<std::vector<uint8_t>> records;
    NtfsFileFacts facts;
    if (!GatherMftData(ctx, mftCluster, records, facts)) return false;
    NtfsDataLayout layout;
    if (!MakeNtfsDataLayout(facts.data, volume.volumeClusters, layout) || layout.resident) return false;
    // The table cannot be larger than the volume it describes; it is read
    // piece by piece, so a size the runs do not back costs no memory.
    if (layout.dataBytes > volume.volumeBytes || layout.dataBytes < volume.recordBytes) return false;
    // Trailing bytes short of a record are dropped: 10,000 data bytes with 1024-byte records gives
    // 9 records and a 9216-byte table.
    const uint64_t recordCount = layout.dataBytes / volume.recordBytes;
    const uint64_t tableBytes = recordCount * volume.recordBytes;
    try {
        // The reservation is capped at 64 MiB; beyond that the vector grows only as bytes actually
        // arrive.
        volume.mftTable.reserve(std::min<uint64_t>(tableBytes, 64u << 20));
        const int read = ReadNtfsAttribute(ctx, layout, [&](std::span<const uint8_t> b) {
            // room trims the last piece so the table stops at tableBytes.
            const uint64_t room = tableBytes - volume.mftTable.size();
            volume.mftTable.insert(volume.mftTable.end(), b.begin(), b.begin() + std::min<uint64_t>(room, b.size()));
            return 1;
        });
        // Runs that back fewer bytes than the data size claims leave the table short and fail the
        // load.
        if (read != 1 || volume.mftTable.size() != tableBytes) return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set only once the whole table is in memory.
    volume.recordCount = recordCount;
    for (uint64_t n = 0; n < recordCount; ++n) {
        std::span<uint8_t> r(volume.mftTable.data() + n * volume.recordBytes, volume.recordBytes);
        if (foundation::ByteCursor(r).Le32(0) != 0x454C4946u) continue;   // "FILE"
        // A record whose update sequence does not check out gets BAAD written over its signature,
        // so it no longer reads as a FILE record. Records without the signature are left as read.
        if (!ApplyNtfsFixup(r)) std::copy_n("BAAD", 4, r.begin());
    }
    return true;
}

void TakeVolumeLabel(image::ImageContext& ctx) {
    NtfsFileFacts facts;
    std::vector<uint8_t> scratch;
    if (!ReadNtfsFile(ctx, ntfs_layout::kVolumeRecord, facts, scratch)) return;
    std::u16string label;
    // Bytes are joined as little-endian UTF-16 units and cut to kMaxChars; an odd trailing byte is
    // dropped. If the $Volume record cannot be read, the label is left as it was.
    const size_t units = std::min(facts.volumeName.size() / 2, image::volume_text::kMaxChars);
    for (size_t i = 0; i < units; ++i) {
        label.push_back(static_cast<char16_t>(facts.volumeName[2 * i] | (facts.volumeName[2 * i + 1] << 8)));
    }
    ctx.volumeTexts[image::volume_text::kVolumeLabel] = label;
}

}  // namespace

// The deleter handed to ntfsState.Attach, matching the new done by make_unique.
void FreeNtfsVolume(image::NtfsState* state) { delete state; }

int MountNtfs(image::ImageContext& ctx) {
    // The unique_ptr owns the state until it is attached, so each early return frees it.
    auto state = std::make_unique<image::NtfsState>();
    uint64_t mftCluster = 0;
    if (!ReadBootSector(ctx, *state, mftCluster)) return 0;
    // Past the boot sector the volume is NTFS: a table or root that cannot be
    // read is damage the user is told of, never an empty volume.
    if (mftCluster >= state->volumeClusters) {
        image::NoteDamage(ctx, platform::Format(u"The NTFS boot sector places the master file table at cluster "
                                                u"%I64u, past the end of the volume (%I64u clusters): no file "
                                                u"can be read.",
                                                mftCluster, state->volumeClusters));
        return 0;
    }
    // Attached before LoadMft because the table readers take clusterBytes and recordBytes from
    // ctx.ntfsState.
    ctx.ntfsState.Attach(state.release(), FreeNtfsVolume);
    if (!LoadMft(ctx, mftCluster)) {
        ctx.ntfsState.Reset();
        image::NoteDamage(ctx, platform::Format(u"The NTFS master file table at cluster %I64u cannot be read: "
                                                u"no file can be read.",
                                                mftCluster));
        return 0;
    }
    TakeVolumeLabel(ctx);
    ctx.ownsTree = 1;
    // If the tree cannot be built, the label taken above is cleared and the state dropped. The
    // directory-error warning is raised instead of a damage note.
    if (!BuildNtfsTree(ctx)) {
        ctx.volumeTexts[image::volume_text::kVolumeLabel].clear();
        ctx.ntfsState.Reset();
        ctx.warningBits |= foundation::image_warning::kDirectoryError;
        return 0;
    }
    return 1;
}

}  // namespace filesystems
