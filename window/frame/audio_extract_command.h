#pragma once
// The Extract command of documents made of audio tracks: it rips them to
// music files (window/dialogs/rip_audio_dialog.h) instead of copying items.
// Installed over the Extraction group's handler; every other document keeps
// the handler that was there.

namespace window {

class CMainFrame;

void InstallAudioExtractCommand(CMainFrame* frame);

}  // namespace window
