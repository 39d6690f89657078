#pragma once
// "Archive Properties" for an output that is not a document (an image made
// from a disc): the compression level and the volumes on the Advanced page,
// the comment on the Comment page, edited on a copy of the caller's settings
// record. The password is not here: the caller's own dialog takes it.

#include "window/dialogs/property_sheet.h"
#include "window/models/archive_settings.h"

class QComboBox;

namespace dialogs::ui {

class CCommentPage;
class CVolumeGroup;

class CArchiveSettingsSheet : public CPropertySheet {
    Q_OBJECT

public:
    static constexpr int kAdvancedTemplateId = 248;

    explicit CArchiveSettingsSheet(const ArchiveSettings& settings, QWidget* parent = nullptr);

    // After OK: the edited copy.
    const ArchiveSettings& Settings() const { return settings_; }

private:
    QWidget* BuildAdvancedPage();
    bool StoreAdvanced();

    ArchiveSettings settings_;
    QComboBox* compression_ = nullptr;
    CVolumeGroup* volumes_ = nullptr;
    CCommentPage* commentPage_ = nullptr;
};

}  // namespace dialogs::ui
