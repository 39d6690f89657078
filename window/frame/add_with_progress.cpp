/*
 * Runs an add of disk paths into a folder of the current document under a modal progress dialog,
 * with the frame's panes held still while it runs. The dialog's worker refreshes the file list
 * through FrameAddView, which moves each refresh onto the panes' thread and waits for it to
 * finish. Once the dialog is gone the views are released, and on success the document is marked
 * modified and the target folder is shown.
 */
#include "window/frame/add_with_progress.h"

#include <QMetaObject>
#include <QThread>

#include <utility>

#include "app/disk_add_run.h"
#include "app/document_edits.h"
#include "image/document/current_document.h"
#include "window/dialogs/add_progress_dialog.h"
#include "window/frame/main_frame.h"
#include "window/frame/main_status_bar.h"
#include "window/panes/item_list_model.h"
#include "window/panes/pane_layout.h"

namespace window {
namespace {

// The worker's refreshes, done on the window thread while the worker waits.
class FrameAddView final : public app::IDiskAddView {
public:
    FrameAddView(CMainFrame* frame, FramePanes* panes) : frame_(frame), panes_(panes) {}

    int64_t RefreshFileList(bool fileList) override {
        int64_t rows = 0;
        auto refresh = [&] {
            rows = panes_->RefreshHeldViews(fileList);
            if (CMainStatusBar* bar = frame_->StatusBar()) bar->UpdateCounts();
        };
        // On the window thread the refresh runs directly, since a blocking queued call to one's
        // own thread would deadlock. From the worker, the worker blocks until the window thread
        // has run it.
        if (QThread::currentThread() == panes_->thread()) refresh();
        else QMetaObject::invokeMethod(panes_, refresh, Qt::BlockingQueuedConnection);
        return rows;
    }

private:
    CMainFrame* frame_;
    FramePanes* panes_;
};

}  // namespace

bool AddPathsWithProgress(CMainFrame* frame, image::ImageFolder* target, std::vector<std::u16string> paths,
                          app::DiskAddPacing pacing) {
    FramePanes* panes = frame ? frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    // Nothing is held or shown without panes, a target, at least one path and a writable data
    // document.
    if (!panes || !target || paths.empty() || !app::IsWritableDataDocument()) return false;
    FrameAddView view(frame, panes);
    panes->HoldViews();
    bool added = false;
    {
        window::dialogs::CAddProgressDlg dialog(target, std::move(paths), &view, panes->ListModel()->rowCount(), frame,
                                            pacing);
        // Only when exec() returns 1 (Accepted) is the run asked whether items were added.
        if (dialog.exec() == 1) added = dialog.Run().ItemsAdded();
    }
    // Released after the dialog is destroyed, whether or not anything was added.
    panes->ReleaseViews();
    if (added) {
        app::SetDocumentModified(2);
        panes->ShowFolder(target);
    }
    if (CMainStatusBar* bar = frame->StatusBar()) bar->UpdateCounts();
    return added;
}

}  // namespace window
