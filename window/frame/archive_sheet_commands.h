#pragma once
// The commands that open the archive property sheet on the current document:
// File > Archive Properties and the tool bar's Properties (the sheet from its
// first page, for documents that can be written as archives), and Archive
// Settings (from the Comment page, for any document). The tool-bar ids share
// the ItemView group: ids not theirs go on to the handler installed before.

#include <cstdint>

#include "window/models/command_ids.h"

namespace window {

class CMainFrame;

void InstallArchiveSheetCommands(CMainFrame* frame);

}  // namespace window
