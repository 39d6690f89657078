/*
 * Edits the system's virtual-drive settings through a CDriveSettingsForm. The constructor reads
 * the settings from the system target into the form and remembers the temporary folder as opened.
 * accept checks the folder box, then applies the form's values together with that opened folder.
 * RunVirtualDriveConfigDialog reports whether OK closed it.
 */
#include "window/dialogs/drive_config_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "foundation/system_facts.h"
#include "vdrive/drive_settings.h"
#include "window/dialogs/drive_settings_form.h"

namespace window::dialogs {

CVirtualDriveConfigDlg::CVirtualDriveConfigDlg(QWidget* parent) : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QString::fromStdU16String(
        foundation::GetLangString(30930, u"Quendravine Virtual Drive Configuration")));
    auto* layout = new QVBoxLayout(this);
    form_ = new CDriveSettingsForm(kConfigDialogDriveIds, this);
    layout->addWidget(form_);
    layout->addWidget(MakeOkCancelButtons());
    const vdrive::DriveSettings settings = vdrive::ReadDriveSettings(vdrive::SystemDriveSettingsTarget());
    // Kept so ApplyDriveSettings receives the folder as it was at open, alongside the edited one.
    initialTempFolder_ = settings.tempFolder;
    form_->Load(settings);
    const int32_t kind = foundation::GetWindowsKind();
    // On the Other and 98/Me Windows kinds the values are shown read-only.
    form_->SetEditable(kind != foundation::kWindowsKindOther && kind != foundation::kWindowsKind98Me);
}

void CVirtualDriveConfigDlg::accept() {
    // A refused temporary folder keeps the dialog open, and nothing is applied.
    if (!form_->CheckTempFolder()) return;
    vdrive::ApplyDriveSettings(form_->Read(), initialTempFolder_, vdrive::SystemDriveSettingsTarget());
    CAppDialog::accept();
}

bool RunVirtualDriveConfigDialog(QWidget* parent) {
    CVirtualDriveConfigDlg dlg(parent);
    return dlg.exec() == QDialog::Accepted;
}

}  // namespace window::dialogs
