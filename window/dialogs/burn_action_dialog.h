#pragma once
// The question the data disc burn dialog puts when it first shows: a new disc
// or data appended to one, the session to import, and the burning drive. Only
// the drive is taken over by the burn dialog: the new-or-append choice and the
// session are not read (a data project appends only as its own document says).

#include <QDialog>

#include "optical/drive/optical_drive_list.h"
#include "window/dialogs/app_dialog.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QRadioButton;

namespace window::dialogs {

class CBurnActionDlg : public CAppDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 397;

    // drives: the burn dialog's writers; chosen: the letter to preselect.
    CBurnActionDlg(const optical::OpticalDriveList& drives, char16_t chosen, QWidget* parent = nullptr);

    // The drive chosen (0 when there is none).
    char16_t DriveLetter() const;

private:
    void UpdateEnabling();

    QRadioButton* newDisc_ = nullptr;
    QRadioButton* append_ = nullptr;
    QListWidget* sessions_ = nullptr;
    QCheckBox* import_ = nullptr;
    QComboBox* drive_ = nullptr;
};

}  // namespace window::dialogs
