#pragma once
// The extension's dialogs on the desktop: the file chooser before a mount, the
// virtual-drive configuration and the archive contents dialog, shown with the
// window program's Qt dialogs inside the file manager's process. Only the
// loadable module links these; without a display the extension keeps its
// stand-ins (no file chosen, nothing run), since a toolkit that cannot reach a
// display ends the process.

namespace shellext {

// Installs the faces once; later calls do nothing.
void InstallDialogFaces();

// The messages of the extension and of its host (a refusal, a failed
// command) in the window program's message box on the user's display, since
// a file manager shows nothing of a command's output; without a display they
// go to standard error. Installed once; later calls do nothing.
void InstallShellMessages();

}  // namespace shellext
