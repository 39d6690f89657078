#pragma once
// Burning and making images from the Tools group: Burn Disc Image File (and its
// tool-bar twin) opens the burn dialog, Burn Audio CD and Burn Data Disc a new
// project in their burn dialogs, Make Image File from Disc the make-image dialog.

#include <cstdint>
#include <string>

#include "window/models/command_ids.h"

class QWidget;

namespace window {

class CMainFrame;

// Takes these commands into the Tools group; the group's other commands stay
// with the handler installed before.
void InstallBurnCommands(CMainFrame& frame);

// The burn dialog for an image (empty: the current document), modal.
void RunBurnDialog(QWidget* parent, const std::u16string& imagePath);

// A new audio CD or data project (the current document asked to be saved
// first) burnt from its own dialog, modal. False, with no dialog and the
// user's document kept as it was, when the user cancelled that question or
// the project could not be made.
bool RunProjectBurnDialog(CMainFrame& frame, bool audio);

}  // namespace window
