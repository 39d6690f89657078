// Detection over a document: the three rounds (extension row, every row, raw
// scan), the per-code probe and the layouts the raw scan found.

#include "image/detect/format_detect.h"

#include <array>
#include <string>

#include "foundation/file_io.h"
#include "image/detect/format_detect_services.h"
#include "image/sectors/format_table.h"
#include "image/detect/fs_probe.h"
#include "image/document/damage_note.h"
#include "image/document/image_context.h"
#include "image/iso/iso_record_layout.h"
#include "image/iso/volume_descriptor.h"
#include "image/sheets/track_list.h"
#include "platform/format.h"

namespace image {

namespace {

constexpr size_t kHeadBytes = 208;
constexpr int32_t kSectorsBeforeData = 150;   // the pregap of a disc's first track

bool IsTableCode(int32_t code) { return code >= 0 && code < kImageFormatRowCount; }

int OpenContainerImage(ImageContext& ctx, int32_t code, int (*attach)(ImageContext&)) {
    ctx.formatCode = code;
    if (attach(ctx) != 0) {
        ctx.formatCode = format_code::kUnknown;
        return -1;
    }
    // The container reader sets the geometry and probes when sector reads
    // are possible; it keeps the format when a password or a newer version
    // stops it, so the open can say why.
    return 0;
}

// A file named as a UIF image that does not end in the UIF trailer ("bbis",
// the last 64 bytes, which places the block table) and that no reader took
// was cut short: its stored blocks hold pieces of the disc, which the raw
// scan would read as a disc of garbage names.
constexpr uint64_t kUifTrailerBytes = 64;

bool IsUifCutBeforeItsTrailer(ImageContext& ctx) {
    if (GetFormatByExtension(GetFileExtension(ctx.imagePath)) != format_code::kUif) return false;
    const int64_t size = foundation::GetFileSize64(ctx.imageHandle.get());
    if (size <= 0) return false;
    std::array<uint8_t, 4> magic{};
    return uint64_t(size) < kUifTrailerBytes ||
           foundation::ReadFileAtCount(ctx.imageHandle.get(), magic.data(), uint64_t(size) - kUifTrailerBytes,
                                       magic.size()) != int64_t(magic.size()) ||
           magic != std::array<uint8_t, 4>{'b', 'b', 'i', 's'};
}

// A plain ISO 9660 image cut short before its directories: its primary
// descriptor is whole, but its volume and its root directory reach past the
// end of the file, so no layout took it. (A UDF bridge made by genisoimage
// -udf keeps its ISO 9660 directories after the UDF ones: a cut before those
// loses both trees.) The text that tells it; empty for any other file.
std::u16string IsoCutBeforeItsDirectories(ImageContext& ctx) {
    constexpr uint64_t kPrimarySector = 16;
    const int64_t size = foundation::GetFileSize64(ctx.imageHandle.get());
    std::array<uint8_t, kIsoSectorBytes> d{};
    if (size <= 0 || foundation::ReadFileAtCount(ctx.imageHandle.get(), d.data(), kPrimarySector * kIsoSectorBytes,
                                                 d.size()) != int64_t(d.size()))
        return {};
    if (!HasIsoStandardId(d) || d[vd::kType] != uint8_t(VolumeDescriptorType::Primary)) return {};
    const VolumeDescriptorFacts facts = DecodeVolumeDescriptorFacts(d);
    const std::optional<IsoRecordHead> root = DecodeRecordHead(facts.rootRecord);
    if (facts.logicalBlockBytes != kIsoSectorBytes || !root || !root->extentConsistent) return {};
    const uint64_t held = uint64_t(size);
    if (uint64_t(facts.volumeSpaceBlocks) * kIsoSectorBytes <= held || uint64_t(root->extentLba) * kIsoSectorBytes < held)
        return {};
    return platform::Format(u"The image is cut short: its root directory (sector %u) lies past the end of its data "
                            u"(%I64u bytes), so none of its files can be read.",
                            root->extentLba, held);
}

}  // namespace

void UpdateMixedTracksFlag(ImageContext& ctx) {
    if (ctx.trackList) ctx.mixedTracks = HasMixedTracks(ctx.trackList, 0);
}

int OpenDaaImage(ImageContext& ctx) { return OpenContainerImage(ctx, format_code::kDaa, AttachDaaContainer); }
int OpenMzpImage(ImageContext& ctx) { return OpenContainerImage(ctx, format_code::kMzp, AttachMzpContainer); }
int OpenXdiImage(ImageContext& ctx) { return OpenContainerImage(ctx, format_code::kXdi, AttachXdiContainer); }

int SetRawScanLayout(ImageContext& ctx, int32_t code) {
    if (!IsRawScanFormat(code)) return -1;
    const int32_t k = (code - format_code::kRawScanFirst) / 2;
    const int32_t size = ctx.rawScanSectorSizes[k];
    if (size <= 0 || ctx.rawScanDescriptorOffset < 0) return -1;
    ctx.sectorSize = size;
    ctx.userDataOffset = 0;
    int64_t offset = static_cast<int64_t>(ctx.rawScanDescriptorOffset) - 16LL * size;
    if ((code - format_code::kRawScanFirst) % 2 == 1) offset += static_cast<int64_t>(kSectorsBeforeData) * size;
    if (offset < INT32_MIN || offset > INT32_MAX) return -1;
    ctx.dataOffset = static_cast<int32_t>(offset);
    return 0;
}

int ProbeTableLayout(ImageContext& ctx, int32_t code) {
    if (!IsTableCode(code)) {
        if (SetRawScanLayout(ctx, code) != 0) {
            ctx.formatCode = format_code::kUnknown;
            return -1;
        }
    } else {
        const ImageFormatRow* row = GetImageFormatRow(code);
        if (!row || row->sectorSize <= 0) {
            ctx.formatCode = format_code::kUnknown;
            return -1;
        }
        ctx.sectorSize = row->sectorSize;
        ctx.userDataOffset = row->userDataOffset;
        ctx.dataOffset = row->dataOffset;
    }
    if (ProbeFileSystem(ctx, code) != 0) {
        ctx.formatCode = format_code::kUnknown;
        return -1;
    }
    if (!ctx.discSource) {
        const int64_t stored = ctx.imageSize - ctx.dataOffset;
        int64_t sectors = stored > 0 ? stored / ctx.sectorSize : 0;
        // A raw-scan image may end in a last sector cut to its user data.
        if (IsRawScanFormat(code) && stored > 0 && stored % ctx.sectorSize >= 2048) ++sectors;
        ctx.endSector = sectors > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sectors);
    }
    return 0;
}

void TryImageFormat(ImageContext& ctx, int32_t code) {
    if (!ctx.discSource && HasDaaSfxTrailer(ctx)) {
        OpenDaaImage(ctx);
        return;
    }
    switch (code) {
        case format_code::kDaa: OpenDaaImage(ctx); return;
        case format_code::kNrg: OpenNrgImage(ctx); return;
        case format_code::kDmg: OpenDmgImage(ctx); return;
        case format_code::kUif: OpenUifImage(ctx); return;
        case format_code::kIsz: OpenIszImage(ctx); return;
        case format_code::kMzp: OpenMzpImage(ctx); return;
        case format_code::kXdi: OpenXdiImage(ctx); return;
        default: break;
    }
    if (IsTableCode(code) || IsRawScanFormat(code)) ProbeTableLayout(ctx, code);
}

void TryAllImageFormats(ImageContext& ctx, int32_t firstCode) {
    SetProbeStatus(kProbeContinue);
    ctx.formatCode = format_code::kUnknown;
    TryImageFormat(ctx, firstCode);
    for (int32_t code = 0; code < kImageFormatRowCount; ++code) {
        if (ctx.formatCode != format_code::kUnknown || GetProbeStatus() == kProbeStop || ctx.reportRefusal) return;
        if (code == firstCode) continue;
        TryImageFormat(ctx, code);
    }
}

void ScanRawLayout(ImageContext& ctx) {
    platform::FileHandle file = ctx.imageHandle.get();
    const RawScanResult scan = ScanRawBytes([file](uint64_t offset, uint8_t* buffer, size_t bytes) {
        return foundation::ReadFileAtCount(file, buffer, offset, bytes);
    });
    ctx.rawScanSectorSizes = scan.sectorSizes;
    ctx.rawScanDescriptorOffset = scan.descriptorOffset > INT32_MAX ? -1 : static_cast<int32_t>(scan.descriptorOffset);
}

int DetectImageFormat(ImageContext& ctx, int32_t code) {
    if (code == -1) code = GetFormatByExtension(GetFileExtension(ctx.imagePath));

    if (ctx.discSource) {
        if (!ctx.trackList || !TrimToAudioTracks(ctx.trackList, 0)) TryAllImageFormats(ctx, 0);
    } else {
        TryAllImageFormats(ctx, code);
        if (ctx.formatCode == format_code::kUnknown && !ctx.reportRefusal && IsUifCutBeforeItsTrailer(ctx))
            RefuseDamaged(ctx, u"The UIF image is cut short: it does not end in its trailer, which places its block "
                               u"table, so none of its sectors can be read.");
        if (ctx.formatCode == format_code::kUnknown && !ctx.reportRefusal) {
            if (std::u16string cut = IsoCutBeforeItsDirectories(ctx); !cut.empty()) RefuseDamaged(ctx, std::move(cut));
        }
        // A file its own reader refused as damaged is read as nothing else.
        if (ctx.formatCode == format_code::kUnknown && !ctx.reportRefusal) {
            std::array<uint8_t, kHeadBytes> head{};
            const int64_t got = foundation::ReadFileAtCount(ctx.imageHandle.get(), head.data(), 0, head.size());
            const std::span<const uint8_t> bytes(head.data(), got > 0 ? static_cast<size_t>(got) : 0);
            if (IsLeftToOtherOpener(ctx.imagePath, bytes)) return 0;
            ScanRawLayout(ctx);
            if (ctx.rawScanDescriptorOffset >= 0) {
                // The table rows failed above; only the scanned layouts are new.
                SetProbeStatus(kProbeContinue);
                for (int32_t raw = format_code::kRawScanFirst;
                     raw <= format_code::kRawScanLast && ctx.formatCode == format_code::kUnknown; ++raw) {
                    TryImageFormat(ctx, raw);
                    if (GetProbeStatus() == kProbeStop) break;
                }
            }
        }
    }

    if (!ctx.sheetPath.empty()) {
        TrackListPtr list = OpenSheet(ctx.sheetPath);
        FreeTrackList(ctx.trackList);
        ctx.trackList = list.release();
    }

    if (ctx.trackList) {
        TrackList& list = *ctx.trackList;
        if (ctx.discSource) {
            ctx.sectorSize = list.discKind >= 1 && list.discKind <= 15 ? 2352 : 2048;
            if (list.sessionCount == 1 && list.trackCount > 1) ctx.sectorSize = 2352;
        }
        UpdateMixedTracksFlag(ctx);
        if (!ctx.mixedTracks && TrimToAudioTracks(ctx.trackList, 0)) {
            ctx.formatCode = format_code::kAudioCd;
            ctx.ripFlag = 1;
            ctx.dataOffset = 0;
            ctx.sectorSize = 2352;
            ctx.endSector = GetTrackListEndSector(ctx.trackList);
        }
    }
    return DetectVideoCd(ctx);
}

}  // namespace image
