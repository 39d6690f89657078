// The visual-styles layer draws a push button's face and caption through the
// application's style in each state, and refuses without a theme.

#include "window/faces/visual_styles.h"

#include <QImage>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/support/window/qt_application.h"

namespace {

using window::dialogs::ThemeButtonState;

TEST(VisualStyles, ButtonFacesThroughTheStyle) {
    qvtest::EnsureApplication();
    ASSERT_TRUE(window::dialogs::ThemeAvailable());
    QPushButton owner;
    // Without an owner widget no theme handle is given.
    EXPECT_EQ(window::dialogs::ThemeOpen(nullptr, false), nullptr);
    const window::dialogs::ThemeHandle* theme = window::dialogs::ThemeOpen(&owner, false);
    ASSERT_NE(theme, nullptr);
    for (const ThemeButtonState state : {ThemeButtonState::Normal, ThemeButtonState::Pressed}) {
        QImage image(80, 30, QImage::Format_ARGB32);
        // Magenta marks the pixels the face leaves unpainted.
        image.fill(Qt::magenta);
        QPainter painter(&image);
        EXPECT_TRUE(window::dialogs::ThemeDrawBackground(theme, painter, state, image.rect()));
        EXPECT_TRUE(window::dialogs::ThemeDrawText(theme, painter, state, QStringLiteral("OK"), image.rect()));
        painter.end();
        // The face covers the magenta fill.
        EXPECT_NE(image.pixel(40, 4), QColor(Qt::magenta).rgb());
    }
    QImage empty(10, 10, QImage::Format_ARGB32);
    QPainter painter(&empty);
    EXPECT_FALSE(window::dialogs::ThemeDrawBackground(nullptr, painter, ThemeButtonState::Normal, empty.rect()));
    // An empty rect is refused even with a valid theme.
    EXPECT_FALSE(window::dialogs::ThemeDrawBackground(theme, painter, ThemeButtonState::Normal, QRect()));
    painter.end();
    EXPECT_TRUE(window::dialogs::ThemeClose(theme));
    // Closing no handle fails.
    EXPECT_FALSE(window::dialogs::ThemeClose(nullptr));
}

}  // namespace
