#pragma once
// The three image tools of the Tools menu in one dialog: compress an image
// into XDI (365), decompress XDI into ISO (366), convert between ISO, BIN/CUE
// and XDI (367). Which fields show follows the mode; OK checks the entries
// (window/models/image_tools.h) and keeps the dialog open on a refusal.

#include <string>

#include "window/dialogs/app_dialog.h"
#include "window/models/archive_settings.h"
#include "window/models/image_tools.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace window::dialogs {

class CImageToolDlg : public CAppDialog {
    Q_OBJECT

public:
    CImageToolDlg(window::dialogs::ImageToolMode mode, const std::u16string& source, QWidget* parent = nullptr);
    ~CImageToolDlg() override;

    std::u16string Source() const;
    std::u16string Destination() const;
    int32_t Format() const { return format_; }
    // The accepted password in the archive code page; empty for none.
    const std::string& Password() const { return acceptedPassword_; }
    // Compressing, or converting to XDI: the volumes, compression and comment
    // chosen under "More settings..." (the password is the dialog's own).
    const window::dialogs::ArchiveSettings& Settings() const { return settings_; }

public slots:
    void accept() override;

private:
    void FormatChanged(int index);
    void UpdatePasswordFields();
    void BrowseSource();
    void BrowseDestination();
    void MoreSettings();

    window::dialogs::ImageToolMode mode_;
    int32_t format_ = 0;
    QLineEdit* source_ = nullptr;
    QLineEdit* destination_ = nullptr;
    QComboBox* formats_ = nullptr;
    QCheckBox* protect_ = nullptr;
    QPushButton* more_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* again_ = nullptr;
    std::string acceptedPassword_;
    window::dialogs::ArchiveSettings settings_;
};

}  // namespace window::dialogs
