#pragma once
// Whether the window program can show its windows here: a display server
// named in the environment (X11 or Wayland), or a Qt platform chosen that
// needs none (offscreen, minimal, vnc, eglfs, linuxfb). Where there is none,
// work that would open windows runs on the console instead.

namespace platform {

bool HasDisplay();

}  // namespace platform
