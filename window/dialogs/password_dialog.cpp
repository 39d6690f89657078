/*
 * Asks for a password twice and keeps it only in the archive code page. UpdateOk enables OK while
 * both edits are non-empty and equal. accept tests again and converts the text through
 * CheckPassword into password_. The destructor wipes both edits and the stored bytes.
 */
#include "window/dialogs/password_dialog.h"

#include <string.h>

#include "window/dialogs/secret_edit.h"
#include "window/faces/lang_text.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/messages.h"

namespace window::dialogs {

namespace {
}  // namespace

CPasswordDlg::~CPasswordDlg() {
    WipeSecretEdits({first_, second_});
    // explicit_bzero is not dropped by the optimiser the way a plain memset on a dying object may
    // be, so the bytes are cleared even though password_ ends right after.
    explicit_bzero(password_.data(), password_.size());
}

CPasswordDlg::CPasswordDlg(bool newPassword, QWidget* parent) : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Password"));
    auto* firstLabel = new QLabel(newPassword ? Lang(890, u"Please enter your new password:")
                                              : Lang(870, u"Please enter your password:"));
    auto* secondLabel = new QLabel(newPassword ? Lang(900, u"Please reenter your new password:")
                                               : Lang(880, u"Please reenter your password:"));
    SetControlId(firstLabel, 1490);
    SetControlId(secondLabel, 1154);
    first_ = new QLineEdit;
    second_ = new QLineEdit;
    for (QLineEdit* edit : {first_, second_}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMinimumWidth(300);
        connect(edit, &QLineEdit::textChanged, this, &CPasswordDlg::UpdateOk);
    }
    SetControlId(first_, 1134);
    SetControlId(second_, 1135);
    firstLabel->setBuddy(first_);
    secondLabel->setBuddy(second_);

    // ok_ is filled here, and UpdateOk dereferences it. UpdateOk is therefore first called
    // explicitly at the end, once the button exists.
    QDialogButtonBox* buttons = MakeOkCancelButtons(&ok_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(firstLabel);
    layout->addWidget(first_);
    layout->addWidget(secondLabel);
    layout->addWidget(second_);
    layout->addStretch(1);
    layout->addWidget(buttons);
    UpdateOk();
}

void CPasswordDlg::UpdateOk() {
    ok_->setEnabled(!first_->text().isEmpty() && first_->text() == second_->text());
}

void CPasswordDlg::accept() {
    // accept repeats UpdateOk's tests itself instead of relying on the button's enabled state.
    if (first_->text().isEmpty() || second_->text().isEmpty()) return;
    if (first_->text() != second_->text()) {
        foundation::AppMessageBox(foundation::GetLangString(910, u"The two passwords do not match."),
                                  foundation::kMbOk | foundation::kMbIconInformation);
        return;
    }
    // When CheckPassword refuses the text, both edits are cleared, focus returns to the first, and
    // the dialog stays open.
    if (!CheckPassword(first_->text().toStdU16String(), password_, false, maxLength_)) {
        first_->clear();
        second_->clear();
        first_->setFocus();
        return;
    }
    CAppDialog::accept();
}

}  // namespace window::dialogs
