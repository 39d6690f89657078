/*
 * A label that draws its own text so it can record the rectangle the text covers. That rectangle
 * drives the hand cursor, clicks and HitTest. While blinking is on, paintEvent starts the timer on
 * demand. Each tick flips blinkState_ between 0 and 1 and repaints, and SetBlinking(false) stops
 * the timer and resets the state to 0. In state 1 the text is drawn in the first blink colour when
 * it is valid, and otherwise in the normal colour.
 */
#include "window/dialogs/link_label.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include "foundation/language.h"
#include "window/dialogs/app_dialog.h"

namespace window::dialogs {

namespace {
constexpr int kInstallLinkId = 1459;
constexpr int kSmallTextId = 1461;
constexpr int kBlinkMilliseconds = 700;
}  // namespace

CLinkLabel::CLinkLabel(int controlId, const QString& caption, QWidget* parent)
    : QLabel(caption, parent), controlId_(controlId) {
    CAppDialog::SetControlId(this, controlId);
    // The look is fixed by the id; the interface font's family stands in for
    // the fixed face the texts were laid out with.
    QFont face = font();
    // The install link also replaces its caption with language string 30530, whatever caption was
    // passed.
    if (controlId == kInstallLinkId) {
        face.setPixelSize(13);
        face.setWeight(QFont::Bold);
        face.setUnderline(true);
        normal_ = QColor(0, 0, 0xFF);
        setText(QString::fromStdU16String(
            foundation::GetLangString(30530, u"Install Quendravine Virtual Drive(Freeware)...")));
    } else if (controlId == kSmallTextId) {
        face.setPixelSize(14);
    } else {
        face.setPixelSize(16);
        face.setWeight(QFont::Medium);
        face.setUnderline(false);
    }
    setFont(face);
    setWordWrap(true);
    setMouseTracking(true);
}

void CLinkLabel::SetTextColour(const QColor& colour) {
    normal_ = colour;
    update();
}

void CLinkLabel::SetBlinkColours(const QColor& first, const QColor& second) {
    blink1_ = first;
    blink2_ = second;
}

// Turning blinking on only sets the flag; the timer starts at the next paint.
void CLinkLabel::SetBlinking(bool on) {
    blinking_ = on;
    if (!on) {
        // A timer id of 0 means no timer is running.
        if (timerId_) killTimer(timerId_);
        timerId_ = 0;
        blinkState_ = 0;
    }
    update();
}

bool CLinkLabel::HitTest(const QPoint& globalPoint) const {
    return textRect_.contains(mapFromGlobal(globalPoint));
}

void CLinkLabel::paintEvent(QPaintEvent*) {
    // Starting the timer here means a label that is never painted never starts blinking.
    if (blinking_ && timerId_ == 0) timerId_ = startTimer(kBlinkMilliseconds);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(blinkState_ == 1 && blink1_.isValid() ? blink1_ : normal_);
    int flags = Qt::TextWordWrap | Qt::AlignTop;
    // Horizontal alignment follows the label's alignment, defaulting to left; vertical alignment
    // is always top.
    if (alignment() & Qt::AlignHCenter) flags |= Qt::AlignHCenter;
    else if (alignment() & Qt::AlignRight) flags |= Qt::AlignRight;
    else flags |= Qt::AlignLeft;
    const QRect area = contentsRect();
    // Measured with the same flags and area as the drawing, so the rectangle matches the painted
    // text.
    const QRect measured = painter.boundingRect(area, flags, text());
    painter.drawText(area, flags, text());
    // A little margin round the text makes the link easier to hit.
    QRect hit = measured.adjusted(-5, -2, 5, 2);
    // Only the top and left edges are clamped, to the widget's origin.
    if (hit.left() < 0) hit.setLeft(0);
    if (hit.top() < 0) hit.setTop(0);
    textRect_ = hit;
}

void CLinkLabel::timerEvent(QTimerEvent* event) {
    // Timers that are not the blink timer go to QLabel.
    if (event->timerId() != timerId_) {
        QLabel::timerEvent(event);
        return;
    }
    // A tick that arrives after blinking was turned off changes nothing.
    if (!blinking_) return;
    blinkState_ = blinkState_ == 0 ? 1 : 0;
    update();
}

void CLinkLabel::mouseMoveEvent(QMouseEvent* event) {
    const bool over = textRect_.contains(event->position().toPoint());
    if (over) setCursor(Qt::PointingHandCursor);
    else unsetCursor();
    QLabel::mouseMoveEvent(event);
}

void CLinkLabel::mousePressEvent(QMouseEvent* event) {
    // Only a left press over the recorded text rectangle counts as a click; every other press goes
    // to QLabel.
    if (event->button() == Qt::LeftButton && textRect_.contains(event->position().toPoint())) {
        setCursor(Qt::PointingHandCursor);
        emit Clicked();
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

}  // namespace window::dialogs
