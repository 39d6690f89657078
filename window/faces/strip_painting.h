#pragma once

// Drawing long one-pixel lines without the raster engine's thread hand-off.
//
// A cosmetic line is drawn as one span per pixel, and the raster engine splits
// any batch of 96 spans or more over the GUI thread pool and waits for the
// workers. On a busy machine that wait, not the drawing, is most of the cost:
// the styled background of a window-wide tool bar took milliseconds of the main
// window's first paint. Clipped to strips no wider than 64 pixels along its
// long side, the same drawing never hands the engine such a batch, and every
// pixel comes out as it would have unclipped.

#include <functional>

#include <QRect>

class QPainter;
class QStyle;

namespace window {

// The widest strip: each clipped line is a batch of at most this many spans,
// below the engine's 96.
inline constexpr int kStripLength = 64;

// Runs `draw` once per strip of `rect`, cut across `along` (Qt::Horizontal:
// strips side by side), with the painter clipped to that strip.
void PaintInStrips(QPainter& painter, const QRect& rect, Qt::Orientation along, const std::function<void()>& draw);

// The application's style, except that tool bar backgrounds are drawn in
// strips and nothing is animated (bars placed by a main window are not moved
// through an animation). Set on the tool bars of a main window; made once a run, owned by
// the application. Null when the application's style cannot be made again.
QStyle* StripBarStyle();

}  // namespace window
