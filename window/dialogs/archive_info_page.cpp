/*
 * Builds the Information page when the sheet initialises it. The texts come from the document
 * through MakeArchiveInfoTexts, and each is shown as a selectable label tagged with its control
 * id. A check box reflects the sheet's ISO pages and switches them on or off. The page keeps its
 * sheet for that switch and the document for the texts.
 */
#include "window/dialogs/archive_info_page.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "window/dialogs/app_dialog.h"
#include "window/dialogs/archive_sheet.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {

namespace {

QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }
}  // namespace

CArchiveInfoPage::CArchiveInfoPage(CArchiveSheet* sheet, image::ImageContext* ctx)
    : CPropertyPage(kTemplateId, foundation::GetLangString(1150, u"Information")), sheet_(sheet), ctx_(ctx) {}

void CArchiveInfoPage::OnInitPage() {
    // The rows below point into texts_, so it is filled first; it stays a member so that Texts()
    // can hand out the same strings later.
    texts_ = MakeArchiveInfoTexts(ctx_);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    const struct {
        int id;
        const char16_t* label;
        const std::u16string* text;
    } rows[] = {
        {1028, u"Type:", &texts_.type},
        {1048, u"Contents:", &texts_.counts},
        {1034, u"Total size:", &texts_.totalSize},
        {1449, u"Packed size:", &texts_.packedSize},
        {1450, u"Ratio:", &texts_.ratio},
    };
    for (const auto& row : rows) {
        auto* value = new QLabel(Q(*row.text));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        CAppDialog::SetControlId(value, row.id);
        form->addRow(Plain(row.label), value);
        // The sizes sit apart from what the document is.
        if (row.id == 1048) {
            auto* line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            form->addRow(line);
        }
    }
    isoPages_ = new QCheckBox(Plain(u"Display ISO archive properties pages"));
    CAppDialog::SetControlId(isoPages_, 1150);
    isoPages_->setChecked(sheet_->IsoPagesShown());
    // clicked fires only on a user click, unlike toggled, so the setChecked call above does not
    // call back into the sheet.
    connect(isoPages_, &QCheckBox::clicked, this, [this](bool checked) { sheet_->ShowIsoPages(checked); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addSpacing(12);
    layout->addWidget(isoPages_);
    layout->addStretch(1);
}

}  // namespace window::dialogs
