#pragma once
// The main window's placement record applied to and taken from a Qt window.
// move() places the frame and resize() sizes the inside, so the record holds
// pos() and size(): storing frameGeometry() would grow the window by its
// frame at every start.

#include <optional>

#include "foundation/settings_window_placement.h"

class QWidget;

namespace window {

// The primary screen's area (Wayland places windows itself and ignores it).
foundation::DesktopRect PrimaryDesktop();
// The window's rectangle as the record keeps it.
foundation::WindowPlacementRecord CurrentPlacement(const QWidget& window);
// Places a normal record's rectangle; a maximized one is applied by showing
// the window maximized.
void ApplyPlacement(QWidget& window, const foundation::WindowPlacementRecord& record);
// LoadMainWindowPlacement against the primary screen.
std::optional<foundation::WindowPlacementRecord> LoadPlacementForScreen();
// SaveMainWindowPlacement of the window as it stands.
bool SavePlacementOf(const QWidget& window);

}  // namespace window
