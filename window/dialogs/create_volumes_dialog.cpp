/*
 * Asks for the next volume of a split save. The constructor seeds the path box, the size combo and
 * the pause box from the CreateVolumeQuestion. accept checks the size text, then the path, then
 * calls the question's create routine. Only after that succeeds does it write path, size and pause
 * back and close. Any failure shows a message and keeps the dialog open with focus on the field at
 * fault.
 */
#include "window/dialogs/create_volumes_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "window/faces/destination_box.h"
#include "window/faces/drop_guard.h"
#include "window/faces/file_dialog_start.h"
#include "window/models/volume_size.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

}  // namespace

CCreateVolumesDlg::CCreateVolumesDlg(foundation::CreateVolumeQuestion& question, QWidget* parent)
    : CAppDialog(kTemplateId, parent), question_(question) {
    setWindowTitle(Plain(u"Create Volume"));
    auto* ready = new QLabel(Plain(u"Quendravine is now ready to create the next volume. Please insert the new disk "
                                   u"if you are using floppy disk or any other removable media."));
    ready->setWordWrap(true);
    ready->setMinimumWidth(420);

    auto* pathText = new QLabel(Plain(u"Next volume:"));
    path_ = new QLineEdit(QString::fromStdU16String(question.path));
    SetControlId(path_, kPathEdit);
    pathText->setBuddy(path_);
    auto* browse = new QPushButton(QStringLiteral("..."));
    SetControlId(browse, 1001);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString chosen =
            QFileDialog::getSaveFileName(this, QString(), window::FileDialogStart(path_->text()), QString(),
                                         nullptr, QFileDialog::DontConfirmOverwrite);
        window::NoteFileDialogChoice(chosen);
        // A cancelled picker returns an empty name and leaves the box as typed.
        if (!chosen.isEmpty()) path_->setText(chosen);
    });

    auto* sizeText = new QLabel(Plain(u"Volume size(bytes, K means 1024, M means 1024K, G means 1024M):"));
    size_ = new QComboBox;
    size_->setEditable(true);
    // Typed sizes are read from the edit text at OK and are never added to the list as items.
    size_->setInsertPolicy(QComboBox::NoInsert);
    HoldsNoPath(size_);
    // Row 0 is Autodetect, carrying kAutodetectVolumeSize as its data; the presets follow, each
    // carrying its byte count.
    size_->addItem(QString::fromStdU16String(AutodetectText()), QVariant::fromValue<qlonglong>(kAutodetectVolumeSize));
    for (const VolumeSizePreset& preset : VolumeSizePresets())
        size_->addItem(QString::fromUtf16(preset.text), QVariant::fromValue<qlonglong>(preset.bytes));
    SetControlId(size_, kSizeBox);
    sizeText->setBuddy(size_);
    if (question.volumeSize == kAutodetectVolumeSize) {
        size_->setCurrentIndex(0);
    } else {
        // The stored size is shown in the same text form as the presets. A size equal to a preset
        // selects that row; any other size goes into the edit text as free text.
        const QString shown = QString::fromStdU16String(ShowVolumeSize(question.volumeSize));
        const int preset = size_->findText(shown);
        if (preset >= 0) size_->setCurrentIndex(preset);
        else size_->setEditText(shown);
    }

    pause_ = new QCheckBox(Plain(u"Pause after each volume"));
    SetControlId(pause_, kPauseBox);
    // Pause starts checked whenever the size is Autodetect, whatever question.pause holds.
    pause_->setChecked(question.pause || question.volumeSize == kAutodetectVolumeSize);
    // activated fires on a user pick, not on the setCurrentIndex above. Picking Autodetect checks
    // pause, but picking another row afterwards does not uncheck it.
    connect(size_, &QComboBox::activated, this, [this](int index) {
        if (size_->itemData(index).toLongLong() == kAutodetectVolumeSize) pause_->setChecked(true);
    });

    auto* grid = new QGridLayout;
    grid->addWidget(pathText, 0, 0);
    grid->addWidget(path_, 0, 1);
    grid->addWidget(browse, 0, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ready);
    layout->addLayout(grid);
    layout->addWidget(sizeText);
    layout->addWidget(size_);
    layout->addWidget(pause_);
    layout->addWidget(MakeOkCancelButtons());
}

void CCreateVolumesDlg::accept() {
    // size starts at the stored value and is handed to ReadVolumeSizeText; it is what gets stored
    // below once every check passes.
    int64_t size = question_.volumeSize;
    const VolumeSizeCheck check = ReadVolumeSizeText(size_->currentText().toStdU16String(), size);
    if (check != VolumeSizeCheck::Ok) {
        foundation::AppMessageBox(VolumeSizeMessage(check), foundation::kMbOk | foundation::kMbIconInformation);
        size_->setFocus();
        return;
    }
    // When TakeDestinationInto refuses the box's text, the dialog stays open and nothing is
    // written back.
    if (!window::TakeDestinationInto(path_)) return;
    const std::u16string path = path_->text().toStdU16String();
    // An empty path or a question without a create routine counts as a failure, just like a create
    // call that returns false.
    if (path.empty() || !question_.create || !question_.create(path)) {
        // The volume could not be made there: the user may pick another place.
        foundation::ShowLastError(path);
        path_->setFocus();
        return;
    }
    question_.path = path;
    question_.volumeSize = size;
    // Same rule as at construction: an Autodetect size always stores pause as true.
    question_.pause = pause_->isChecked() || size == kAutodetectVolumeSize;
    CAppDialog::accept();
}

}  // namespace window::dialogs
