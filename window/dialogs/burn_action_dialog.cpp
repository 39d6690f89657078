/*
 * Asks whether a data burn starts a new disc or appends to the disc in a chosen writer, and which
 * of that disc's sessions to import. The constructor fills the drive box from the given list and
 * wires the append button and drive box to UpdateEnabling. UpdateEnabling turns the session
 * controls on only for an append and calls FillSessions when the listed drive differs from the
 * chosen one. FillSessions reads the disc layout and lists the rows of the session question.
 */
#include "window/dialogs/burn_action_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/part_choosers.h"
#include "image/sheets/track_list.h"
#include "optical/drive/disc_queries.h"

namespace window::dialogs {

CBurnActionDlg::CBurnActionDlg(const optical::OpticalDriveList& drives, char16_t chosen, QWidget* parent)
    : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Burn Data Disc -- CD, DVD, BD"));
    newDisc_ = new QRadioButton(QStringLiteral("Burn a new disc"));
    append_ = new QRadioButton(QStringLiteral("Append data to disc"));
    SetControlId(newDisc_, 1545);
    SetControlId(append_, 1546);
    newDisc_->setChecked(true);
    sessions_ = new QListWidget;
    sessions_->setMinimumHeight(80);
    SetControlId(sessions_, 1547);
    import_ = new QCheckBox(QStringLiteral("Import the selected session"));
    import_->setChecked(true);
    SetControlId(import_, 1150);
    drive_ = new QComboBox;
    SetControlId(drive_, 1548);
    // Each item keeps its drive letter as data; the entry matching chosen becomes current, else
    // the first added stays current.
    for (const optical::OpticalDriveInfo& d : drives.drives) {
        drive_->addItem(QString::fromStdU16String(d.text), QVariant(int(d.letter)));
        if (d.letter == chosen) drive_->setCurrentIndex(drive_->count() - 1);
    }
    connect(append_, &QRadioButton::toggled, this, &CBurnActionDlg::UpdateEnabling);
    connect(drive_, &QComboBox::currentIndexChanged, this, &CBurnActionDlg::UpdateEnabling);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(newDisc_);
    layout->addWidget(append_);
    layout->addWidget(sessions_, 1);
    layout->addWidget(import_);
    auto* driveRow = new QGridLayout;
    driveRow->addWidget(new QLabel(QStringLiteral("Burning drive:")), 0, 0);
    driveRow->addWidget(drive_, 0, 1);
    driveRow->setColumnStretch(1, 1);
    layout->addLayout(driveRow);
    layout->addWidget(MakeOkCancelButtons());
    // Run once so the session list and import box start disabled while "Burn a new disc" is
    // checked.
    UpdateEnabling();
}

char16_t CBurnActionDlg::DriveLetter() const {
    return drive_->currentIndex() >= 0 ? char16_t(drive_->currentData().toInt()) : char16_t(0);
}

bool CBurnActionDlg::AppendChosen() const { return append_->isChecked(); }

// Also -1 when the disc could not be read or had no tracks, since FillSessions then leaves the
// list empty.
int CBurnActionDlg::Session() const { return sessions_->count() > 0 ? sessions_->currentRow() : -1; }

bool CBurnActionDlg::ImportSession() const { return import_->isChecked(); }

void CBurnActionDlg::UpdateEnabling() {
    // A session is chosen only for an append; the disc is read only then.
    sessions_->setEnabled(append_->isChecked());
    import_->setEnabled(append_->isChecked());
    // Comparing with listedLetter_ avoids reading the disc again when append is toggled off and on
    // for the same drive.
    if (append_->isChecked() && DriveLetter() != listedLetter_) FillSessions();
}

void CBurnActionDlg::FillSessions() {
    // Set before the read, so a failed read is not retried for this drive until another drive is
    // picked.
    listedLetter_ = DriveLetter();
    sessions_->clear();
    image::TrackListPtr layout = image::NewTrackList();
    if (!listedLetter_ || !layout || !optical::ReadDiscLayoutByLetter(listedLetter_, *layout) ||
        layout->trackCount == 0)
        return;
    const app::ChooserQuestion question = app::SessionQuestion(*layout);
    for (const std::vector<std::u16string>& row : question.rows) {
        QStringList cells;
        for (const std::u16string& cell : row) cells << QString::fromStdU16String(cell);
        sessions_->addItem(cells.join(QStringLiteral("    ")));
    }
    sessions_->setCurrentRow(question.selected);
}

}  // namespace window::dialogs
