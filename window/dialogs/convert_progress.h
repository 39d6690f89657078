#pragma once
// The window half of the image tools' sector copy: the copy runs on the
// progress dialog's worker under the tool's own title ("Compressing disc
// image file...", "Decompressing disc image file...", "Converting disc image
// file..."), while the checks and questions before it stay on the window
// thread.

namespace window::dialogs {

// Installs the progress dialog as the runner of the image tools' copies.
void InstallConvertProgress();
void RemoveConvertProgress();

}  // namespace window::dialogs
