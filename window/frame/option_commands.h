#pragma once
// Tools → Options ("Configuration"): the option sheet on its General
// page. The virtual-drive menu's "Configuration..." opens the same sheet on
// its Virtual Drive page (window/frame/drive_menu.cpp).

#include <cstdint>

#include "window/models/command_ids.h"

namespace window {

class CMainFrame;

// Takes the Options command into the Tools group; the group's other commands
// stay with the handler installed before.
void InstallOptionCommands(CMainFrame& frame);

}  // namespace window
