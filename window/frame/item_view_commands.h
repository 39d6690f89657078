#pragma once
// The Action menu's commands that look at items of the current document:
// View, View with..., View with Default Viewer (the item extracted to a
// private folder and handed to a program), Information, and Split settings.
// They share their command group with the password commands: ids not theirs
// go on to the handler installed before.

#include <cstdint>

#include "window/models/command_ids.h"

namespace window {

class CMainFrame;

void InstallItemViewCommands(CMainFrame* frame);

}  // namespace window
