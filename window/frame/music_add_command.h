#pragma once
// Add Music File(s): music files chosen by the user become new tracks at the
// end of a writable track document (an audio CD project), each with the
// titles its tags give. It shares the Editing group with the file commands:
// other ids go on to the handler installed before.

#include <cstdint>

#include "window/models/command_ids.h"

namespace window {

class CMainFrame;

void InstallMusicAddCommand(CMainFrame* frame);

}  // namespace window
