/*
 * Both saves run in the same order: check that the encoder library loads, get agreement to
 * replace, begin a staged file, encode, then commit or abandon. Results are 1 done or skipped, 0
 * cancelled and -1 failed, and a failure sets the shared operation status before the error is
 * shown. The per-track save hands all encoding to EncodeTrack on the staged descriptor. The
 * one-file save opens one TrackWriter sized to the summed sectors, feeds each chosen track through
 * WriteTrackSectors, and then commits the music file and its CUE sheet as one set.
 */
#include "audio/tracks/save_tracks.h"

#include <algorithm>
#include <vector>

#include "audio/audio_save_services.h"
#include "audio/tracks/music_file_names.h"
#include "audio/tracks/riff_headers.h"
#include "audio/tracks/track_encoding.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/progress_callbacks.h"
#include "foundation/settings.h"
#include "image/document/image_context.h"
#include "image/sheets/cue_writer.h"
#include "image/sheets/track_list.h"
#include "platform/last_error.h"
#include "platform/staged_file.h"

namespace audio {
namespace {

// Language-string id of the "too large" message; its English fallback is given where it is used.
constexpr uint32_t kTextTooLarge = 127;
constexpr int32_t kStatusTooLarge = 7;
// Bytes in one raw audio sector. Size limits are checked in sectors, against the byte limit
// divided by this.
constexpr uint64_t kSectorBytes = 2352;
// Output cap for every format but WAV, which is held to the RIFF data limit instead.
constexpr uint64_t kMaxOutputBytes = uint64_t(1) << 60;
// Sectors handed to WriteTrackSectors per step in the one-file save.
constexpr int32_t kOneFileChunkSectors = 64;
// The naming pattern may put tracks in folders of their own (artist, album).
constexpr platform::StagedFileOptions kMusicFileOptions{.createFolders = true};

// Appends '/' unless the folder already ends in one. back() needs a non-empty folder, and both
// callers check for that first.
std::u16string WithSlash(std::u16string_view folder) {
    std::u16string out(folder);
    if (out.back() != u'/') out += u'/';
    return out;
}

// An encoder library that cannot be used is told before any question is asked.
bool EncoderAvailable(int32_t format) {
    // Formats outside this switch, WAV among them, need no loaded encoder and pass at once. On a
    // load failure the encoder's text becomes the last-error text and the status becomes failed,
    // so the caller's report shows why.
    MusicFormat music;
    switch (format) {
    case kAudioMp3: music = MusicFormat::Mp3; break;
    case kAudioApe: music = MusicFormat::Ape; break;
    case kAudioFlac: music = MusicFormat::Flac; break;
    case kAudioOgg: music = MusicFormat::Ogg; break;
    default: return true;
    }
    EncoderError error;
    if (LoadEncoderLibrary(music, &error)) return true;
    foundation::SetLastErrorText(error.text);
    foundation::OperationStatus.store(foundation::kStatusFailed);
    return false;
}

// Tells a cancel apart from a plain "No" once ConfirmOverwrite has refused: a standing overwrite
// answer of 4 or a cancelled status both count as cancel.
bool Cancelled() {
    return foundation::StandingOverwriteAnswer.load() == 4 ||
           foundation::OperationStatus.load() == foundation::kStatusCancelled;
}

}  // namespace

int SaveTrackAsMusicFile(foundation::ProgressCallbacks* progress, image::ImageContext& ctx, int32_t position,
                         std::u16string_view folder, int32_t format) {
    // An empty folder is a skip (1), not a failure.
    if (folder.empty()) return 1;
    // A data track of a mixed disc is no music: encoding it would give noise.
    const image::TrackList* list = ctx.trackList;
    // The position must lie below both the stored track count and kMaxTracks.
    if (!list || position < 0 || position >= std::min(list->trackCount, image::kMaxTracks) ||
        list->tracks[size_t(position)].mode != image::track_mode::kAudio)
        return 1;
    std::u16string pattern = foundation::GetAudioFileNameFormat();
    if (pattern.size() > kMaxTemplateChars) pattern.resize(kMaxTemplateChars);
    // The template is expanded with this track's details and the slashed folder, and the result is
    // clipped by ClipFileNameComponent.
    const std::u16string name = ClipFileNameComponent(
        ExpandAudioFileName(NameMode::Real, pattern, ctx.trackList, position, WithSlash(folder), format));
    IAudioSaveServices& services = AudioSaveServices();
    // Checked after the name is built, so the extract error can name the file.
    if (!EncoderAvailable(format)) {
        services.ReportExtractError(name);
        return -1;
    }
    // A refusal skips the track with 1 unless the answer or the status shows a cancel, which gives
    // 0.
    if (services.ConfirmOverwrite(name) != 0) return Cancelled() ? 0 : 1;

    platform::StagedFile out;
    if (!out.Begin(name, kMusicFileOptions)) {
        foundation::OperationStatus.store(foundation::kStatusSourceOpenFailed);
        services.ReportExtractError(name);
        return -1;
    }
    TrackRun run = EncodeTrack(progress, ctx, position, out.Fd(), name, format);
    // The temporary is committed only after a successful encode; a failed rename turns success
    // into -1 with the write-failed status.
    if (run.result == 1 && !out.Commit()) {
        foundation::OperationStatus.store(foundation::kStatusWriteFailed);
        run.result = -1;
    }
    // Any result other than 1 drops the temporary, so an existing file at the target stays as it
    // was.
    if (run.result != 1) out.Abandon();
    // run.reported means the encoding path has already shown its error, so it is not reported
    // twice.
    if (run.result == -1 && !run.reported) services.ReportExtractError(name);
    return run.result;
}

// Expanded as for track 0; an empty folder gives a bare name with no leading slash.
std::u16string SingleFileInitialName(const image::ImageContext& ctx, std::u16string_view folder, int32_t format) {
    return ClipFileNameComponent(
        ExpandAudioFileName(NameMode::Real, u"|T", ctx.trackList, 0, folder.empty() ? u"" : WithSlash(folder), format));
}

int SaveTracksToMusicFile(foundation::ProgressCallbacks* progress, image::ImageContext& ctx,
                          std::span<const int32_t> positions, int32_t format, const std::u16string& path) {
    image::TrackList* list = ctx.trackList;
    if (!list) return -1;
    const int32_t count = std::min(list->trackCount, image::kMaxTracks);
    std::vector<int32_t> chosen;
    uint64_t total = 0;
    // Walks the disc in order rather than the order of positions, so the tracks come out in disc
    // order and a position given twice is taken once.
    for (int32_t p = 0; p < count; ++p) {
        // Only audio tracks: a mixed disc's data track would be encoded as noise.
        if (std::find(positions.begin(), positions.end(), p) == positions.end()) continue;
        if (list->tracks[size_t(p)].mode != image::track_mode::kAudio) continue;
        chosen.push_back(p);
        total += uint64_t(TrackSectorCount(ctx, p));
    }
    // No audio sectors: -1 before the status is reset or any question is asked.
    if (total == 0) return -1;

    foundation::ResetOperationStatus();
    const uint64_t limit = format == kAudioWav ? kRiffMaxDataBytes : kMaxOutputBytes - 1;
    // Comparing against limit / 2352 instead of total * 2352 keeps the product from overflowing.
    // With the 2^60 - 1 cap that allows about 4.9 × 10^14 sectors.
    if (total > limit / kSectorBytes) {
        foundation::SetLastErrorText(foundation::GetLangString(
            kTextTooLarge, u"The new image file size is too large. Please remove some files."));
        foundation::OperationStatus.store(kStatusTooLarge);
        foundation::ShowLastError(path);
        return -1;
    }
    if (!EncoderAvailable(format)) {
        foundation::ShowLastError(path);
        return -1;
    }
    // The music file and its sheet are agreed to before any track is read:
    // a "No" to the sheet at the end would throw the whole encoding away.
    const std::u16string replaced[] = {path, image::CueSheetPathOf(path)};
    // A refusal returns -1 before any output is begun.
    if (!AudioSaveServices().AgreeToReplace(replaced)) return -1;
    platform::StagedFile out;
    if (!out.Begin(path, kMusicFileOptions)) {
        foundation::OperationStatus.store(foundation::kStatusSourceOpenFailed);
        foundation::ShowLastError(path);
        return -1;
    }
    if (progress && progress->SetCurrentItem) progress->SetCurrentItem(u"");
    // Progress counts bytes: 10 chosen sectors give a total of 23,520.
    if (progress && progress->SetTotal) progress->SetTotal(int64_t(total * kSectorBytes));

    TrackRun run;
    std::unique_ptr<TrackWriter> writer = OpenTrackWriter(format, out.Fd(), total, TagsOfTrack(list, -1));
    // Without a writer the loop never runs and the failure path below handles the -1.
    if (!writer) run.result = -1;
    // Stops at the first track that does not return 1; run then carries that track's result and
    // its reported flag.
    for (size_t i = 0; run.result == 1 && i < chosen.size(); ++i) {
        run = WriteTrackSectors(ctx, chosen[i], *writer, progress, kOneFileChunkSectors);
    }
    // Finish completes the stream; its failure is a plain -1, reported below.
    if (run.result == 1 && !writer->Finish()) run.result = -1;
    // The writer is released before the sheet is written and the staged pair is committed.
    writer.reset();
    // The sheet names the music file as a WAVE file and lists the chosen
    // tracks; the two take their names together (the CUE writer tells why a
    // sheet could not be written).
    platform::StagedFile sheet;
    // The sheet is written only after every track succeeded. Agreed is passed because the
    // replacement was asked about before encoding; on failure only the music temporary is dropped,
    // and there is no second report.
    if (run.result == 1 &&
        image::WriteFullCueSheet(path, *list, true, chosen, image::SheetOverwrite::Agreed, &sheet) != 0) {
        if (progress && progress->Finish) progress->Finish();
        out.Abandon();
        return -1;
    }
    platform::StagedFile* const pair[] = {&out, &sheet};
    // Both staged files take their final names together; a failure becomes -1 with the
    // write-failed status.
    if (run.result == 1 && !platform::CommitStagedSet(pair)) {
        foundation::OperationStatus.store(foundation::kStatusWriteFailed);
        run.result = -1;
    }
    if (progress && progress->Finish) progress->Finish();
    // Failure and cancel drop both temporaries; the error is shown only for -1 that was not
    // already reported.
    if (run.result != 1) {
        out.Abandon();
        sheet.Abandon();
        if (run.result == -1 && !run.reported) foundation::ShowLastError(path);
        return run.result;
    }
    return 1;
}

}  // namespace audio
