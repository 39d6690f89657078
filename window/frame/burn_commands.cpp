/*
 * Routes the Tools group's burn and image commands to modal dialogs through one handler registered
 * for the ids IsBurnCommand accepts. Make Image goes to the make-image dialog. Audio CD and Data
 * Disc first replace the current document with a new project, then open the burn dialog with the
 * matching template. The remaining ids open the plain burn dialog.
 */
#include "window/frame/burn_commands.h"

#include "app/document_lifecycle.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"

#include "window/dialogs/burn_dialog.h"
#include "window/dialogs/make_image_dialog.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/panes/pane_layout.h"

namespace window {
namespace {

// The predicate RegisterCommandsWhile uses to decide which ids this handler takes; all five must
// also be dispatched in the handler below.
bool IsBurnCommand(uint32_t id) {
    return id == kBurnImageCommand || id == kBurnImageToolCommand || id == kMakeImageCommand ||
           id == kBurnAudioCdCommand || id == kBurnDataDiscCommand;
}

}  // namespace

void RunBurnDialog(QWidget* parent, const std::u16string& imagePath) {
    window::dialogs::CBurnDlg dialog(imagePath, parent);
    dialog.exec();
}

bool RunProjectBurnDialog(CMainFrame& frame, bool audio) {
    // The project replaces the current document: a cancelled "save changes?"
    // keeps that document and opens nothing, so it is never burnt instead.
    const bool made = audio ? app::NewCommand([] { return app::NewAudioCdDocument({}); })
                            : app::NewCommand([] { return app::NewImageDocument({}, 1); });
    // Only a data project fills the file list with its root folder.
    if (!made || !image::g_CurrentDocument) return false;
    if (!audio && image::g_CurrentDocument->rootFolder) frame.FillFileListWithFolder(image::g_CurrentDocument->rootFolder);
    window::dialogs::CBurnDlg dialog(audio ? window::dialogs::CBurnDlg::kAudioTemplate : window::dialogs::CBurnDlg::kDataTemplate,
                                 frame.findChild<FramePanes*>(), &frame);
    dialog.exec();
    return true;
}

void InstallBurnCommands(CMainFrame& frame) {
    CommandHandler handler;
    // Ids not matched below are the two Burn Image commands, which get an empty path, so the
    // dialog works on the current document.
    handler.run = [&frame](uint32_t id) {
        if (id == kMakeImageCommand)
            window::dialogs::RunMakeImageCommand(&frame);
        else if (id == kBurnAudioCdCommand || id == kBurnDataDiscCommand)
            RunProjectBurnDialog(frame, id == kBurnAudioCdCommand);
        else
            RunBurnDialog(&frame, {});
    };
    RegisterCommandsWhile(&frame, IsBurnCommand, std::move(handler));
}

}  // namespace window
