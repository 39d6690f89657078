#pragma once
// The Encrypt drop-down and the Add/Change Password and Remove Password
// commands of the current document. They take over those ids of the
// ItemView group and pass every other id on to the handler installed before.

#include <cstdint>

#include "window/models/command_ids.h"

namespace window {

class CMainFrame;

void InstallPasswordCommands(CMainFrame* frame);

}  // namespace window
