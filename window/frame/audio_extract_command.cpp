/*
 * Sends the two extract ids to the audio ripping dialog for an audio-CD document that has at least
 * one track, together with the tracks selected in the panes.
 */
#include "window/frame/audio_extract_command.h"

#include <QPointer>

#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "window/dialogs/rip_audio_dialog.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/pane_layout.h"

namespace window {

namespace {

bool IsAudioExtract(uint32_t id) {
    const image::ImageContext* doc = image::g_CurrentDocument;
    // Both the id and the document's audio-CD format must match for the command to be enabled; the
    // run handler itself checks only for tracks.
    return (id == kCmdExtractItems || id == kCmdExtractTracks) && doc && doc->formatCode == image::format_code::kAudioCd;
}

// A track list that holds zero tracks counts as no tracks.
bool HasTracks(const image::ImageContext* doc) { return doc && doc->trackList && doc->trackList->trackCount > 0; }

}  // namespace

void InstallAudioExtractCommand(CMainFrame* frame) {
    QPointer<CMainFrame> owner(frame);
    RegisterCommandsWhile(frame, [](uint32_t id) { return id == kCmdExtractItems || id == kCmdExtractTracks; },
                          {[owner](uint32_t) {
                               // If the frame has gone, or the document has no tracks, the command
                               // does nothing.
                               if (!owner || !HasTracks(image::g_CurrentDocument)) return;
                               std::vector<int> selection;
                               // Without panes the selection stays empty.
                               if (auto* panes = owner->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly))
                                   selection = panes->SelectedTracks();
                               window::dialogs::RunRipAudioDialog(owner, image::g_CurrentDocument, selection);
                           },
                           [](uint32_t id) { return IsAudioExtract(id) && HasTracks(image::g_CurrentDocument); },
                           nullptr});
}

}  // namespace window
