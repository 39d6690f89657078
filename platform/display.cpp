/*
 * Tells whether a graphical session can be used: an X11 or Wayland display variable that is set
 * and non-empty, or a Qt platform plugin that needs no display server.
 */
#include "platform/display.h"

#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

bool NonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

bool HasDisplay() {
    if (NonEmpty("DISPLAY") || NonEmpty("WAYLAND_DISPLAY")) return true;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform) return false;
    const std::string_view chosen(platform);
    return chosen.starts_with("offscreen") || chosen.starts_with("minimal") || chosen.starts_with("vnc") ||
           chosen.starts_with("eglfs") || chosen.starts_with("linuxfb");
}

}  // namespace platform
