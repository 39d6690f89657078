/*
 * Builds the warning shown before running a program file: the file's name in a read-only field,
 * two radio choices with extract-first already checked, and OK/Cancel. AskRunExecutable runs it
 * modally and turns the answer into one int: 0 for cancel, otherwise the control id of the checked
 * choice.
 */
#include "window/dialogs/run_exe_warning_dialog.h"
#include "window/faces/lang_text.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>


namespace window::dialogs {

namespace {

}  // namespace

CRunExeWarningDlg::CRunExeWarningDlg(const QString& fileName, QWidget* parent) : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Quendravine"));
    auto* text = new QLabel(Plain(u"You are about to run an executable file. We recommend you to extract all "
                                       u"files to a temporary folder, then run the file."));
    text->setWordWrap(true);
    auto* name = new QLineEdit(fileName);
    name->setReadOnly(true);
    SetControlId(name, 1078);
    direct_ = new QRadioButton(Plain(u"Run the file directly"));
    extractAll_ = new QRadioButton(Plain(u"Extract all files to temporary folder"));
    SetControlId(direct_, kRunDirectly);
    SetControlId(extractAll_, kExtractAllFirst);
    // Checking extract-all up front makes it the answer when the user just presses OK.
    extractAll_->setChecked(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CRunExeWarningDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CRunExeWarningDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(name);
    layout->addWidget(direct_);
    layout->addWidget(extractAll_);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

// One of the two buttons is always checked, so anything other than direct means extract-first.
int CRunExeWarningDlg::Choice() const { return direct_->isChecked() ? kRunDirectly : kExtractAllFirst; }

int AskRunExecutable(QWidget* parent, const QString& fileName) {
    CRunExeWarningDlg dialog(fileName, parent);
    // Any close other than OK, such as Escape or the title bar, counts as cancel and gives 0,
    // which matches neither choice id.
    if (dialog.exec() != QDialog::Accepted) return 0;
    return dialog.Choice();
}

}  // namespace window::dialogs
