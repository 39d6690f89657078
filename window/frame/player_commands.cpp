/*
 * Answers the Player command group with a QObject owned by the frame: Run, Enabled and Checked
 * serve the registered ids until the destructor unregisters them. Play builds a PlaybackRequest
 * from the current document, the status flags and up to 99 chosen tracks, and keeps the started
 * audio::AudioPlayer in player_. Its track-change and end callbacks run on the output thread and
 * are queued back to this object, which ignores notices from any player it no longer holds. The
 * document's playing mark follows the player and returns to -1 whenever playback stops, and each
 * change asks the frame to recompute command states. Moving tracks stops the player first because
 * it reads the same track list.
 */
#include "window/frame/player_commands.h"

#include <QMetaObject>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTreeView>

#include <algorithm>

#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/pane_layout.h"
#include "window/panes/player_bar.h"
#include "window/panes/track_list_model.h"
#include "app/document_edits.h"
#include "audio/tracks/track_model.h"
#include "audio/player/audio_player.h"
#include "audio/player/mixer_volume.h"
#include "audio/player/audio_sink.h"
#include "foundation/messages.h"
#include "foundation/settings.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "image/vcd/video_cd.h"

namespace window {
namespace {

// The player takes at most this many chosen tracks.
constexpr size_t kMaxPlayPositions = 99;
constexpr const char16_t* kNoSoundDevice = u"The tracks cannot be played: no sound device could be opened.";
constexpr const char16_t* kCannotPlay = u"The tracks cannot be played: a track could not be read.";

bool HasAudioTracks(const image::ImageContext* doc) {
    if (doc == nullptr || doc->trackList == nullptr) return false;
    const image::TrackList& list = *doc->trackList;
    // The count is clamped to 0..kMaxTracks so a bad count cannot index past the tracks array; a
    // negative count runs no loop.
    const int32_t count = std::clamp(list.trackCount, 0, image::kMaxTracks);
    for (int32_t t = 0; t < count; ++t)
        if (list.tracks[size_t(t)].mode == image::track_mode::kAudio) return true;
    return false;
}

// The track list's mark, redrawn in the frame's track list when it moved.
void SetPlayingMark(QObject* frame, int32_t track) {
    if (!image::g_CurrentDocument || !image::g_CurrentDocument->trackList) return;
    int32_t& mark = image::g_CurrentDocument->trackList->playingTrack;
    // An unchanged mark skips the model refresh.
    if (mark == track) return;
    mark = track;
    // The model is refreshed only when it shows this document; the track view may be showing
    // another one.
    if (FramePanes* panes = PanesOf(frame))
        if (panes->TracksModel()->Document() == image::g_CurrentDocument) panes->TracksModel()->RefreshPlayingMark();
}

// The chosen tracks when they may move that way: a writable document, and
// none of them already at the end it moves towards.
std::vector<int> MovableTracks(QObject* frame, bool up) {
    const image::ImageContext* doc = image::g_CurrentDocument;
    FramePanes* panes = PanesOf(frame);
    if (!doc || doc->readOnly || !doc->trackList || !panes) return {};
    std::vector<int> chosen = panes->SelectedTracks();
    // Capped like the play list: only the first 99 chosen tracks are moved.
    if (chosen.size() > kMaxPlayPositions) chosen.resize(kMaxPlayPositions);
    const int last = std::clamp(doc->trackList->trackCount, 0, image::kMaxTracks) - 1;
    // Example with 5 tracks (last is 4): chosen {2,4} may move up but not down, since the back is
    // already at 4; chosen {0,3} may not move up.
    if (chosen.empty() || (up && chosen.front() <= 0) || (!up && chosen.back() >= last)) return {};
    return chosen;
}

// After a failed start: whether the sound device itself cannot be opened (a
// track that cannot be read is the other cause).
bool SoundDeviceMissing() {
    // A fresh sink for the environment's choice is opened only as a test and is destroyed on
    // return.
    std::unique_ptr<audio::AudioSink> sink = audio::MakeAudioSink(audio::SinkChoiceFromEnvironment());
    return !sink || !sink->Open();
}

}  // namespace

PlayerCommands::PlayerCommands(QObject* parent) : QObject(parent) {
    // The handler captures this, so it must stay registered only for this object's lifetime; the
    // destructor removes it.
    RegisterCommands(
        this,
        [](uint32_t id) {
            return id == kCmdPlay || id == kCmdStop || id == kCmdPrevious || id == kCmdNext || id == kCmdTrackUp ||
                   id == kCmdTrackDown || id == kCmdPlayAll || id == kCmdPlaySelection || id == kCmdRepeat ||
                   id == kCmdRandom || id == kCmdVolumeUp || id == kCmdVolumeDown;
        },
        {[this](uint32_t id) { Run(id); }, [this](uint32_t id) { return Enabled(id); },
         [this](uint32_t id) { return Checked(id); }});
}

PlayerCommands::~PlayerCommands() {
    // Unregistering first means no command reaches the object while the player is being stopped.
    UnregisterCommands(this);
    StopPlayer();
}

void PlayerCommands::StopPlayer() {
    // player_ is emptied before the stop, so a queued OnTrackChanged or OnEnded for this player no
    // longer matches and is ignored.
    std::shared_ptr<audio::AudioPlayer> player = std::move(player_);
    if (!player) return;
    // Returns only once the player has let go of the document.
    audio::StopPlaybackAndWait(player);
    SetPlayingMark(parent(), -1);
    StatesChanged();
}

void PlayerCommands::StatesChanged() {
    // Previous, Next and Stop follow the player, not only the user's clicks.
    if (auto* frame = qobject_cast<CMainFrame*>(parent())) frame->UpdateCommandStates();
}

std::vector<int> PlayerCommands::ChosenTracks() const {
    FramePanes* panes = PanesOf(parent());
    return panes ? panes->SelectedTracks() : std::vector<int>();
}

void PlayerCommands::Play(PlayScope scope) {
    // Any running player is stopped first, so at most one player exists.
    StopPlayer();
    SetPlayingMark(parent(), -1);
    audio::PlaybackRequest request;
    request.document = image::g_CurrentDocument;
    request.status = foundation::GetStatusFlags();
    // Play: the chosen tracks in list order, all when none is chosen; Play
    // All: every audio track; Play Selection: the chosen ones only.
    if (scope != PlayScope::All) {
        const std::vector<int> chosen = ChosenTracks();
        // Play Selection with nothing chosen ends here, after the old player was already stopped.
        if (chosen.empty() && scope == PlayScope::Selection) return;
        request.positions.assign(chosen.begin(), chosen.end());
        // For example, 120 chosen rows play only the first 99.
        if (request.positions.size() > kMaxPlayPositions) request.positions.resize(kMaxPlayPositions);
    }
    // The notices arrive on the output thread; the window thread acts on them.
    QPointer<PlayerCommands> self(this);
    request.onTrackChange = [self](audio::AudioPlayer& p) {
        // Only the address travels to the window thread, where it is compared with player_ and not
        // dereferenced.
        const audio::AudioPlayer* player = &p;
        // The queued lambda checks self again, because the object may have been destroyed before
        // the window thread runs it.
        QMetaObject::invokeMethod(self.data(), [self, player] { if (self) self->OnTrackChanged(player); },
                                  Qt::QueuedConnection);
    };
    auto ended = [self](audio::AudioPlayer& p) {
        const audio::AudioPlayer* player = &p;
        QMetaObject::invokeMethod(self.data(), [self, player] { if (self) self->OnEnded(player); },
                                  Qt::QueuedConnection);
    };
    // A normal end and an error end are handled alike: the player is released and the mark
    // cleared.
    request.onNormalEnd = ended;
    request.onErrorEnd = ended;
    player_ = audio::StartPlayback(std::move(request));
    // On failure a second probe of the sound device chooses which of the two messages to show.
    if (!player_) {
        foundation::AppMessageBox(SoundDeviceMissing() ? kNoSoundDevice : kCannotPlay,
                                  foundation::kMbOk | foundation::kMbIconExclamation);
        return;
    }
    // The mark is set at once from the new player, without waiting for its first notice.
    SetPlayingMark(parent(), player_->PlayingTrack());
    StatesChanged();
}

void PlayerCommands::OnTrackChanged(const audio::AudioPlayer* player) {
    // A notice from a player already stopped or replaced is stale.
    if (player_.get() != player) return;
    SetPlayingMark(parent(), player_->PlayingTrack());
    StatesChanged();
}

void PlayerCommands::OnEnded(const audio::AudioPlayer* player) {
    if (player_.get() != player) return;
    // The player ended by itself, so it is only released here, without StopPlaybackAndWait.
    player_.reset();
    SetPlayingMark(parent(), -1);
    StatesChanged();
}

void PlayerCommands::Run(uint32_t id) {
    switch (id) {
        case kCmdPlay: Play(PlayScope::SelectionOrAll); break;
        case kCmdPlayAll: Play(PlayScope::All); break;
        case kCmdPlaySelection: Play(PlayScope::Selection); break;
        case kCmdStop: StopPlayer(); break;
        case kCmdPrevious:
            // Previous and Next only post a request to the running player; without a player they
            // do nothing.
            if (player_) audio::SetTrackRequest(*player_, audio::kTrackRequestPrevious);
            break;
        case kCmdNext:
            if (player_) audio::SetTrackRequest(*player_, audio::kTrackRequestNext);
            break;
        // Repeat and Random flip one bit each of the global status flags, which Checked reads back
        // and the next Play copies into its request.
        case kCmdRepeat: foundation::SetStatusFlags(foundation::GetStatusFlags() ^ audio::kStatusRepeat); break;
        case kCmdRandom: foundation::SetStatusFlags(foundation::GetStatusFlags() ^ audio::kStatusRandomOrder); break;
        // The master volume moves 5 percent per command.
        case kCmdVolumeUp: audio::StepMixerVolumePercent(+5); break;
        case kCmdVolumeDown: audio::StepMixerVolumePercent(-5); break;
        case kCmdTrackUp: MoveTracks(true); break;
        case kCmdTrackDown: MoveTracks(false); break;
        default: break;
    }
}

void PlayerCommands::MoveTracks(bool up) {
    SetPlayingMark(parent(), -1);
    std::vector<int> chosen = MovableTracks(parent(), up);
    if (chosen.empty()) return;
    // The player reads the track list: it lets go before the list changes.
    StopPlayer();
    image::ImageContext* doc = image::g_CurrentDocument;
    if (up) {
        // track-- moves each track and stores its new index in chosen, ready for reselection;
        // chosen {2,3} moving up: 2 goes to 1, then 3 to 2, leaving {1,2}.
        for (int& track : chosen) audio::MoveTrackUp(doc, track--);
    } else {
        // Down runs from the back so a lower chosen track never swaps with one still waiting to
        // move; chosen {2,3}: 3 goes to 4, then 2 to 3, leaving {3,4}.
        for (auto track = chosen.rbegin(); track != chosen.rend(); ++track) audio::MoveTrackDown(doc, (*track)++);
    }
    // A Video CD's track files and control files follow the tracks' new places.
    if (doc->videoCdKind != 0) image::BuildVcdFileTree(*doc);
    FramePanes* panes = PanesOf(parent());
    TrackListModel* model = panes->TracksModel();
    // The model is refilled with its current kind, then every row whose track is in the updated
    // chosen list is selected again.
    model->ShowTracks(doc, model->Kind());
    QItemSelectionModel* selection = panes->TrackView()->selectionModel();
    selection->clear();
    for (int row = 0; row < model->rowCount(); ++row)
        if (std::find(chosen.begin(), chosen.end(), model->TrackAt(row)) != chosen.end())
            selection->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    app::SetDocumentModified(2);
}

bool PlayerCommands::Enabled(uint32_t id) const {
    // The index is -1 without a player, which disables Previous and Next.
    const int32_t index = player_ ? player_->CurrentIndex() : -1;
    switch (id) {
        case kCmdPlay:
        case kCmdPlayAll: return HasAudioTracks(image::g_CurrentDocument);
        case kCmdPlaySelection: return HasAudioTracks(image::g_CurrentDocument) && !ChosenTracks().empty();
        case kCmdStop: return player_ != nullptr;
        case kCmdPrevious: return index > 0;
        // index >= 0 also means player_ exists before PlayListCount is read; with 5 play-list
        // entries Next is enabled at indices 0 to 3.
        case kCmdNext: return index >= 0 && index < player_->PlayListCount() - 1;
        case kCmdRepeat:
        case kCmdRandom:
        case kCmdVolumeUp:
        case kCmdVolumeDown: return true;
        // Enablement runs the same test MoveTracks applies, so an enabled move always has tracks
        // to move.
        case kCmdTrackUp: return !MovableTracks(parent(), true).empty();
        case kCmdTrackDown: return !MovableTracks(parent(), false).empty();
        default: return false;
    }
}

bool PlayerCommands::Checked(uint32_t id) const {
    if (id == kCmdRepeat) return (foundation::GetStatusFlags() & audio::kStatusRepeat) != 0;
    if (id == kCmdRandom) return (foundation::GetStatusFlags() & audio::kStatusRandomOrder) != 0;
    return false;
}

}  // namespace window
