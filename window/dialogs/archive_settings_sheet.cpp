/*
 * Shows a two-page sheet, Advanced and Comment, that edits settings_, a copy of the caller's
 * record. Each hosted page gets a check callback and a store callback. The Advanced check insists
 * on a readable volume size only while splitting is on. The stores write the pages into settings_,
 * which Settings() hands back after OK.
 */
#include "window/dialogs/archive_settings_sheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "foundation/language.h"
#include "window/dialogs/comment_page.h"
#include "window/dialogs/volume_group.h"
#include "window/models/volume_size.h"

namespace dialogs::ui {
namespace {

QString Lang(uint32_t id, const char16_t* text) { return QString::fromStdU16String(foundation::GetLangString(id, text)); }

}  // namespace

CArchiveSettingsSheet::CArchiveSettingsSheet(const ArchiveSettings& settings, QWidget* parent)
    : CPropertySheet(kAdvancedTemplateId, Lang(1220, u"Archive Properties").toStdU16String(), parent), settings_(settings) {
    AddPage(new CHostedPage(
        kAdvancedTemplateId, Lang(1170, u"Advanced").toStdU16String(), BuildAdvancedPage(),
        [this] {
            int64_t size = 0;
            // With splitting off the size box is not read at all, so any text in it passes.
            return !volumes_->Split() || volumes_->ReadSize(size);
        },
        [this] { return StoreAdvanced(); }));
    commentPage_ = new CCommentPage(settings_);
    AddPage(new CHostedPage(CCommentPage::kTemplateId, Lang(1180, u"Comment").toStdU16String(), commentPage_, {},
                            [this] {
                                commentPage_->Store(settings_);
                                return true;
                            }));
}

QWidget* CArchiveSettingsSheet::BuildAdvancedPage() {
    auto* page = new QWidget;
    auto* compressionLabel = new QLabel(QStringLiteral("Compression level:"));
    compression_ = new QComboBox;
    compression_->addItem(Lang(1110, u"Normal"));
    compression_->addItem(Lang(1120, u"Better"));
    compression_->addItem(Lang(1130, u"Best(slowest)"));
    SetControlId(compression_, 1261);
    compressionLabel->setBuddy(compression_);
    const uint32_t level = uint32_t(settings_.compressionLevel);
    // Levels above 2 show as "Best(slowest)". A negative level cast to unsigned is also above 2,
    // so -1 shows index 2 as well.
    compression_->setCurrentIndex(level > 2 ? 2 : int(level));
    volumes_ = new CVolumeGroup;
    volumes_->Load(settings_.splitVolumes != 0, settings_.volumeSize, settings_.pauseAfterVolume != 0);

    auto* compressionRow = new QHBoxLayout;
    compressionRow->addWidget(compressionLabel);
    compressionRow->addWidget(compression_, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(compressionRow);
    layout->addWidget(volumes_);
    layout->addStretch(1);
    return page;
}

bool CArchiveSettingsSheet::StoreAdvanced() {
    // Starts from the stored size, so with splitting off the old size stays in settings_.
    int64_t size = settings_.volumeSize;
    if (volumes_->Split() && !volumes_->ReadSize(size)) return false;
    settings_.splitVolumes = volumes_->Split() ? 1 : 0;
    settings_.pauseAfterVolume = volumes_->Pause() ? 1 : 0;
    if (settings_.splitVolumes) {
        settings_.volumeSize = size;
        // The autodetect size always turns pausing after each volume on, whatever the pause box
        // says.
        if (size == kAutodetectVolumeSize) settings_.pauseAfterVolume = 1;
    }
    // A level beyond the three offered (set elsewhere) is kept as it is.
    if (uint32_t(settings_.compressionLevel) <= 2) settings_.compressionLevel = compression_->currentIndex();
    return true;
}

}  // namespace dialogs::ui
