/*
 * Adds MPEG files as tracks of a writable Video CD project and exports its tracks as MPEG files,
 * both through one handler for two ids. Adding stops the player, takes files one by one while a
 * track slot is free, refreshes the track view and folder listing, and marks the document modified
 * only when a file went in. Export filters the chosen tracks, asks the extract dialog for options
 * and a destination, asks about existing files, creates the folder and runs the copy on a progress
 * dialog's worker. Track 0 is never exported.
 */
#include "window/frame/video_cd_commands.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPointer>

#include <string>
#include <vector>

#include "app/document_edits.h"
#include "app/extract_job.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/programs.h"
#include "foundation/work_folder.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "image/vcd/video_cd.h"
#include "platform/file.h"
#include "platform/format.h"
#include "window/dialogs/extract_dialog.h"
#include "window/dialogs/progress_dialog.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace window {

namespace {

constexpr uint32_t kStrAddFiles = 610, kStrAllFiles = 30720, kStrFileExists = 690;

bool CanAddVideo() {
    const image::ImageContext* doc = image::g_CurrentDocument;
    // The count bound leaves room for at least one more track; it is checked again before each
    // file.
    return doc && !image::IsCurrentDocumentReadOnly() && image::IsVideoCdProject(*doc) &&
           doc->trackList->trackCount < image::kMaxTracks;
}

bool CanExportTracks() {
    const image::ImageContext* doc = image::g_CurrentDocument;
    // More than one track is needed, since track 0 alone gives nothing to export.
    return doc && doc->videoCdKind != 0 && doc->trackList && doc->trackList->trackCount > 1;
}

void ShowTracks(CMainFrame* frame) {
    image::ImageContext* doc = image::g_CurrentDocument;
    if (FramePanes* panes = PanesOf(frame)) {
        TrackListModel* model = panes->TracksModel();
        model->ShowTracks(doc, model->Kind());
    }
    // The video folder gained or lost its track files.
    if (doc && image::g_CurrentFolder) frame->FillFileListWithFolder(image::g_CurrentFolder);
}

void AddVideoFiles(CMainFrame* frame) {
    if (!CanAddVideo()) return;
    QFileDialog dialog(frame, QString::fromStdU16String(foundation::GetLangString(kStrAddFiles, u"Add Files")),
                       QDir::homePath());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({QStringLiteral("Video Files (*.mpeg *.mpg *.dat)"),
                           QString::fromStdU16String(foundation::GetLangString(kStrAllFiles, u"All Files")) +
                               QStringLiteral(" (*)")});
    if (dialog.exec() != QDialog::Accepted) return;
    image::ImageContext* doc = image::g_CurrentDocument;
    // The player reads the track list: it lets go before the list changes.
    frame->StopPlayer();
    foundation::ResetOperationStatus();
    bool added = false;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    for (const QString& path : dialog.selectedFiles()) {
        // Checked again for each file: once the list reaches kMaxTracks, the remaining files are
        // skipped.
        if (!CanAddVideo()) break;
        // Only a return of 0 counts as added.
        if (image::AddVideoFile(*doc, path.toStdU16String()) == 0) added = true;
    }
    QGuiApplication::restoreOverrideCursor();
    ShowTracks(frame);
    if (added) app::SetDocumentModified(2);
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name) {
    // Avoids a doubled separator: "/out/" and "a" give "/out/a", and so do "/out" and "a".
    if (!folder.empty() && folder.back() == u'/') return folder + name;
    return folder + u"/" + name;
}

void ExportTracks(CMainFrame* frame) {
    if (!CanExportTracks()) return;
    image::ImageContext* doc = image::g_CurrentDocument;
    std::vector<int> tracks;
    if (FramePanes* panes = PanesOf(frame)) tracks = panes->SelectedTracks();
    // Tracks outside 1..trackCount-1 are dropped; the dialog is told whether any remain.
    std::erase_if(tracks, [doc](int t) { return t < 1 || t >= doc->trackList->trackCount; });
    window::dialogs::CExtractDlg chooser(tracks.empty(), frame);
    if (chooser.exec() != QDialog::Accepted) return;
    const app::ExtractRequest request = chooser.Request();
    // All files, or no valid chosen track, means every track from 1 up to the capped count.
    if (request.allFiles || tracks.empty()) {
        tracks.clear();
        for (int t = 1; t < std::min(doc->trackList->trackCount, image::kMaxTracks); ++t) tracks.push_back(t);
    }
    // Each track is the MPEG stream its sectors carry, named by its number.
    std::vector<std::pair<int, std::u16string>> jobs;
    for (int t : tracks) {
        // For example, track 3 becomes AVSEQ03.MPG in the destination.
        const std::u16string path = JoinPath(request.destination, platform::Format(u"AVSEQ%02d.MPG", t));
        if (platform::FileExists(path) && !request.options.overwriteWithoutAsking) {
            const int answer = foundation::AppMessageBox(
                path + u"\r\n\r\n" +
                    foundation::GetLangString(kStrFileExists, u"The file already exists. Do you want to overwrite it?"),
                foundation::kMbYesNoCancel | foundation::kMbIconQuestion);
            // Cancel ends the whole export; No skips only this file.
            if (answer == foundation::kIdCancel) return;
            if (answer != foundation::kIdYes) continue;
        }
        jobs.emplace_back(t, path);
    }
    // When every file was declined, the player keeps playing and no folder is made.
    if (jobs.empty()) return;
    frame->StopPlayer();
    // The chosen folder itself may not be there yet: made with its parents,
    // as the path of the first track names them all.
    if (!foundation::CreateDirectoryPath(jobs.front().second)) {
        foundation::ShowLastError(request.destination);
        return;
    }
    window::dialogs::CProgressDlg progress(frame);
    progress.SetKind(window::dialogs::ProgressKind::Extract);
    progress.SetTargetFolder(QString::fromStdU16String(request.destination));
    progress.SetContext(doc);
    progress.SetMainWindow(frame->window());
    // jobs is captured by reference, so the worker must finish inside this function.
    progress.SetWorker([doc, &jobs](foundation::ProgressCallbacks* callbacks) -> int32_t {
        foundation::ResetOperationStatus();
        int64_t total = 0;
        // The total is each job's track length times 2324, summed in 64 bits so a long disc does
        // not overflow int.
        for (const auto& job : jobs) total += int64_t(doc->trackList->tracks[size_t(job.first)].length) * 2324;
        if (callbacks && callbacks->SetTotal) callbacks->SetTotal(total);
        for (const auto& [track, path] : jobs) {
            // Only the file name after the last slash is shown as the current item.
            if (callbacks && callbacks->SetCurrentItem) callbacks->SetCurrentItem(path.substr(path.rfind(u'/') + 1));
            const int result = image::ExportVideoCdTrack(*doc, track, path, callbacks);
            // 1 means success; any other result ends the loop and becomes the worker's result, and
            // a negative one also reports the system error for that path.
            if (result != 1) {
                if (result < 0) foundation::ShowLastError(path);
                return result;
            }
        }
        return 1;
    });
    progress.Run();
    // The folder is opened only when every job returned 1 and the dialog asked for it.
    if (progress.WorkerResult() == 1 && request.openFolderAfter) foundation::ShellOpen(request.destination);
}

}  // namespace

void InstallVideoCdCommands(CMainFrame* frame) {
    QPointer<CMainFrame> owner(frame);
    RegisterCommandsWhile(
        frame, [](uint32_t id) { return id == kCmdAddVideoFiles || id == kCmdExportVideoTracks; },
        {[owner](uint32_t id) {
             // QPointer reads null once the frame is destroyed, so the command then does nothing.
             if (!owner) return;
             if (id == kCmdAddVideoFiles) AddVideoFiles(owner);
             else ExportTracks(owner);
         },
         [](uint32_t id) { return id == kCmdAddVideoFiles ? CanAddVideo() : CanExportTracks(); }, nullptr});
}

}  // namespace window
