#pragma once
// Add Music File(s): music files chosen by the user become new tracks at the
// end of a writable track document (an audio CD project), each with the
// titles its tags give. It shares the Editing group with the file commands:
// other ids go on to the handler installed before. Paste in the track list
// and files dropped from another program take the same road.

#include <cstdint>
#include <string>
#include <vector>

class QMimeData;

#include "window/models/command_ids.h"

namespace window {

class CMainFrame;

void InstallMusicAddCommand(CMainFrame* frame);

// Whether the current document takes music as tracks (a writable audio CD project).
bool CanAddMusic();
// The files as tracks from the list position on (-1: at the end), under the
// adding dialog.
void AddMusicPaths(CMainFrame* frame, const std::vector<std::u16string>& paths, int32_t position);
// The files another program hands over (clipboard or drop); none for this
// program's own items.
std::vector<std::u16string> MusicPathsOf(const QMimeData* data);

}  // namespace window
