#pragma once
// The commands of a Video CD project's tracks: Add Video File(s) adds MPEG
// files as tracks at the end, and the track list's Extract (the Video CD
// track export) writes the selected tracks, or all of them, as MPEG files.

#include <cstdint>

#include "window/models/command_ids.h"

namespace window {

class CMainFrame;

void InstallVideoCdCommands(CMainFrame* frame);

}  // namespace window
