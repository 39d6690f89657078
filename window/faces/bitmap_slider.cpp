/*
 * A slider that jumps its thumb to the clicked point and follows the mouse while the left button
 * is held. Each change is reported through Scrolled: kThumbTrack for every move, then kEndTrack
 * and kThumbPosition on release if anything moved. ValueAt maps a point to a value across the
 * style's groove rectangle. Other buttons, and moves or releases without a drag, get the ordinary
 * slider handling.
 */
#include "window/faces/bitmap_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace window {

CBitmapSlider::CBitmapSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    setTickPosition(QSlider::NoTicks);
}

int CBitmapSlider::ValueAt(const QPoint& point) const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect channel = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const bool vertical = orientation() == Qt::Vertical;
    const int start = vertical ? channel.top() : channel.left();
    const int end = vertical ? channel.bottom() + 1 : channel.right() + 1;
    // A groove with no length cannot map a point, so the current value is kept.
    if (end <= start) return value();
    // Example: range 0..10 on a 100-pixel groove starting at 0, with x = 47. Then f = 0.47, raw =
    // 0 + 0.5 + 4.7 = 5.2, truncated to 5. The added 0.5 makes truncation round to the nearest
    // value, and the clamp pins points beyond the groove to the ends.
    const double f = (double((vertical ? point.y() : point.x()) - start)) / double(end - start);
    const double raw = minimum() + 0.5 + f * (double(maximum()) - minimum());
    const double clamped = std::clamp(raw, double(minimum()), double(maximum()));
    return static_cast<int>(std::trunc(clamped));
}

bool CBitmapSlider::Follow(const QPoint& point) {
    const int next = ValueAt(point);
    // The return value tells whether the value changed, so signals are emitted only for real
    // changes.
    if (next == value()) return false;
    setValue(next);
    return true;
}

void CBitmapSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    dragging_ = true;
    moved_ = false;
    // Marks the slider as pressed for the whole drag, until the release clears it.
    setSliderDown(true);
    if (Follow(event->position().toPoint())) {
        moved_ = true;
        emit Scrolled(kThumbTrack, value());
    }
    event->accept();
}

void CBitmapSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    if (Follow(event->position().toPoint())) {
        moved_ = true;
        emit Scrolled(kThumbTrack, value());
    }
    event->accept();
}

void CBitmapSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    setSliderDown(false);
    // A press that moved the thumb ends its track on release too, so the
    // owner always hears the end of a change it saw begin.
    if (Follow(event->position().toPoint())) moved_ = true;
    if (moved_) {
        emit Scrolled(kEndTrack, value());
        // The end of the track comes first, then the final position.
        emit Scrolled(kThumbPosition, value());
        // Cleared so the next press starts with no recorded movement.
        moved_ = false;
    }
    event->accept();
}

}  // namespace window
