#include "shellext/dialog_faces/shell_dialog_faces.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "app/dialog_services.h"
#include "app/extract_job.h"
#include "app/other_openers.h"
#include "foundation/file_filters.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/messages_console.h"
#include "foundation/messages_ui.h"
#include "image/document/image_context.h"
#include "platform/display.h"
#include "shellext/archive_run.h"
#include "shellext/program_start.h"
#include "shellext/shell_extension.h"
#include "window/dialogs/archive_run_dialog.h"
#include "window/dialogs/prompt_face.h"
#include "window/dialogs/drive_config_dialog.h"
#include "window/dialogs/extract_dialog.h"
#include "window/faces/message_box.h"
#include "window/faces/program_application.h"

namespace shellext {
namespace {

// The file manager's own application when it has one; else one made for the
// dialog and ended with it, so no toolkit threads outlive the command in a
// host that never meant to run a toolkit.
using ScopedApplication = window::ProgramApplication;

class DialogFaces final : public IShellDialogServices, public IArchiveRunServices, public IRunExtractionServices {
public:
    ChosenFile ChooseFileToMount() override {
        ScopedApplication application("qvshell");
        if (!application.Usable()) {
            foundation::AppMessageBox(u"The file chooser needs a display: nothing was mounted.", foundation::kMbIconStop);
            return {DialogEnd::Unshown, {}};
        }
        const QString filter = QString::fromStdU16String(foundation::ToQtFilterString(foundation::BuildOpenDialogFilter()));
        const QString chosen = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Quendravine"), QDir::homePath(), filter);
        if (chosen.isEmpty()) return {DialogEnd::Cancelled, {}};
        return {DialogEnd::Accepted, chosen.toStdU16String()};
    }

    // Shown here, with the routine the option sheet's Virtual Drive page
    // applies its values with. Without a display no window can show it (the
    // window program's neither): said, and not done.
    DialogEnd RunDriveConfiguration() override {
        ScopedApplication application("qvshell");
        if (!application.Usable()) {
            foundation::AppMessageBox(u"The virtual drive configuration needs a display: nothing was changed.",
                                      foundation::kMbIconStop);
            return DialogEnd::Unshown;
        }
        return window::dialogs::RunVirtualDriveConfigDialog(nullptr) ? DialogEnd::Accepted : DialogEnd::Cancelled;
    }

    ArchiveRunChoice RunArchiveContentsDialog(const std::u16string& archivePath) override {
        ArchiveRunChoice choice;
        ScopedApplication application("qvshell");
        if (!application.Usable()) {
            foundation::AppMessageBox(archivePath + u"\r\n\r\nThe archive contents dialog needs a display.",
                                      foundation::kMbIconStop);
            choice.unshown = true;
            return choice;
        }
        window::dialogs::ArchiveRunResult result;
        if (!window::dialogs::RunArchiveContentsDialog(nullptr, archivePath, IsVirtualDriveInstalledHere(), result))
            return choice;
        choice.accepted = true;
        choice.run = result.run;
        choice.driveIndex = result.driveIndex;
        choice.itemPath = result.itemPath;
        return choice;
    }

    // The extraction before a run under the progress dialog the window
    // program extracts under, with its Cancel; with no display, on the
    // console as the stand-in does.
    int ExtractForRun(image::ImageContext* document, const app::ExtractRequest& request) override {
        ScopedApplication application("qvshell");
        if (!application.Usable()) return app::ExtractItems(document, document->rootFolder, {}, request, nullptr);
        return window::dialogs::RunExtractJob(nullptr, document, document->rootFolder, {}, request);
    }
};

// The window program's prompts. A question asked on this thread after the
// contents dialog has closed (the password of an archive whose names are in
// the clear, asked when a run reads its files) gets an application of its own
// while it is shown, as a box does; without one the face could only answer
// cancel, and the run would end with nothing asked and nothing said.
class ShellPrompts final : public foundation::IPromptServices {
public:
    void Show(foundation::UserPromptRequest& request) override {
        if (QCoreApplication::instance() || ::gettid() != ::getpid()) {
            prompts_.Show(request);
            return;
        }
        ScopedApplication application("qvshell");
        prompts_.Show(request);
    }

private:
    window::dialogs::WindowPrompts prompts_;
};

// Boxes on the display; the console questions (none are asked here) and a
// box with no display on standard error.
class ShellMessages final : public foundation::ConsoleUiServices {
public:
    ShellMessages() : ConsoleUiServices(0, 2) {}
    int ShowMessageBox(const foundation::MessageBoxRequest& request) override {
        // A box nobody can see (no display, or a display that is no screen)
        // would only wait: the text goes where a person at a console sees it.
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        const bool unseen = platform && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0);
        if (unseen) return ConsoleUiServices::ShowMessageBox(request);
        ScopedApplication application("qvshell");
        if (!application.Usable()) return ConsoleUiServices::ShowMessageBox(request);
        return window::ShowMessageBoxOnWindowThread(request);
    }
};

}  // namespace

void InstallShellMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        static ShellMessages messages;
        foundation::SetUiServices(&messages);
    });
}

void InstallDialogFaces() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The archive readers the contents dialog opens archives with.
        app::InstallReaders();
        InstallShellMessages();
        static DialogFaces faces;
        SetShellDialogServices(&faces);
        SetArchiveRunServices(&faces);
        SetRunExtractionServices(&faces);
        // An encrypted archive or a volume set opened by the contents dialog
        // asks its password or missing volume as the window program does;
        // with no application running, the face answers cancel.
        static ShellPrompts prompts;
        foundation::SetPromptServices(&prompts);
        app::InstallDialogServices();
    });
}

}  // namespace shellext
