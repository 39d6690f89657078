#pragma once
// The archive property sheet: how the document (or a caller's own settings
// record) is to be written. One sheet serves every caller through its mode:
//   0 "Archive Properties": Information, Advanced, Comment and, for a
//     document that can be an ISO image, the ISO pages;
//   1 "Save Archive": before a save under a new name, a General page with the
//     file name and format (only formats that have a writer are offered);
//   2, 3 the Advanced and Comment pages only (3 without a document, for the
//     conversion dialogs' own settings);
//   4 Advanced and Comment, starting on the Comment page, plus the ISO pages;
//   5 the Comment page only.
// Audio discs have no Advanced or Comment page. The archive settings travel
// in a record the caller fills before and writes back after OK; the ISO pages
// store their values into the document on OK. In mode 1 the file name is
// read afterwards and saved to.

#include <string>
#include <string_view>

#include "window/models/archive_settings.h"
#include "window/dialogs/property_sheet.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace image {
struct ImageContext;
}

namespace window::dialogs {

class CArchiveInfoPage;
class CCommentPage;
class CIsoDateTimePage;
class CIsoFileSystemPage;

enum ArchiveSheetMode : int {
    kSheetProperties = 0,
    kSheetSave = 1,
    kSheetSettings = 2,
    kSheetOwnSettings = 3,
    kSheetCommentFirst = 4,
    kSheetComment = 5,
};

class CArchiveSheet : public CPropertySheet {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 255;
    static constexpr int kAdvancedTemplateId = 248;

    // ctx: the document (null in mode 3). path: the preset file name (mode 1).
    CArchiveSheet(image::ImageContext* ctx, const ArchiveSettings& settings, int mode, std::u16string_view path = {},
                  QWidget* parent = nullptr);

    int Mode() const { return mode_; }
    // A mode the sheet does not know has no pages and ends as cancelled.
    int exec() override;
    // The conversion dialogs set their password elsewhere.
    void SetPasswordHidden(bool hidden);
    // The ISO File System and ISO Date/Time pages, shown or taken out; a page
    // shown again reads the document anew.
    void ShowIsoPages(bool shown);
    bool IsoPagesShown() const { return isoPage_ != nullptr; }
    CArchiveInfoPage* InfoPage() const { return infoPage_; }

    // After OK: the settings and the file name (with the chosen format's extension).
    const ArchiveSettings& Settings() const { return settings_; }
    std::u16string Path() const;
    // The ISO page while it is in the sheet (an ISO image is chosen).
    CIsoFileSystemPage* IsoPage() const { return isoPage_; }
    int32_t FormatCode() const { return formatCode_; }
    int32_t ArchiveVariant() const { return archiveVariant_; }

public slots:
    void Browse();

private:
    QWidget* BuildGeneralPage();
    QWidget* BuildAdvancedPage();
    void ChooseFormat(int32_t formatCode, int32_t variant, bool isoFamily);
    void ApplySaveFormat();
    void UpdateAdvancedEnabling();
    void OnPasswordClicked();
    void OnChangePassword();
    // The checks and stores of the General and Advanced pages.
    bool CheckPath();
    bool CheckVolumeSize(int64_t* size);
    bool StoreAdvanced();

    image::ImageContext* ctx_;
    int mode_;
    ArchiveSettings settings_;
    int32_t formatCode_ = 151;
    int32_t archiveVariant_ = 1;
    bool isoFamilyChosen_ = false;
    bool passwordOn_ = false;

    QTabWidget* tabs_ = nullptr;
    QLineEdit* path_ = nullptr;
    QRadioButton* zip_ = nullptr;
    QRadioButton* sevenZip_ = nullptr;
    QRadioButton* mzp_ = nullptr;
    QRadioButton* iso_ = nullptr;
    QRadioButton* xdi_ = nullptr;
    QComboBox* compression_ = nullptr;
    QCheckBox* split_ = nullptr;
    QComboBox* volumeSize_ = nullptr;
    QCheckBox* pause_ = nullptr;
    QCheckBox* password_ = nullptr;
    QPushButton* changePassword_ = nullptr;
    QWidget* passwordGroup_ = nullptr;
    CArchiveInfoPage* infoPage_ = nullptr;
    CCommentPage* commentPage_ = nullptr;
    CIsoFileSystemPage* isoPage_ = nullptr;
    CIsoDateTimePage* dateTimePage_ = nullptr;
    CHostedPage* isoHost_ = nullptr;
    CHostedPage* dateTimeHost_ = nullptr;
};

// The "Save Archive" sheet (mode 1) with the name preset.
class CSaveArchiveDlg : public CArchiveSheet {
    Q_OBJECT

public:
    CSaveArchiveDlg(image::ImageContext* ctx, const ArchiveSettings& settings, std::u16string_view path,
                    QWidget* parent = nullptr)
        : CArchiveSheet(ctx, settings, kSheetSave, path, parent) {}
};

// The command-file word SAVE_AS on the current document: the sheet with the
// name preset; on OK the settings are written back, the document saved under
// the sheet's name and opened again from the written file. 1 saved, 0
// cancelled, -1 the save failed (the user has been told why).
int RunSaveArchiveCommand(QWidget* parent, std::u16string_view presetName);

// The current document's archive properties in mode 0 or 4: the document's
// settings fill the sheet, and OK writes them back and marks the document
// modified as they changed. 1 OK, 0 cancelled or nothing to show.
int RunArchivePropertiesCommand(QWidget* parent, int mode);

}  // namespace window::dialogs
