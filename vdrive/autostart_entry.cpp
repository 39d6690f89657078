/*
 * Builds the text of a hidden, autostart-enabled desktop application entry whose Exec line is the
 * helper path alone.
 */
#include "vdrive/autostart_entry.h"

#include "platform/desktop_entry.h"

namespace vdrive {

std::optional<std::string> AutostartEntryText(std::string_view helperPath) {
    platform::DesktopEntryText entry;
    entry.Group("Desktop Entry");
    entry.Set("Type", "Application");
    entry.Set("Name", "Quendravine Virtual Drive");
    entry.SetExec({std::string(helperPath)}, "");
    entry.Set("NoDisplay", "true");
    entry.Set("X-GNOME-Autostart-enabled", "true");
    return entry.Text();
}

}  // namespace vdrive
