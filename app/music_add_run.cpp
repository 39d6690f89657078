/*
 * Runs the add on the worker. For each path it waits out any cancel question and stops on a
 * cancel, a set status or the track limit. It then prepares the track and, under the lock,
 * publishes it with its file's size. The window thread reads the counts under the same lock and
 * drains finished tracks with TakeFinished.
 */
#include "app/music_add_run.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "platform/file.h"

namespace app {

MusicAddRun::MusicAddRun(std::vector<std::u16string> paths, int32_t tracksBefore,
                         std::vector<audio::HeldMusicFile> held)
    : paths_(std::move(paths)), tracksBefore_(tracksBefore), held_(std::move(held)) {}

void MusicAddRun::Run() {
    foundation::ResetOperationStatus();
    int32_t made = 0;
    for (const std::u16string& path : paths_) {
        // The worker holds still while the user is asked whether to cancel.
        gate_.WaitWhileAsking();
        if (gate_.CancelRequested()) {
            foundation::OperationStatus = 1;
            break;
        }
        if (foundation::OperationStatus.load() != foundation::kStatusNone) break;
        // The list already holds tracksBefore_ + made tracks; with 97 before and 2 made, 99 > 98
        // ends the add before a hundredth track.
        if (tracksBefore_ + made > kMaxTracksBeforeAdd) {
            foundation::AppMessageBox(u"An Audio CD can only contain up to 99 tracks. Please select fewer files, "
                                      u"then try adding them again.",
                                      foundation::kMbOk | foundation::kMbIconInformation);
            break;
        }
        std::optional<audio::PreparedTrack> track = audio::PrepareMusicTrack(path, held_, true);
        if (!track) continue;
        struct stat st {};
        const uint64_t bytes =
            fstat(platform::FileDescriptor(track->entry.fileHandle.get()), &st) == 0 ? uint64_t(st.st_size) : 0;
        ++made;
        std::lock_guard<std::mutex> guard(lock_);
        ++counts_.files;
        counts_.bytes += bytes;
        finished_.push_back(std::move(*track));
    }
}

void MusicAddRun::BeginCancelQuestion() { gate_.Begin(); }

void MusicAddRun::EndCancelQuestion(bool cancel) { gate_.End(cancel); }

DiskAddCounts MusicAddRun::PublishedCounts() const {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_;
}

std::vector<audio::PreparedTrack> MusicAddRun::TakeFinished() {
    std::lock_guard<std::mutex> guard(lock_);
    // The vector is left empty, so each track is handed over only once.
    return std::exchange(finished_, {});
}

}  // namespace app
