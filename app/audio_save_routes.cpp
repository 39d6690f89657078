/*
 * Connects the audio layer's save hooks and track writers to the extraction code. An adapter
 * passes the overwrite question, the replace question and error reports on to the app's extraction
 * functions. A global track writer saves one track as a music file. InstallAudioSaveRoutes puts
 * these into their slots, along with the Video CD track writer in the item reader table.
 * RemoveAudioSaveRoutes clears them in reverse order.
 */
#include "app/audio_save_routes.h"

#include "app/audio_track_services.h"
#include "app/extract_helpers.h"
#include "app/extract_job.h"
#include "app/save_engine.h"
#include "audio/audio_save_services.h"
#include "audio/tracks/music_file_names.h"
#include "audio/tracks/save_tracks.h"
#include "audio/tracks/video_cd_track.h"
#include "image/document/item_bytes.h"

namespace cmdline {
namespace {

class ExtractionSaveServices final : public audio::IAudioSaveServices {
public:
    int ConfirmOverwrite(std::u16string_view path) override { return app::ConfirmOverwrite(path, nullptr, nullptr); }
    bool AgreeToReplace(std::span<const std::u16string> files) override { return app::AgreeToReplace(files); }
    void ReportExtractError(std::u16string_view path) override { app::ReportExtractError(path); }
};

ExtractionSaveServices& Services() {
    // It is made on first use and lives as long as the program, so the pointer handed to the audio
    // layer stays valid.
    static ExtractionSaveServices services;
    return services;
}

class MusicFileTracks final : public app::IAudioTrackServices {
public:
    int ExtractAudioTrack(image::ImageContext& ctx, int32_t index, uint8_t trackFlag, std::u16string_view folder,
                          foundation::ProgressCallbacks* progress) override {
        // A flag of 0 means WAV; any other flag is used as the format code itself, so flag 3 saves
        // in format 3.
        const int32_t format = trackFlag == 0 ? audio::kAudioWav : int32_t(trackFlag);
        return audio::SaveTrackAsMusicFile(progress, ctx, index, folder, format);
    }
};

MusicFileTracks g_musicFileTracks;

}  // namespace

void InstallAudioSaveRoutes() {
    audio::SetAudioSaveServices(&Services());
    app::SetAudioTrackServices(&g_musicFileTracks);
    // The entry's first member is null, so only the writing side is given for Video CD tracks.
    image::SetItemReader(image::ItemReaderKind::VideoCdTrack, {nullptr, &audio::WriteVideoCdTrackFile});
}

void RemoveAudioSaveRoutes() {
    image::SetItemReader(image::ItemReaderKind::VideoCdTrack, {});
    app::SetAudioTrackServices(nullptr);
    audio::SetAudioSaveServices(nullptr);
}

}  // namespace cmdline
