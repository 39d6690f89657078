/*
 * Builds the password prompt for an archive being opened. It shows the archive's file name
 * read-only, the question, and a masked password box, and OK is enabled only while that box holds
 * text. With automation mode on, the constructor fills in the automation password and queues an
 * accept. The destructor hands the password box to WipeSecretEdits, and Password() returns the
 * typed text.
 */
#include "window/dialogs/enter_password_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/startup_state.h"
#include "foundation/paths.h"
#include "window/dialogs/secret_edit.h"

namespace window::dialogs {

CEnterPasswordDlg::CEnterPasswordDlg(const std::u16string& question, const std::u16string& archivePath,
                                     QWidget* parent)
    : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Password"));
    auto* file = new QLineEdit(QString::fromStdU16String(foundation::NameOfPath(archivePath)));
    file->setReadOnly(true);
    SetControlId(file, 1078);
    auto* questionLabel = new QLabel(QString::fromStdU16String(question));
    questionLabel->setWordWrap(true);
    SetControlId(questionLabel, 1474);
    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    password_->setMinimumWidth(320);
    SetControlId(password_, 1133);
    questionLabel->setBuddy(password_);

    // The box starts empty and textChanged does not fire for that, so OK is disabled by hand. The
    // connection is made first so that the automatic setText below re-enables it.
    QDialogButtonBox* buttons = MakeOkCancelButtons(&ok_);
    connect(password_, &QLineEdit::textChanged, this, [this] { ok_->setEnabled(!password_->text().isEmpty()); });
    ok_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(file);
    layout->addWidget(questionLabel);
    layout->addWidget(password_);
    layout->addStretch(1);
    layout->addWidget(buttons);
    password_->setFocus();
    // A driving program (started with "-auto") answers with the password its
    // archives were made with; nobody is there to type one.
    if (app::g_AutoMode != 0) {
        password_->setText(QString::fromLatin1(app::kAutomationPassword));
        // The accept is queued so that it runs once exec() has started its event loop. Accepting
        // inside the constructor would come before exec(), which would then wait for a user.
        QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
    }
}

// This runs before QWidget's destructor deletes the children, so password_ is still alive here.
CEnterPasswordDlg::~CEnterPasswordDlg() { WipeSecretEdits({password_}); }

std::u16string CEnterPasswordDlg::Password() const { return password_->text().toStdU16String(); }

}  // namespace window::dialogs
