#pragma once
// One add of music files as new tracks of an audio CD document, run on a
// worker under the adding dialog. The worker never touches the document's
// track list (the track views read it meanwhile): each file is probed and its
// tags read into a track made off to the side, and the window thread takes
// the finished tracks and puts them into the list. A cancel stops before the
// next file; the tracks finished before it stay, as with disk files.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/add_run.h"
#include "audio/tracks/track_model.h"

namespace app {

class MusicAddRun final : public IAddRun {
public:
    static constexpr int32_t kMaxTracksBeforeAdd = 98;

    // Made on the window thread: tracksBefore and held come from the list as
    // it is when the add starts (audio::HeldMusicFiles).
    MusicAddRun(std::vector<std::u16string> paths, int32_t tracksBefore, std::vector<audio::HeldMusicFile> held);

    // Each file in turn, until the files end, the list would pass 99 tracks
    // (said once), the user cancels or a question's Cancel stops the add.
    void Run() override;
    void BeginCancelQuestion() override;
    void EndCancelQuestion(bool cancel) override;
    bool CancelRequested() const override { return gate_.CancelRequested(); }
    // Files counts the tracks made, bytes their files' sizes.
    DiskAddCounts PublishedCounts() const override;
    DiskAddCounts FinalCounts() const override { return PublishedCounts(); }

    // The window thread's side: the tracks finished since the last call, in
    // the order of the files.
    std::vector<audio::PreparedTrack> TakeFinished();

private:
    std::vector<std::u16string> paths_;
    int32_t tracksBefore_;
    std::vector<audio::HeldMusicFile> held_;   // worker only once it runs

    CancelQuestionGate gate_;
    mutable std::mutex lock_;
    DiskAddCounts counts_;
    std::vector<audio::PreparedTrack> finished_;
};

}  // namespace app
