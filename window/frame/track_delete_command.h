#pragma once
// Delete on the track list's pop-up menus: the chosen tracks leave a writable
// track document after the same question as the file list's Delete. It
// shares the Editing group with the file commands: other ids go on to the
// handler installed before.

#include <cstdint>

#include "window/models/command_ids.h"

namespace window {

class CMainFrame;

void InstallTrackDeleteCommand(CMainFrame* frame);

}  // namespace window
