/*
 * Shows the folder where all volumes of a multi-volume archive are expected and lists the names of
 * the volumes that are missing or cannot be opened. The user can pick another folder or choose to
 * skip those volumes. After exec the caller reads Folder() and Skip(). Nothing here checks the
 * folder or the volumes.
 */
#include "window/dialogs/missing_volumes_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "window/faces/file_dialog_start.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

}  // namespace

CMissingVolumesDlg::CMissingVolumesDlg(const std::u16string& folder, const std::vector<std::u16string>& missing,
                                       bool maySkip, QWidget* parent)
    : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Missing Volumes"));
    auto* advice = new QLabel(Lang(30680, u"Please put all volumes under the same folder before edit, convert, or "
                                          u"mount a multi-volume archive, and make sure no volume is opened by "
                                          u"other program."));
    advice->setWordWrap(true);
    SetControlId(advice, 1474);

    auto* pathText = new QLabel(Lang(30690, u"Volume path:"));
    SetControlId(pathText, 1475);
    folder_ = new QLineEdit(QString::fromStdU16String(folder));
    folder_->setMinimumWidth(380);
    SetControlId(folder_, 1128);
    auto* browse = new QPushButton(QStringLiteral("..."));
    SetControlId(browse, 1001);
    // Return in the path accepts it, as in every dialog with a browse button.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &CMissingVolumesDlg::Browse);

    auto* listText = new QLabel(Lang(30700, u"Volumes missed or can not be opened:"));
    SetControlId(listText, 1476);
    list_ = new QListWidget;
    // One row for each name, in the order given. The list only informs, so rows cannot be
    // selected.
    for (const std::u16string& name : missing) list_->addItem(QString::fromStdU16String(name));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    SetControlId(list_, 1138);

    skip_ = new QCheckBox(Lang(30710, u"Skip unaccessible volumes"));
    skip_->setChecked(false);
    // When skipping is not allowed, the box stays disabled and unchecked.
    skip_->setEnabled(maySkip);
    SetControlId(skip_, 1139);

    auto* row = new QGridLayout;
    row->addWidget(pathText, 0, 0);
    row->addWidget(folder_, 0, 1);
    row->addWidget(browse, 0, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(advice);
    layout->addLayout(row);
    layout->addWidget(listText);
    layout->addWidget(list_, 1);
    layout->addWidget(skip_);
    layout->addWidget(MakeOkCancelButtons());
}

// Trimmed but not otherwise checked, so it may be empty.
std::u16string CMissingVolumesDlg::Folder() const { return folder_->text().trimmed().toStdU16String(); }

// Requires the box to be enabled as well, so a caller that did not allow skipping never gets true.
bool CMissingVolumesDlg::Skip() const { return skip_->isEnabled() && skip_->isChecked(); }

void CMissingVolumesDlg::Browse() {
    // The folder picker starts from whatever path is currently typed.
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QString(), window::FileDialogStart(folder_->text()));
    window::NoteFileDialogChoice(chosen);
    // A cancelled picker returns an empty string, which leaves the typed folder as it was.
    if (!chosen.isEmpty()) folder_->setText(chosen);
}

}  // namespace window::dialogs
