/*
 * Records the kind of button given to Subclass and reports it through DialogCode, so dialog
 * keyboard handling treats the drawn QPushButton by its original kind.
 */
#include "window/dialogs/owner_draw_button.h"

namespace window::dialogs {

COwnerDrawButton::COwnerDrawButton(QWidget* parent) : QPushButton(parent) {}

void COwnerDrawButton::Subclass(int style) {
    // Style 1 ends as initialType_ 0 with pushButton_ and default_ both set, so GetButtonType
    // reports a plain push button.
    initialType_ = style & 0x0F;
    if (initialType_ == kDefaultPushButton) {
        pushButton_ = true;
        default_ = true;
        initialType_ = kPushButton;
    } else if (initialType_ == kPushButton) {
        pushButton_ = true;
    }
    setDefault(default_);
    setAutoDefault(pushButton_);
    if (initialType_ == kGroupBox) setFocusPolicy(Qt::NoFocus);
    update();
}

void COwnerDrawButton::SetButtonStyle(int style) {
    const int kind = style & 0x0F;
    if (kind == kPushButton || kind == kDefaultPushButton) {
        default_ = kind == kDefaultPushButton;
        setDefault(default_);
    }
    update();
}

int COwnerDrawButton::DialogCode() const {
    int code = 0;
    if (initialType_ == kRadioButton || initialType_ == kAutoRadioButton) code |= kCodeRadio;
    // A group box returns kCodeStatic alone. A radio kind, never a push button here, yields
    // kCodeRadio only.
    if (initialType_ == kGroupBox) return kCodeStatic;
    if (pushButton_) code |= default_ ? kCodeDefaultPush : kCodeUndefinedPush;
    return code;
}

}  // namespace window::dialogs
