/*
 * Deletes the chosen rows of the track list from the current document after a Yes/No question
 * whose default is No. Two command ids share one handler, and enablement uses the same track
 * filter as the deletion. The player is stopped before the track list changes; afterwards a Video
 * CD's file tree is rebuilt, the selection cleared and the track view refilled.
 */
#include "window/frame/track_delete_command.h"

#include <QItemSelectionModel>
#include <QPointer>
#include <QTreeView>

#include <algorithm>
#include <vector>

#include "app/document_edits.h"
#include "audio/tracks/track_model.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "image/vcd/video_cd.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace window {

namespace {

constexpr uint32_t kStrConfirmDelete = 960;

bool IsOwnCommand(uint32_t id) { return id == kCmdDeleteTracks || id == kCmdDeleteTracksVideo; }

std::vector<int> DeletableTracks(CMainFrame* frame) {
    const image::ImageContext* doc = image::g_CurrentDocument;
    FramePanes* panes = PanesOf(frame);
    // A read-only document, a count of zero or less, or missing panes leave nothing to delete.
    if (!doc || doc->readOnly || !doc->trackList || doc->trackList->trackCount <= 0 || !panes) return {};
    std::vector<int> chosen = panes->SelectedTracks();
    const int count = std::min(doc->trackList->trackCount, image::kMaxTracks);
    // Chosen rows outside 0..count-1 are dropped, with count being the track count capped at
    // kMaxTracks.
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(), [count](int t) { return t < 0 || t >= count; }),
                 chosen.end());
    return chosen;
}

void DeleteTracks(CMainFrame* frame) {
    std::vector<int> chosen = DeletableTracks(frame);
    if (chosen.empty()) return;
    if (foundation::AppMessageBox(
            foundation::GetLangString(kStrConfirmDelete, u"Are you sure to delete the selected item(s)?"),
            foundation::kMbYesNo | foundation::kMbIconQuestion | foundation::kMbDefButton2) != foundation::kIdYes)
        return;
    // The player reads the track list: it lets go before the list changes.
    frame->StopPlayer();
    image::ImageContext* doc = image::g_CurrentDocument;
    // Ascending order is needed for the index offset below.
    std::sort(chosen.begin(), chosen.end());
    int removed = 0;
    // Later tracks shift down as earlier ones go, so each index is lowered by the number already
    // removed: chosen {1,3,4} removes index 1, then 2, then 2.
    for (int track : chosen) audio::RemoveAudioTrack(doc, track - removed++);
    if (doc->videoCdKind != 0) image::BuildVcdFileTree(*doc);
    FramePanes* panes = PanesOf(frame);
    TrackListModel* model = panes->TracksModel();
    // The old selection would name rows that now hold other tracks, so it is cleared.
    panes->TrackView()->selectionModel()->clear();
    model->ShowTracks(doc, model->Kind());
    app::SetDocumentModified(2);
}

}  // namespace

void InstallTrackDeleteCommand(CMainFrame* frame) {
    QPointer<CMainFrame> owner(frame);
    RegisterCommandsWhile(frame, IsOwnCommand,
                          {[owner](uint32_t) {
                               // QPointer reads null once the frame is destroyed; run and enabled
                               // then do nothing.
                               if (owner) DeleteTracks(owner);
                           },
                           [owner](uint32_t) { return owner && !DeletableTracks(owner).empty(); }, nullptr});
}

}  // namespace window
