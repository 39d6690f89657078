// A Video CD project: a new document whose track list holds a data track and
// one track per MPEG file the user added. The data track (the ISO file system
// with the control files) is given at least the 300 sectors of the Video CD
// layout and room for every file the user put on the disc; each MPEG track
// follows after a two-second gap, its 2,324-byte packs becoming Mode 2 Form 2
// frames when the disc is written. The control files point at those places.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/file_io.h"
#include "foundation/messages.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/sectors/raw_sectors.h"
#include "image/sheets/track_list.h"
#include "image/vcd/video_cd.h"
#include "platform/file.h"
#include "platform/text.h"

namespace image {
namespace {

using namespace video_cd;

constexpr int32_t kDataTrackMinimum = 300;
constexpr int32_t kTrackPregap = 150;
// The sectors before the first file's data: the system area, descriptors,
// path tables and the fixed control files up to SEARCH.DAT.
constexpr int64_t kFixedDataSectors = 200;
constexpr int32_t kRecordsPerDirectorySector = 16;

int64_t SectorsOf(int64_t bytes) { return (std::max<int64_t>(bytes, 0) + 2047) / 2048; }

// Enough sectors for the data track: every file's data, ISO and Joliet
// directories, and the fixed part. An overestimate only moves the video.
int64_t DataTrackSectors(const ImageFolder* folder) {
    if (folder == nullptr) return 0;
    int64_t sectors = 0, records = 0;
    for (const ImageItem* item = folder->firstItem; item; item = item->next) {
        ++records;
        if (!IsFolderItem(item) && item->sourceMarker <= kVideoCdMarker) sectors += SectorsOf(item->size);
    }
    sectors += 2 * (1 + records / kRecordsPerDirectorySector);
    for (const ImageFolder* sub = folder->firstSubfolder; sub; sub = sub->next) sectors += DataTrackSectors(sub);
    return sectors;
}

bool PackStartAt(platform::FileHandle file, uint64_t offset) {
    uint8_t code[4] = {};
    return platform::FileReadAt(file, offset, code, sizeof code) == int64_t(sizeof code) && code[0] == 0 &&
           code[1] == 0 && code[2] == 1 && code[3] == 0xBA;
}

// The first packs (a few are enough to tell the multiplexer's pack size).
bool PacksFitSectors(platform::FileHandle file, uint64_t size) {
    constexpr uint64_t kChecked = 8;
    for (uint64_t k = 0; k < kChecked && k * kForm2DataSize < size; ++k)
        if (!PackStartAt(file, k * kForm2DataSize)) return false;
    return true;
}

}  // namespace

bool IsVideoCdProject(const ImageContext& ctx) {
    const TrackList* list = ctx.trackList;
    if (ctx.videoCdKind == 0 || list == nullptr || ctx.imagePath.size() > 0) return false;
    return list->trackCount >= 1 && list->tracks[0].mode == track_mode::kMode2Form1 &&
           list->tracks[0].fileName.empty();
}

ImageContext* NewVideoCdDocument(uint8_t kind) {
    if (kind != kKindVcd && kind != kKindSvcd) return nullptr;
    DocumentPtr ctx(NewIsoDocument());
    if (!ctx) return nullptr;
    TrackListPtr list = NewTrackList();
    if (!list) return nullptr;
    list->firstTrackNumber = 1;
    list->selectedTrack = -1;
    list->trackCount = 1;
    list->sessionCount = 1;
    TrackEntry& data = list->tracks[0];
    data.mode = track_mode::kMode2Form1;
    data.sectorSize = int32_t(kRawSectorSize);
    data.length = kDataTrackMinimum;
    ctx->trackList = list.release();
    ctx->videoCdKind = kind;
    ctx->isoNameLimit = kVideoCdIsoNameLimit;
    ctx->jolietNameLimit = kJolietNameLimit;
    BuildVcdFileTree(*ctx);
    return ctx.release();
}

void PlaceVideoCdTracks(ImageContext& ctx) {
    if (!IsVideoCdProject(ctx)) return;
    TrackList& list = *ctx.trackList;
    const int32_t count = std::clamp(list.trackCount, 1, kMaxTracks);
    TrackEntry& data = list.tracks[0];
    data.startSector = 0;
    data.pregap = 0;
    data.length = int32_t(std::clamp<int64_t>(kFixedDataSectors + DataTrackSectors(ctx.rootFolder),
                                              kDataTrackMinimum, INT32_MAX / 2));
    for (int32_t i = 1; i <= count && i < kTrackSlots; ++i) {
        const TrackEntry& previous = list.tracks[size_t(i - 1)];
        TrackEntry& t = list.tracks[size_t(i)];
        t.pregap = i < count ? kTrackPregap : 0;
        const int64_t start = int64_t(previous.startSector) + std::max(previous.length, 0) +
                              std::max(previous.postgap, 0) + std::max(t.pregap, 0);
        t.startSector = int32_t(std::min<int64_t>(start, INT32_MAX));
        if (i < count && t.mpegInfo) {
            // The control files count a track's place from the end of the
            // layout's data track; the stream starts at the track's start.
            t.mpegInfo->startOffset = t.startSector - kTrackGapSectors;
            t.mpegInfo->secondOffset = 0;
            t.mpegInfo->kind = 1;
        }
    }
}

int AddVideoFile(ImageContext& ctx, std::u16string_view path) {
    if (!IsVideoCdProject(ctx) || path.empty()) return -1;
    TrackList& list = *ctx.trackList;
    if (list.trackCount >= kMaxTracks) return -1;
    std::error_code error;
    const std::filesystem::path file(platform::Utf16ToUtf8(path));
    // A FIFO or a device would never end: regular files only.
    if (!std::filesystem::is_regular_file(file, error)) {
        foundation::AppMessageBox(std::u16string(path) + u"\r\n\r\nThe file does not exist or is not a regular file.",
                                  foundation::kMbOk | foundation::kMbIconStop);
        return -1;
    }
    const bool svcd = ctx.videoCdKind == kKindSvcd;
    std::shared_ptr<MpegInfo> info = MpegInfoServices().ProbeMpegFile(path);
    const int format = info ? LookupMpegVideoFormat(info->video[0]) : 0;
    const bool fits = svcd ? (format == 4 || format == 5) : (format >= 1 && format <= 3);
    if (!info || !fits) {
        foundation::AppMessageBox(
            std::u16string(path) + u"\r\n\r\n" +
                (svcd ? u"This file is not an MPEG program stream of 480 x 576 or 480 x 480 pictures, as a Super "
                        u"Video CD holds."
                      : u"This file is not an MPEG program stream of 352 x 288 or 352 x 240 pictures, as a Video CD "
                        u"holds."),
            foundation::kMbOk | foundation::kMbIconStop);
        return -1;
    }
    foundation::UniqueFile handle(platform::FileOpen(path, platform::FileAccess::Read,
                                                     platform::FileDisposition::OpenExisting));
    uint64_t size = 0;
    if (!handle || !platform::FileGetSize(handle.get(), size) || size == 0) {
        foundation::ShowLastError(path);
        return -1;
    }
    // Each sector carries one pack: a stream multiplexed for a Video CD has
    // packs of 2,324 bytes; others would be cut in the middle of their packs.
    if (!PacksFitSectors(handle.get(), size)) {
        foundation::AppMessageBox(std::u16string(path) +
                                      u"\r\n\r\nThe MPEG packs of this file are not 2,324 bytes long, as the "
                                      u"sectors of a Video CD hold them.",
                                  foundation::kMbOk | foundation::kMbIconStop);
        return -1;
    }
    const int64_t sectors = (int64_t(size) + int64_t(kForm2DataSize) - 1) / int64_t(kForm2DataSize);
    if (sectors > INT32_MAX / 4) return -1;

    TrackEntry& t = list.tracks[size_t(list.trackCount)];
    t = TrackEntry{};
    t.mode = track_mode::kMode2Form2;
    t.length = int32_t(sectors);
    t.sectorSize = int32_t(kForm2DataSize);
    t.endOffset = int64_t(size);
    t.sourceSize = int64_t(size);
    t.fileName = std::u16string(path);
    // The track views name a project's track after the file it came from.
    t.displayName = platform::Utf8ToUtf16(file.filename().string());
    t.fileHandle = std::move(handle);
    t.mpegInfo = std::move(info);
    ++list.trackCount;
    BuildVcdFileTree(ctx);
    return 0;
}

}  // namespace image
