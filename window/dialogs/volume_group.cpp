/*
 * Builds the volume controls and keeps them consistent. The size box and the pause box are enabled
 * only while split is checked, and choosing the autodetect item from the list checks pause. Load
 * sets the controls from stored values. ReadSize parses whatever text the size box shows and
 * reports a bad size in a message box.
 */
#include "window/dialogs/volume_group.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "window/dialogs/app_dialog.h"
#include "window/faces/drop_guard.h"
#include "window/models/volume_size.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

}  // namespace

CVolumeGroup::CVolumeGroup(QWidget* parent) : QGroupBox(Plain(u"Multiple volumes support: "), parent) {
    CAppDialog::SetControlId(this, 1493);
    auto* layout = new QVBoxLayout(this);
    split_ = new QCheckBox(Plain(u"Split to multiple volumes"), this);
    CAppDialog::SetControlId(split_, 1102);
    auto* label = new QLabel(Plain(u"Volume size(bytes, K means 1024, M means 1024K, G means 1024M):"), this);
    CAppDialog::SetControlId(label, 1478);
    size_ = new QComboBox(this);
    size_->setEditable(true);
    // NoInsert keeps typed sizes out of the list, so the list stays the autodetect item followed
    // by the presets, and Load's index and text lookups hold.
    size_->setInsertPolicy(QComboBox::NoInsert);
    HoldsNoPath(size_);
    // "Autodetect" leads the list and is told by its data, not its
    // (translated) text.
    size_->addItem(QString::fromStdU16String(AutodetectText()), QVariant::fromValue<qlonglong>(kAutodetectVolumeSize));
    // Each preset carries its byte count as item data; any other size has to be typed into the
    // editable box.
    for (const VolumeSizePreset& preset : VolumeSizePresets())
        size_->addItem(QString::fromUtf16(preset.text), QVariant::fromValue<qlonglong>(preset.bytes));
    CAppDialog::SetControlId(size_, 1104);
    label->setBuddy(size_);
    pause_ = new QCheckBox(Plain(u"Pause after each volume"), this);
    CAppDialog::SetControlId(pause_, 1124);
    layout->addWidget(split_);
    layout->addWidget(label);
    layout->addWidget(size_);
    layout->addWidget(pause_);
    // Toggled, not clicked: a box set from code enables the size too.
    connect(split_, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    // activated fires only when the user picks an item, so Load selecting autodetect leaves the
    // pause as it was given.
    connect(size_, &QComboBox::activated, this, [this](int index) {
        if (size_->itemData(index).toLongLong() == kAutodetectVolumeSize) pause_->setChecked(true);
    });
    // Sets the starting enabled state; the split box starts unchecked, so size and pause start
    // disabled.
    UpdateEnabling();
}

void CVolumeGroup::Load(bool split, int64_t volumeSize, bool pause) {
    split_->setChecked(split);
    pause_->setChecked(pause);
    // Autodetect is selected by its index, 0, because its text can be translated.
    if (volumeSize == kAutodetectVolumeSize) {
        size_->setCurrentIndex(0);
    } else {
        const QString shown = QString::fromStdU16String(ShowVolumeSize(volumeSize));
        // A size whose shown text equals a preset's label selects that item; any other size is put
        // into the edit text.
        const int preset = size_->findText(shown);
        if (preset >= 0) size_->setCurrentIndex(preset);
        else size_->setEditText(shown);
    }
    UpdateEnabling();
}

bool CVolumeGroup::Split() const { return split_->isChecked(); }
bool CVolumeGroup::Pause() const { return pause_->isChecked(); }

bool CVolumeGroup::ReadSize(int64_t& size) {
    // The text is read instead of the item data, so preset and typed sizes go through the same
    // parsing.
    const VolumeSizeCheck check = ReadVolumeSizeText(size_->currentText().toStdU16String(), size);
    if (check == VolumeSizeCheck::Ok) return true;
    foundation::AppMessageBox(VolumeSizeMessage(check), foundation::kMbOk | foundation::kMbIconInformation);
    // Focus goes back to the box so the user can correct the size at once.
    size_->setFocus();
    return false;
}

void CVolumeGroup::UpdateEnabling() {
    size_->setEnabled(split_->isChecked());
    pause_->setEnabled(split_->isChecked());
}

}  // namespace window::dialogs
