#pragma once
// Adding disk files and folders to the shown document from the window: the
// add-files command, a paste and a drop all run their paths through here, on
// a worker under the adding dialog, with the views held still meanwhile and
// refreshed now and then from the worker's side.

#include <string>
#include <vector>

#include "app/disk_add_run.h"

namespace image {
struct ImageFolder;
}

namespace window {

class CMainFrame;

// Adds each path under target; returns when the add has ended (finished or
// cancelled). True when anything was added; the document is then modified
// and the views show the target's new rows.
bool AddPathsWithProgress(CMainFrame* frame, image::ImageFolder* target, std::vector<std::u16string> paths,
                          app::DiskAddPacing pacing = {});

}  // namespace window
