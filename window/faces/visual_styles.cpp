/*
 * Answers the theme calls of the program's own button drawing by forwarding them to the Qt style
 * of the widget that a handle was opened on. ThemeOpen allocates a ThemeHandle that the caller
 * passes back to ThemeClose. The drawing calls turn a ThemeButtonState into a QStyleOptionButton
 * and draw a push-button bevel or label with the handle's style. Each call checks for a widget
 * application first and returns false or null without one.
 */
#include "window/faces/visual_styles.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <atomic>

namespace window::dialogs {
namespace {

// Starts on; read and set through atomic loads and stores.
std::atomic<bool> g_stylesActive{true};

// Pressed swaps Raised for Sunken, and Disabled is the only state that leaves out State_Enabled.
// Toolbar handles draw flat buttons.
QStyleOptionButton ButtonOption(const ThemeHandle& theme, ThemeButtonState state, const QRect& rect) {
    QStyleOptionButton option;
    option.rect = rect;
    option.state = QStyle::State_Raised;
    if (state != ThemeButtonState::Disabled) option.state |= QStyle::State_Enabled;
    if (state == ThemeButtonState::Hot) option.state |= QStyle::State_MouseOver;
    if (state == ThemeButtonState::Pressed) option.state = (option.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
    if (state == ThemeButtonState::Defaulted) option.features |= QStyleOptionButton::DefaultButton;
    if (theme.toolbar) option.features |= QStyleOptionButton::Flat;
    return option;
}

}  // namespace

bool ThemeAvailable() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

const ThemeHandle* ThemeOpen(QWidget* widget, bool toolbar) {
    if (!ThemeAvailable() || !widget) return nullptr;
    // The handle keeps the widget's style as it is now; a style set on the widget later is not
    // followed.
    auto* theme = new ThemeHandle{widget->style(), toolbar};
    return theme;
}

// Null gives false; every handle from ThemeOpen is freed here.
bool ThemeClose(const ThemeHandle* theme) {
    if (!theme) return false;
    delete theme;
    return true;
}

bool ThemeDrawBackground(const ThemeHandle* theme, QPainter& painter, ThemeButtonState state, const QRect& rect) {
    // An empty rectangle draws nothing and reports false, a check that ThemeDrawText does not
    // make.
    if (!theme || !theme->style || !ThemeAvailable() || rect.isEmpty()) return false;
    const QStyleOptionButton option = ButtonOption(*theme, state, rect);
    theme->style->drawControl(QStyle::CE_PushButtonBevel, &option, &painter);
    return true;
}

bool ThemeDrawText(const ThemeHandle* theme, QPainter& painter, ThemeButtonState state, const QString& text,
                   const QRect& rect) {
    if (!theme || !theme->style || !ThemeAvailable()) return false;
    QStyleOptionButton option = ButtonOption(*theme, state, rect);
    option.text = text;
    theme->style->drawControl(QStyle::CE_PushButtonLabel, &option, &painter);
    return true;
}

bool ThemeIsAppThemed() { return ThemeAvailable() && ThemeStylesActive(); }

void SetThemeStylesActive(bool active) { g_stylesActive.store(active); }
bool ThemeStylesActive() { return g_stylesActive.load(); }

}  // namespace window::dialogs
