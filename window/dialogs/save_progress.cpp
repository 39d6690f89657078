#include "window/dialogs/save_progress.h"

#include <QApplication>

#include "app/save_runner_services.h"
#include "window/dialogs/progress_dialog.h"
#include "foundation/operation_status.h"

namespace window::dialogs {

// Runs a document writer on the progress dialog's worker and returns its result. While installed,
// the file-local runner object sends the save engine's writer calls here.
int RunWriterUnderProgress(app::DocumentWriter writer, app::SaveJob& request) {
    // An empty writer counts as a failure, and no dialog is shown.
    if (!writer) return -1;
    QWidget* owner = QApplication::activeWindow();
    CProgressDlg dialog(owner);
    dialog.SetKind(ProgressKind::CreateArchive);
    dialog.SetItemPath(QString::fromStdU16String(request.path));
    dialog.SetMainWindow(owner);
    // The subject is only named by the dialog, never changed.
    dialog.SetContext(const_cast<image::ImageContext*>(&request.ctx));
    // The job holds the progress callbacks only while the writer runs, so nothing keeps them after
    // the dialog is gone.
    dialog.SetWorker([writer, &request](foundation::ProgressCallbacks* progress) -> int32_t {
        request.progress = progress;
        const int result = writer(request);
        request.progress = nullptr;
        return result;
    });
    // A dialog that ends other than accepted reports -1 instead of the worker's result.
    if (dialog.Run() != QDialog::Accepted) return -1;
    return dialog.WorkerResult();
}

namespace {

class ProgressSaveRunner final : public app::ISaveRunnerServices {
public:
    int RunWriter(app::DocumentWriter writer, app::SaveJob& request) override {
        return RunWriterUnderProgress(writer, request);
    }
};

ProgressSaveRunner g_progressSaveRunner;

}  // namespace

void InstallSaveProgress() { app::SetSaveRunnerServices(&g_progressSaveRunner); }
void RemoveSaveProgress() { app::SetSaveRunnerServices(nullptr); }

}  // namespace window::dialogs
