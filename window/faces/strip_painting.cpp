#include "window/faces/strip_painting.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace window {

namespace {

class StripBarProxy final : public QProxyStyle {
public:
    explicit StripBarProxy(QStyle* base) : QProxyStyle(base) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        if (element != CE_ToolBar || !option || !painter) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const Qt::Orientation along = option->state & State_Horizontal ? Qt::Horizontal : Qt::Vertical;
        PaintInStrips(*painter, option->rect, along,
                      [&] { QProxyStyle::drawControl(element, option, painter, widget); });
    }

    // The main window moves its bars through a geometry animation object
    // made per bar and layout pass, even when nothing is to be animated;
    // the bars are fixed in place, so they are simply put where they go.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_Widget_Animation_Duration) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

}  // namespace

void PaintInStrips(QPainter& painter, const QRect& rect, Qt::Orientation along, const std::function<void()>& draw) {
    const bool across = along == Qt::Horizontal;
    const int length = across ? rect.width() : rect.height();
    if (length <= kStripLength) {
        draw();
        return;
    }
    for (int at = 0; at < length; at += kStripLength) {
        const int piece = std::min(kStripLength, length - at);
        const QRect strip = across ? QRect(rect.left() + at, rect.top(), piece, rect.height())
                                   : QRect(rect.left(), rect.top() + at, rect.width(), piece);
        painter.save();
        painter.setClipRect(strip, Qt::IntersectClip);
        draw();
        painter.restore();
    }
}

QStyle* StripBarStyle() {
    // Made again from the application style's name, so the bars look as the
    // rest of the window does; kept until the application goes.
    static QPointer<QStyle> made;
    if (made) return made;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return nullptr;
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    if (!base) return nullptr;
    made = new StripBarProxy(base);
    made->setParent(app);
    return made;
}

}  // namespace window
