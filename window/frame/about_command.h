#pragma once
// Help/About (57664): the About dialog over the main frame.

namespace window {

class CMainFrame;

void InstallAboutCommand(CMainFrame* frame);

}  // namespace window
