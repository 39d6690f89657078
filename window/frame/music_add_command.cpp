#include "window/frame/music_add_command.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "app/document_edits.h"
#include "app/music_add_run.h"
#include "audio/tracks/track_model.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "window/dialogs/add_progress_dialog.h"
#include "window/faces/file_dialog_start.h"
#include "window/frame/clipboard_commands.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/item_drag.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace window {

bool CanAddMusic() {
    const image::ImageContext* doc = image::g_CurrentDocument;
    return doc && !image::IsCurrentDocumentReadOnly() && image::CanDocumentDo(image::document_can::kTrackOperations);
}

namespace {

std::vector<std::u16string> ChooseMusicFiles(QWidget* parent) {
    QFileDialog dialog(parent, QString::fromStdU16String(foundation::GetLangString(610, u"Add Files")));
    window::StartFileDialogAt(dialog, QString());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({QStringLiteral("Music Files (*.mp3 *.wma *.wav *.ape *.flac)"),
                           QString::fromStdU16String(foundation::GetLangString(30720, u"All Files")) +
                               QStringLiteral(" (*)")});
    std::vector<std::u16string> chosen;
    if (dialog.exec() != QDialog::Accepted) return chosen;
    if (!dialog.selectedFiles().isEmpty()) window::NoteFileDialogChoice(dialog.selectedFiles().front());
    for (const QString& path : dialog.selectedFiles()) chosen.push_back(path.toStdU16String());
    return chosen;
}

}  // namespace

// Each file becomes a track at the position, in order, while the disc has
// room. The files are probed on the adding dialog's worker; the tracks join
// the list here, on the window thread, as they are finished.
void AddMusicPaths(CMainFrame* frame, const std::vector<std::u16string>& chosen, int32_t position) {
    if (chosen.empty() || !CanAddMusic()) return;
    image::ImageContext* doc = image::g_CurrentDocument;
    // The player reads the track list: it lets go before the list changes.
    frame->StopPlayer();
    const int32_t before = doc->trackList ? doc->trackList->trackCount : 0;
    app::MusicAddRun run(chosen, before, audio::HeldMusicFiles(doc));
    FramePanes* panes = PanesOf(frame);
    bool added = false;
    auto collect = [&] {
        std::vector<audio::PreparedTrack> tracks = run.TakeFinished();
        if (tracks.empty()) return;
        for (audio::PreparedTrack& track : tracks) {
            if (audio::InsertPreparedTrack(doc, std::move(track), position) != 0) continue;
            added = true;
            if (position >= 0) ++position;
        }
        if (panes) panes->TracksModel()->ShowTracks(doc, panes->TracksModel()->Kind());
    };
    {
        window::dialogs::CAddProgressDlg dialog(run, collect, frame);
        dialog.exec();
    }
    collect();
    if (added) app::SetDocumentModified(2);
}

namespace {

void AddMusicFiles(CMainFrame* frame) { AddMusicPaths(frame, ChooseMusicFiles(frame), -1); }

// Files another program put on the clipboard.
std::vector<std::u16string> ClipboardMusicPaths() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return MusicPathsOf(clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr);
}

}  // namespace

// This program's own items are no music files.
std::vector<std::u16string> MusicPathsOf(const QMimeData* data) {
    if (!data || qobject_cast<const ItemTransferData*>(data)) return {};
    std::vector<std::u16string> paths;
    for (const QString& path : LocalPathsOfTransfer(data->data(QStringLiteral("text/uri-list")),
                                                    data->data(QStringLiteral("x-special/gnome-copied-files")),
                                                    data->hasText() ? data->text() : QString()))
        if (QFileInfo(path).isFile()) paths.push_back(path.toStdU16String());
    return paths;
}

void InstallMusicAddCommand(CMainFrame* frame) {
    QPointer<CMainFrame> owner(frame);
    // The tool bar's Add on a document of tracks adds music (on a data
    // document the editing commands answer it); Paste there adds the files
    // on the clipboard as tracks.
    RegisterCommandsWhile(
        frame, [](uint32_t id) { return id == kCmdAddMusicFiles || id == kCmdAddPopup || id == kCmdTrackPaste; },
        {[owner](uint32_t id) {
             if (!owner || !CanAddMusic()) return;
             if (id == kCmdTrackPaste) AddMusicPaths(owner, ClipboardMusicPaths(), -1);
             else AddMusicFiles(owner);
         },
         [](uint32_t id) {
             if (!CanAddMusic()) return false;
             if (id == kCmdAddPopup) return !image::CanDocumentDo(image::document_can::kGeneral);
             if (id == kCmdTrackPaste) return !ClipboardMusicPaths().empty();
             return true;
         },
         nullptr});
}

}  // namespace window
