#pragma once
// Help/About: the About dialog over the main frame.

namespace window {

class CMainFrame;

void InstallAboutCommand(CMainFrame* frame);

}  // namespace window
