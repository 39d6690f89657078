/*
 * Registers the About command group on the main frame, so that any of its ids opens the About
 * dialog modally over the frame.
 */
#include "window/frame/about_command.h"

#include <QPointer>

#include "window/dialogs/about_dialog.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"

namespace window {

void InstallAboutCommand(CMainFrame* frame) {
    // A QPointer, so the dialog gets a null parent if the frame has gone.
    QPointer<CMainFrame> owner(frame);
    RegisterCommandsWhile(frame, [](uint32_t id) { return GroupOfCommand(id) == CommandGroup::About; },
                          {[owner](uint32_t) {
                               window::dialogs::CAboutDlg dialog(owner);
                               dialog.exec();
                           },
                           nullptr, nullptr});
}

}  // namespace window
