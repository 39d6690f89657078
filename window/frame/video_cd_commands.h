#pragma once
// The commands of a Video CD project's tracks: Add Video File(s) adds MPEG
// files as tracks at the end, and the track list's Extract (the Video CD
// track export) writes the selected tracks, or all of them, as MPEG files.

#include <cstdint>

namespace window {

class CMainFrame;

inline constexpr uint32_t kCmdAddVideoFiles = 33213;
inline constexpr uint32_t kCmdExportVideoTracks = 33258;

void InstallVideoCdCommands(CMainFrame* frame);

}  // namespace window
