#pragma once
// The question the data disc burn dialog puts when it first shows: a new disc
// or data appended to one, the session of that disc to import, and the
// burning drive. The sessions listed are those of the disc in the chosen
// drive; an append imports the chosen session (its files stay on the disc
// and in the new session's tree) unless "Import the selected session" is off,
// when the new session holds the files added for it alone.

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
    // "Append data to disc" chosen.
    bool AppendChosen() const;
    // The session chosen (0 the first), -1 when the disc shows none.
    int Session() const;
    // The chosen session's files go into the new session.
    bool ImportSession() const;

private:
    void UpdateEnabling();
    // The sessions of the disc in the chosen drive, the last one chosen.
    void FillSessions();

    QRadioButton* newDisc_ = nullptr;
    QRadioButton* append_ = nullptr;
    QListWidget* sessions_ = nullptr;
    QCheckBox* import_ = nullptr;
    QComboBox* drive_ = nullptr;
    char16_t listedLetter_ = 0;   // the drive whose sessions are listed
};

}  // namespace window::dialogs
