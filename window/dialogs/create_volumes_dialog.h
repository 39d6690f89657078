#pragma once
// Shown between volumes while a split save pauses: the next volume's path
// (which may be changed, say to another disk), the volume size from here on
// ("Autodetect" first: each volume fills its disk) and whether to pause
// again. OK creates the volume through the question's routine and stays
// open when that fails; Cancel stops the save.

#include "foundation/create_volume_question.h"
#include "window/dialogs/app_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace window::dialogs {

class CCreateVolumesDlg : public CAppDialog {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 253;
    static constexpr int kSizeBox = 1104;
    static constexpr int kPauseBox = 1124;
    static constexpr int kPathEdit = 1123;

    // The question is read now and written back at a successful OK.
    explicit CCreateVolumesDlg(foundation::CreateVolumeQuestion& question, QWidget* parent = nullptr);

public slots:
    void accept() override;

private:
    foundation::CreateVolumeQuestion& question_;
    QComboBox* size_ = nullptr;
    QCheckBox* pause_ = nullptr;
    QLineEdit* path_ = nullptr;
};

}  // namespace window::dialogs
