/*
 * Copies the audio tracks of a raw save into place after the newly built data track, then writes a
 * cue sheet that names them where they landed. AudioTracksFromSource (data track, then audio) and
 * OnlyAudioTracks (audio alone) decide which tracks move. AudioTrackFrameBytes sizes the copy in
 * advance. WriteAudioTrackFrames does the copy and records one INDEX 01 sector per track.
 * WriteMovedTracksCueSheet needs those starts and the same dataEnd to write the sheet.
 */
#include "image/build/mixed_mode_tracks.h"

#include <algorithm>
#include <climits>

#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "image/document/image_context.h"
#include "image/document/save_request.h"
#include "image/document/pause_cancel.h"
#include "image/sectors/sector_io.h"
#include "image/sheets/cue_writer.h"
#include "image/sheets/track_list.h"
#include "platform/file.h"
#include "platform/last_error.h"

namespace image {
namespace {

// Bytes per raw frame: positions are counted in frames and multiplied by this to give file
// offsets.
constexpr int32_t kRawBytes = 2352;
constexpr int32_t kPiece = 64;   // frames per read and write

// Keeps the first status already set, so a cancel or read failure reported earlier is not
// overwritten; returns 0, the failing result of WriteAudioTrackFrames.
int Fail(int32_t status) {
    if (foundation::OperationStatus.load() == foundation::kStatusNone) foundation::OperationStatus = status;
    return 0;
}

}  // namespace

bool AudioTracksFromSource(const ImageContext& ctx) {
    const TrackList* list = ctx.trackList;
    // Video CD projects, discs read directly, multi-session discs and lists at or past kMaxTracks
    // are never copied this way.
    if (ctx.videoCdKind != 0 || ctx.discSource || list == nullptr || list->trackCount < 2 ||
        list->trackCount >= kMaxTracks || list->sessionCount > 1)
        return false;
    if (list->tracks[0].mode == track_mode::kAudio) return false;
    for (int32_t t = 1; t < list->trackCount; ++t) {
        const TrackEntry& track = list->tracks[size_t(t)];
        // An audio track with no frames disqualifies the whole disc, not just that track.
        if (track.mode != track_mode::kAudio || track.length <= 0) return false;
    }
    return true;
}

bool OnlyAudioTracks(const ImageContext& ctx) {
    const TrackList* list = ctx.trackList;
    if (ctx.videoCdKind != 0 || ctx.discSource || list == nullptr || list->trackCount < 1 ||
        list->trackCount >= kMaxTracks || list->sessionCount > 1)
        return false;
    for (int32_t t = 0; t < list->trackCount; ++t) {
        const TrackEntry& track = list->tracks[size_t(t)];
        if (track.mode != track_mode::kAudio || track.length <= 0) return false;
    }
    return true;
}

int64_t AudioTrackFrameBytes(const ImageContext& ctx) {
    const bool audioOnly = OnlyAudioTracks(ctx);
    if (!audioOnly && !AudioTracksFromSource(ctx)) return 0;
    int64_t frames = 0;
    // Negative gaps and lengths count as zero, as in the copy. Example: pregap 150, length 1000,
    // no postgap gives 1150 × 2352 = 2,704,800 bytes.
    for (int32_t t = audioOnly ? 0 : 1; t < ctx.trackList->trackCount; ++t) {
        const TrackEntry& track = ctx.trackList->tracks[size_t(t)];
        frames += std::max(track.pregap, 0) + std::max(track.length, 0) + std::max(track.postgap, 0);
    }
    return frames * kRawBytes;
}

int WriteAudioTrackFrames(const ImageContext& ctx, SaveRequest& req, int64_t dataEnd,
                          foundation::ProgressCallbacks* progress, std::vector<int32_t>& starts) {
    starts.clear();
    const bool audioOnly = OnlyAudioTracks(ctx);
    // Nothing to copy counts as success, with starts left empty.
    if (!audioOnly && !AudioTracksFromSource(ctx)) return 1;
    const TrackList& list = *ctx.trackList;
    // Every entry starts at 0, so the data track's start stays 0.
    starts.assign(size_t(list.trackCount), 0);
    std::vector<uint8_t> frames(size_t(kPiece) * kRawBytes);
    int64_t position = dataEnd;
    for (int32_t t = audioOnly ? 0 : 1; t < list.trackCount; ++t) {
        const TrackEntry& track = list.tracks[size_t(t)];
        const int64_t pregap = std::max(track.pregap, 0);
        const int64_t from = int64_t(track.startSector) - pregap;
        const int64_t to = int64_t(track.startSector) + track.length + std::max(track.postgap, 0);
        // The source range must not begin before frame 0, and each end, source or destination,
        // must fit the int32 frame numbers the sheet stores.
        if (from < 0 || to > INT32_MAX || position + (to - from) > INT32_MAX) return Fail(foundation::kStatusFailed);
        // INDEX 01 comes after the copied pregap. Example: dataEnd 1000 and a track at 5000 with
        // pregap 150 and length 300 give from 4850, to 5300, start 1150; the next track begins at
        // 1450.
        starts[size_t(t)] = int32_t(position + pregap);
        for (int64_t s = from; s < to; s += kPiece) {
            if (WaitIfPaused(progress) == 0) return Fail(foundation::kStatusCancelled);
            const int32_t n = int32_t(std::min<int64_t>(kPiece, to - s));
            if (ReadRawSectors(ReadingDocument(ctx), int32_t(s), frames.data(), n) != n)
                return Fail(foundation::kStatusSourceReadFailed);
            const size_t bytes = size_t(n) * kRawBytes;
            // The frame's place in the output: the track's destination plus its distance from the
            // track's first source frame.
            const int64_t at = (position + (s - from)) * kRawBytes;
            if (platform::FileWriteAt(req.outputHandle.get(), uint64_t(at), frames.data(), bytes) != int64_t(bytes))
                return Fail(foundation::kStatusWriteFailed);
            // Writes are positional, so the count is the highest end reached rather than a running
            // sum.
            req.bytesWritten = std::max<int64_t>(req.bytesWritten, at + int64_t(bytes));
            if (progress && progress->AddDone) progress->AddDone(int64_t(bytes));
        }
        position += to - from;
    }
    return 1;
}

int WriteMovedTracksCueSheet(const std::u16string& imagePath, const ImageContext& ctx, int64_t dataEnd,
                             const std::vector<int32_t>& starts, SheetOverwrite overwrite,
                             platform::StagedFile* stageInto) {
    TrackListPtr list = CopyTrackList(ctx.trackList);
    // starts must come from WriteAudioTrackFrames for this same list: one entry per track, and a
    // dataEnd that fits an int32 frame count.
    if (!list || starts.size() != size_t(list->trackCount) || dataEnd > INT32_MAX) {
        platform::SetLastError(platform::kErrorInvalidParameter);
        foundation::ShowLastError(imagePath);
        return -1;
    }
    const bool audioOnly = OnlyAudioTracks(ctx);
    if (!audioOnly) {
        // The data track as built: from the start of the file, no gap before it.
        TrackEntry& data = list->tracks[0];
        data.startSector = 0;
        data.pregap = 0;
        data.postgap = 0;
        data.length = int32_t(dataEnd);
    }
    for (int32_t t = audioOnly ? 0 : 1; t < list->trackCount; ++t)
        list->tracks[size_t(t)].startSector = starts[size_t(t)];
    SetWrittenRawModes(*list, ctx);
    return WriteFullCueSheet(imagePath, *list, false, {}, overwrite, stageInto);
}

}  // namespace image
