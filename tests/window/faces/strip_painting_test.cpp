// Bar backgrounds drawn in strips come out pixel for pixel as the application
// style draws them whole, for bars across and down, at every place in a row
// and over a background that shows through.

#include "window/faces/strip_painting.h"

#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QToolBar>

#include <gtest/gtest.h>

#include "tests/support/window/qt_application.h"

namespace {

// The half-transparent blue background shows through wherever the style draws partly transparent
// pixels, so blending is compared as well; 1000 by 700 holds every rect.
QImage Drawn(QStyle* style, const QStyleOptionToolBar& option, const QWidget* bar) {
    QImage image(1000, 700, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(40, 90, 160, 128));
    QPainter painter(&image);
    style->drawControl(QStyle::CE_ToolBar, &option, &painter, bar);
    return image;
}

TEST(StripPainting, BarBackgroundMatchesTheStyleUnclipped) {
    qvtest::EnsureApplication();
    QStyle* strips = window::StripBarStyle();
    ASSERT_NE(strips, nullptr);
    // A second call must return the same style object.
    EXPECT_EQ(window::StripBarStyle(), strips);   // once a run
    QMainWindow window;
    auto* bar = new QToolBar(&window);
    window.addToolBar(bar);
    struct Case {
        QRect rect;
        bool across;
    };
    // Wide and narrow horizontal bars and tall and short vertical ones, some at the origin and
    // some offset.
    const Case cases[] = {{{3, 5, 900, 58}, true}, {{0, 0, 131, 24}, true}, {{7, 2, 40, 30}, true},
                          {{5, 3, 58, 600}, false}, {{0, 0, 24, 65}, false}};
    for (const Case& c : cases) {
        for (int place = 0; place < 4; ++place) {
            QStyleOptionToolBar option;
            option.initFrom(bar);
            option.rect = c.rect;
            // The line position and the position within the line run in opposite orders, so each
            // pass pairs different values.
            option.positionOfLine = static_cast<QStyleOptionToolBar::ToolBarPosition>(place);
            option.positionWithinLine = static_cast<QStyleOptionToolBar::ToolBarPosition>(3 - place);
            option.toolBarArea = c.across ? Qt::TopToolBarArea : Qt::LeftToolBarArea;
            if (c.across) option.state |= QStyle::State_Horizontal;
            else option.state &= ~QStyle::State_Horizontal;
            EXPECT_EQ(Drawn(strips, option, bar), Drawn(QApplication::style(), option, bar))
                << c.rect.width() << "x" << c.rect.height() << " place " << place;
        }
    }
}

TEST(StripPainting, StripsCoverTheRectOnceEach) {
    qvtest::EnsureApplication();
    QImage image(300, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QRect rect(10, 20, 200, 30);
    int calls = 0;
    // A translucent fill shows any pixel painted twice as darker.
    window::PaintInStrips(painter, rect, Qt::Horizontal, [&] {
        ++calls;
        painter.fillRect(QRect(0, 0, 300, 100), QColor(0, 0, 0, 100));
    });
    painter.end();
    // One call per started strip: the width divided by kStripLength, rounded up.
    EXPECT_EQ(calls, (rect.width() + window::kStripLength - 1) / window::kStripLength);
    // The first pixel inside shows the colour of exactly one translucent layer, which every other
    // inside pixel must match.
    const QRgb once = image.pixel(rect.topLeft());
    EXPECT_NE(once, QColor(Qt::white).rgb());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), rect.contains(x, y) ? once : QColor(Qt::white).rgb()) << x << "," << y;
}

}  // namespace
