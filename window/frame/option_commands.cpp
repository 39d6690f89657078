/*
 * Sends only the Options command to the option sheet, parented on the frame, and leaves every
 * other id with the handler registered earlier.
 */
#include "window/frame/option_commands.h"

#include "window/dialogs/option_sheet.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"

namespace window {

void InstallOptionCommands(CMainFrame& frame) {
    RegisterCommandsWhile(&frame, [](uint32_t id) { return id == kOptionsCommand; },
                          {[&frame](uint32_t) { window::dialogs::RunOptionSheet(&frame, false); }, nullptr, nullptr});
}

}  // namespace window
