#pragma once
// The archive sheet's "Information" page: the document's type, what its tree
// holds, its size and what it takes on disk, and the switch that shows or
// hides the sheet's ISO pages.

#include "window/dialogs/property_sheet.h"
#include "window/models/archive_info.h"

class QCheckBox;
class QLabel;

namespace image {
struct ImageContext;
}

namespace window::dialogs {

class CArchiveSheet;

class CArchiveInfoPage : public CPropertyPage {
    Q_OBJECT

public:
    static constexpr int kTemplateId = 321;

    CArchiveInfoPage(CArchiveSheet* sheet, image::ImageContext* ctx);
    void OnInitPage() override;
    const ArchiveInfoTexts& Texts() const { return texts_; }
    QCheckBox* IsoPagesBox() const { return isoPages_; }

private:
    CArchiveSheet* sheet_;
    image::ImageContext* ctx_;
    ArchiveInfoTexts texts_;
    QCheckBox* isoPages_ = nullptr;
};

}  // namespace window::dialogs
