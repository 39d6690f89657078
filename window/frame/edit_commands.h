#pragma once
// The Action menu's document commands: Extract (the Extract dialog and the
// extraction job), Add Files and Folders, New Folder, Delete, Rename and
// Change Label, with their enable rules. They take over the Extraction and
// Editing groups, passing on every id they do not answer to the handler that
// was installed before, and install the document's rename services for the
// views' label edits.

#include <cstdint>

#include "window/models/command_ids.h"

namespace window {

class CMainFrame;

void InstallEditCommands(CMainFrame* frame);

}  // namespace window
