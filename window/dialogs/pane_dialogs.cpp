/*
 * Supplies one shared IPaneDialogServices whose methods pass each request straight to the dialogs'
 * free functions. The run warning's result is turned into the interface's RunChoice.
 */
#include "window/dialogs/pane_dialogs.h"

#include "window/dialogs/extract_dialog.h"
#include "window/dialogs/run_exe_warning_dialog.h"

namespace window::dialogs {

namespace {

class PaneDialogsOfTheDialogs final : public IPaneDialogServices {
public:
    int RunExtractJob(QWidget* parent, image::ImageContext* ctx, image::ImageFolder* baseFolder,
                      const std::vector<image::ImageItem*>& items, const app::ExtractRequest& request) override {
        return dialogs::RunExtractJob(parent, ctx, baseFolder, items, request);
    }
    int RunTransferRender(QWidget* parent, image::ImageContext* ctx, image::ImageFolder* sourceFolder,
                          const std::vector<image::ImageItem*>& items, std::vector<std::u16string>& paths) override {
        return dialogs::RunTransferRender(parent, ctx, sourceFolder, items, paths);
    }
    RunChoice AskRunExecutable(QWidget* parent, const QString& fileName) override {
        // Any result other than the two choices counts as kRunCancelled.
        switch (dialogs::AskRunExecutable(parent, fileName)) {
        case CRunExeWarningDlg::kRunDirectly: return kRunDirectly;
        case CRunExeWarningDlg::kExtractAllFirst: return kExtractAllFirst;
        default: return kRunCancelled;
        }
    }
};

}  // namespace

IPaneDialogServices& PaneDialogs() {
    // A function-local static: it is built on the first call, and every caller gets this same
    // object until the program exits.
    static PaneDialogsOfTheDialogs dialogs;
    return dialogs;
}

}  // namespace window::dialogs
