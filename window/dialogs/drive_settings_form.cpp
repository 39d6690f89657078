/*
 * Holds the virtual-drive settings controls, built with a caller-supplied set of control ids. Load
 * copies a DriveSettings record into the controls and into a private copy of the letter wishes.
 * Letter edits change only that copy, through EditSelectedDriveLetter. Read builds a fresh record
 * from the controls and the copy, so nothing is stored until the owner applies what Read returns.
 * The configuration dialog calls CheckTempFolder before Read.
 */
#include "window/dialogs/drive_settings_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/language.h"
#include "foundation/window_faces.h"
#include "platform/format.h"
#include "window/dialogs/app_dialog.h"
#include "window/dialogs/drive_letter_dialog.h"
#include "window/dialogs/image_button.h"
#include "window/faces/destination_box.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

}  // namespace

CDriveSettingsForm::CDriveSettingsForm(const DriveSettingsFormIds& ids, QWidget* parent)
    : QWidget(parent), ids_(ids) {
    auto* layout = new QVBoxLayout(this);

    auto* options = new QGroupBox(Lang(30940, u"Virtual Drive Options:"), this);
    auto* optionRows = new QGridLayout(options);
    autostart_ = new QCheckBox(Lang(30990, u"Autostart"), options);
    automount_ = new QCheckBox(Lang(31000, u"Automount"), options);
    CAppDialog::SetControlId(autostart_, ids.autostart);
    CAppDialog::SetControlId(automount_, ids.automount);
    optionRows->addWidget(autostart_, 0, 0);
    optionRows->addWidget(automount_, 0, 1);
    optionRows->addWidget(new QLabel(Lang(30980, u"Number of Virtual Drives:"), options), 1, 0);
    count_ = new QComboBox(options);
    CAppDialog::SetControlId(count_, ids.count);
    // Row index equals the drive count: row 0 is Disabled and row n is n drives, up to
    // kMaxDriveSetting.
    count_->addItem(Lang(30510, u"<Disabled>"));
    const std::u16string drives = foundation::GetLangString(30250, u"%d Drives");
    for (int n = 1; n <= int(vdrive::kMaxDriveSetting); ++n)
        count_->addItem(QString::fromStdU16String(platform::Format(drives, n)));
    optionRows->addWidget(count_, 1, 1);
    layout->addWidget(options);

    auto* letters = new QGroupBox(Lang(30950, u"Virtual Drive Letter Assignment:"), this);
    auto* letterRows = new QHBoxLayout(letters);
    list_ = MakeDriveLetterList(ids.list, letters);
    list_->setMinimumHeight(140);
    letterRows->addWidget(list_, 1);
    edit_ = new QPushButton(Lang(31010, u"Edit..."), letters);
    CAppDialog::SetControlId(edit_, ids.edit);
    letterRows->addWidget(edit_, 0, Qt::AlignTop);
    layout->addWidget(letters);

    auto* temp = new QGroupBox(Lang(30960, u"Temporary Folder:"), this);
    auto* tempRows = new QGridLayout(temp);
    tempFolder_ = new QLineEdit(temp);
    CAppDialog::SetControlId(tempFolder_, ids.tempFolder);
    auto* browse = new CImageButton({}, temp);
    browse->SetIconImage(style()->standardIcon(QStyle::SP_DirOpenIcon));
    // browse_ is held as a QPushButton pointer so it joins the auto-default loop and the
    // SetEditable list.
    browse_ = browse;
    CAppDialog::SetControlId(browse_, ids.browse);
    tempRows->addWidget(tempFolder_, 0, 0);
    tempRows->addWidget(browse_, 0, 1);
    tempRows->addWidget(new QLabel(Lang(31020, u"Note: Leave blank if using system temporary folder."), temp), 1, 0,
                        1, 2);
    layout->addWidget(temp);

    // Return means the dialog's OK wherever the focus stands; these act on a click.
    for (QPushButton* button : {edit_, browse_}) button->setAutoDefault(false);
    connect(edit_, &QPushButton::clicked, this, &CDriveSettingsForm::EditLetter);
    // A double click edits as well, going through EditLetter so the same enabled check applies.
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { EditLetter(); });
    connect(browse_, &QPushButton::clicked, this, &CDriveSettingsForm::BrowseTempFolder);
}

void CDriveSettingsForm::Load(const vdrive::DriveSettings& settings) {
    autostart_->setChecked(settings.autostart);
    automount_->setChecked(settings.automount);
    // A stored count above kMaxDriveSetting selects the last row.
    count_->setCurrentIndex(int(std::min(settings.driveCount, vdrive::kMaxDriveSetting)));
    letters_ = settings.letters;
    FillDriveLetterList(list_, letters_);
    tempFolder_->setText(QString::fromStdU16String(settings.tempFolder));
}

vdrive::DriveSettings CDriveSettingsForm::Read() const {
    vdrive::DriveSettings settings;
    settings.autostart = autostart_->isChecked();
    settings.automount = automount_->isChecked();
    // currentIndex is -1 when nothing is selected, and max turns that into 0, the Disabled count.
    settings.driveCount = static_cast<uint32_t>(std::max(0, count_->currentIndex()));
    settings.letters = letters_;
    settings.tempFolder = tempFolder_->text().toStdU16String();
    return settings;
}

bool CDriveSettingsForm::CheckTempFolder() {
    // A box that cannot be changed shows what is stored.
    return !tempFolder_->isEnabled() || window::TakeDestinationInto(tempFolder_);
}

void CDriveSettingsForm::SetEditable(bool editable) {
    // The drive list itself stays enabled so rows can still be selected; editing is blocked
    // through edit_ and EditLetter's check.
    for (QWidget* control : std::initializer_list<QWidget*>{autostart_, automount_, count_, edit_, tempFolder_, browse_})
        control->setEnabled(editable);
}

void CDriveSettingsForm::EditLetter() {
    // Guards the double-click path, which has no disabled button to stop it.
    if (!edit_->isEnabled()) return;
    EditSelectedDriveLetter(window(), list_, letters_, ids_.letterTemplate);
}

void CDriveSettingsForm::BrowseTempFolder() {
    // The Windows start "C:\" for an empty folder is the home folder here.
    std::u16string start = tempFolder_->text().toStdU16String();
    if (start.empty()) start = QDir::homePath().toStdU16String();
    std::u16string chosen;
    // A result of 0 from BrowseForFolder takes the chosen folder; any other result leaves the box
    // as it was.
    if (foundation::BrowseForFolder(window(), u"", start, chosen) == 0)
        tempFolder_->setText(QString::fromStdU16String(chosen));
}

}  // namespace window::dialogs
