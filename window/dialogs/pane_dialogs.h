#pragma once
// The dialogs' side of what the panes open for an item (see
// window/panes/pane_dialog_services.h): the frame installs these while it exists.

#include "window/panes/pane_dialog_services.h"

namespace window::dialogs {

IPaneDialogServices& PaneDialogs();

}  // namespace window::dialogs
