/*
 * Holds the one process-wide pane host pointer, which is set and read directly.
 */
#include "window/panes/pane_host.h"

namespace window {

namespace {

IPaneHost* g_paneHost = nullptr;

}  // namespace

IPaneHost* PaneHost() { return g_paneHost; }

void SetPaneHost(IPaneHost* host) { g_paneHost = host; }

}  // namespace window
