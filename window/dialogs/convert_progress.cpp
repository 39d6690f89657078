/*
 * Runs image compress, decompress and convert work under a progress dialog. InstallConvertProgress
 * registers a file-static runner with the app's convert runner services, and RemoveConvertProgress
 * clears it. Each RunConversion picks the dialog's kind and title by mode and hands it the active
 * window, destination and source. It then runs the work as the dialog's worker and returns its
 * result.
 */
#include "window/dialogs/convert_progress.h"

#include <QApplication>

#include "app/convert_runner_services.h"
#include "foundation/language.h"
#include "window/dialogs/progress_dialog.h"

namespace window::dialogs {
namespace {

struct ToolTexts {
    ProgressKind kind;
    uint32_t titleId;
    const char16_t* title;
};

// Convert, and any mode value not named in the switch, falls through to the conversion texts.
ToolTexts TextsOf(app::ConvertMode mode) {
    switch (mode) {
    case app::ConvertMode::Compress: return {ProgressKind::Compress, 2270, u"Compressing disc image file..."};
    case app::ConvertMode::Decompress: return {ProgressKind::Decompress, 2280, u"Decompressing disc image file..."};
    case app::ConvertMode::Convert: break;
    }
    return {ProgressKind::Convert, 2290, u"Converting disc image file..."};
}

class ProgressConvertRunner final : public app::IConvertRunnerServices {
public:
    int RunConversion(app::ConvertMode mode, std::u16string_view destination, const image::ImageContext& source,
                      const app::ConvertWork& work) override {
        // An empty work callable fails at once with -1, and no dialog is shown.
        if (!work) return -1;
        const ToolTexts texts = TextsOf(mode);
        QWidget* owner = QApplication::activeWindow();
        CProgressDlg dialog(owner);
        dialog.SetKind(texts.kind);
        dialog.SetTitle(QString::fromStdU16String(foundation::GetLangString(texts.titleId, texts.title)));
        dialog.SetItemPath(QString::fromStdU16String(std::u16string(destination)));
        dialog.SetMainWindow(owner);
        // The source is only named by the dialog, never changed.
        dialog.SetContext(const_cast<image::ImageContext*>(&source));
        // work is captured by reference, and the dialog runs and ends within this call.
        dialog.SetWorker([&work](foundation::ProgressCallbacks* progress) -> int32_t { return work(progress); });
        // A dialog that does not end Accepted reports -1, the same as a missing worker. Only an
        // accepted run returns the worker's own result.
        if (dialog.Run() != QDialog::Accepted) return -1;
        return dialog.WorkerResult();
    }
};

// Install hands out this object's address, so it is a namespace-scope instance that lives for the
// whole program.
ProgressConvertRunner g_progressConvertRunner;

}  // namespace

void InstallConvertProgress() { app::SetConvertRunnerServices(&g_progressConvertRunner); }
void RemoveConvertProgress() { app::SetConvertRunnerServices(nullptr); }

}  // namespace window::dialogs
