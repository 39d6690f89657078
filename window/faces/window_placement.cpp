/*
 * Converts a Qt widget's position and size to and from the stored main-window placement record,
 * and hands the loading and saving to the settings code against the primary screen's area.
 */
#include "window/faces/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace window {

foundation::DesktopRect PrimaryDesktop() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QRect area = screen->geometry();
    // Right and bottom are exclusive: a 1920x1080 screen at 0,0 gives {0, 0, 1920, 1080}.
    return {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
}

foundation::WindowPlacementRecord CurrentPlacement(const QWidget& window) {
    const QPoint position = window.pos();
    const QSize size = window.size();
    return {position.x(), position.y(), size.width(), size.height(), window.isMaximized() ? 1 : 0};
}

void ApplyPlacement(QWidget& window, const foundation::WindowPlacementRecord& record) {
    // A maximized record leaves the window where it is, for the caller to show maximized.
    if (record.maximized) return;
    window.move(record.left, record.top);
    window.resize(record.width, record.height);
}

std::optional<foundation::WindowPlacementRecord> LoadPlacementForScreen() { return foundation::LoadMainWindowPlacement(PrimaryDesktop()); }

bool SavePlacementOf(const QWidget& window) {
    // A maximized window's rectangle is the screen's; the kept normal one goes
    // with the maximized mark instead.
    const QRect normal = window.normalGeometry();
    foundation::WindowPlacementRecord current = CurrentPlacement(window);
    // Only the size is taken from the normal geometry; the position stays as pos() gave it. When
    // normalGeometry is not valid, the current size is kept.
    if (window.isMaximized() && normal.isValid()) {
        current.width = normal.width();
        current.height = normal.height();
    }
    return foundation::SaveMainWindowPlacement(current, window.isMaximized());
}

}  // namespace window
