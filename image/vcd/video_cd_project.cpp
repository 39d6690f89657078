// A Video CD project: a new document whose track list holds a data track and
// one track per MPEG file the user added. The data track (the ISO file system
// with the control files) is given at least the 300 sectors of the Video CD
// layout and room for every file the user put on the disc; each MPEG track
// follows after a two-second gap, its 2,324-byte packs becoming Mode 2 Form 2
// frames when the disc is written. The control files point at those places.

#include <algorithm>
#include <array>
#include <cstdio>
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
#include "platform/format.h"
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

bool ZeroSlotAt(platform::FileHandle file, uint64_t offset, uint64_t size) {
    std::array<uint8_t, kForm2DataSize> slot{};
    const uint64_t bytes = std::min<uint64_t>(kForm2DataSize, size - offset);
    return platform::FileReadAt(file, offset, slot.data(), bytes) == int64_t(bytes) &&
           std::all_of(slot.begin(), slot.begin() + ptrdiff_t(bytes), [](uint8_t b) { return b == 0; });
}

// The first sectors' worth of the stream (enough to tell the multiplexer's
// pack size): each begins with a pack, or is one of the empty all-zero
// sectors a Video CD multiplexer puts where a stream has nothing to carry
// (a stream without audio has many of them among its first packs).
bool PacksFitSectors(platform::FileHandle file, uint64_t size) {
    constexpr uint64_t kChecked = 64;
    if (!PackStartAt(file, 0)) return false;
    for (uint64_t k = 1; k < kChecked && k * kForm2DataSize < size; ++k)
        if (!PackStartAt(file, k * kForm2DataSize) && !ZeroSlotAt(file, k * kForm2DataSize, size)) return false;
    return true;
}

// 25, 29.97, 23.976: a rate as people write it.
std::string FrameRateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", rate);
    std::string shown(text);
    while (!shown.empty() && shown.back() == '0') shown.pop_back();
    if (!shown.empty() && shown.back() == '.') shown.pop_back();
    return shown;
}

// Why a probed stream is no Video CD or Super Video CD track, empty when it
// is one.
std::u16string StreamRefusal(const MpegInfo* info, bool svcd) {
    const std::u16string holds =
        svcd ? u"a Super Video CD holds MPEG program streams of 480 x 576 pictures at 25 frames a second or 480 x 480 "
               u"at 29.97."
             : u"a Video CD holds MPEG program streams of 352 x 288 pictures at 25 frames a second, or 352 x 240 at "
               u"29.97 or 23.976.";
    if (info == nullptr) return u"This file is not an MPEG program stream; " + holds;
    const MpegVideoStream& video = info->video[0];
    if (!video.present) return u"This MPEG program stream holds no video; " + holds;
    const int format = LookupMpegVideoFormat(video);
    if (svcd ? (format == 4 || format == 5) : (format >= 1 && format <= 3)) return {};
    return platform::Format(u"This stream's pictures are %d x %d at %s frames a second; %s", video.horizontalSize,
                            video.verticalSize, platform::Utf8ToUtf16(FrameRateText(video.frameRate)), holds);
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
    if (const std::u16string why = StreamRefusal(info.get(), svcd); !why.empty()) {
        foundation::AppMessageBox(std::u16string(path) + u"\r\n\r\n" + why, foundation::kMbOk | foundation::kMbIconStop);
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
                                      u"sectors of a Video CD hold them (a stream made for a Video CD, such as "
                                      u"by ffmpeg's -target pal-vcd, has them).",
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
