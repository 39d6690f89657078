/*
 * One property sheet serves two jobs: saving a document as an archive or image, and viewing or
 * editing its archive properties, with the mode choosing the pages. The constructor adds the pages
 * in order. In save mode it then passes the preset name's extension to ChooseFormat.
 * ApplySaveFormat then rewrites the name's extension, sets the document's UDF and Joliet fields,
 * adds or removes the two ISO pages and renames the current document. Store callbacks write into
 * settings_, a copy that the two command functions apply to the current document after OK.
 */
#include "window/dialogs/archive_sheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/document_edits.h"
#include "app/document_lifecycle.h"
#include "app/save_engine.h"
#include "window/faces/destination_box.h"
#include "window/faces/file_dialog_start.h"
#include "window/dialogs/archive_info_page.h"
#include "window/dialogs/comment_page.h"
#include "window/dialogs/image_button.h"
#include "window/faces/icons.h"
#include "window/dialogs/iso_date_time_page.h"
#include "window/dialogs/iso_file_system_page.h"
#include "window/dialogs/password_dialog.h"
#include "window/dialogs/volume_group.h"
#include "window/models/archive_info.h"
#include "window/models/volume_size.h"
#include "window/faces/lang_text.h"
#include "foundation/file_filters.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/paths.h"
#include "foundation/window_faces.h"
#include "image/detect/format_detect.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/sectors/format_table.h"
#include "platform/text.h"

namespace window::dialogs {

namespace {

namespace fc = image::format_code;

// Variant 2 of the archive format is 7z and any other variant is zip. Every format not named here
// gets "iso", so ISO and unknown codes both give "iso".
const char16_t* ExtensionOf(int32_t format, int32_t variant) {
    if (format == fc::kArchive) return variant == 2 ? u"7z" : u"zip";
    if (format == fc::kMzp) return u"mzp";
    if (format == fc::kXdi) return u"xdi";
    return u"iso";
}

// The radio buttons, ChooseFormat and the save flow all depend on this check for a registered
// writer.
bool HasWriter(int32_t format) { return app::GetDocumentWriter(format) != nullptr; }

// Modes are taken as a range, so any value from kSheetProperties to kSheetComment is accepted;
// other values leave the sheet without pages.
bool KnownMode(int mode) { return mode >= kSheetProperties && mode <= kSheetComment; }

QString CaptionOf(int mode) {
    return mode == kSheetSave ? Lang(1240, u"Save Archive") : Lang(1220, u"Archive Properties");
}

}  // namespace

CArchiveSheet::CArchiveSheet(image::ImageContext* ctx, const ArchiveSettings& settings, int mode,
                             std::u16string_view path, QWidget* parent)
    : CPropertySheet(mode == kSheetSave ? kTemplateId : 0, CaptionOf(mode).toStdU16String(), parent), ctx_(ctx),
      mode_(mode), settings_(settings) {
    // Set before the mode check, so tabs_ holds a value even for a sheet left without pages.
    tabs_ = Tabs();
    // An unknown mode returns with no page, and exec then rejects without showing anything.
    if (!KnownMode(mode)) return;
    const bool audio = IsAudioDocument(ctx);
    // Saving an audio document gets neither an Advanced nor a Comment page. kSheetComment gets
    // only the Comment page. kSheetCommentFirst gets Advanced and Comment for any document.
    const bool archivePages = mode == kSheetProperties || mode == kSheetSave ? !audio : mode != kSheetComment;
    if (mode == kSheetProperties) {
        infoPage_ = new CArchiveInfoPage(this, ctx);
        AddPage(infoPage_);
    }
    // The format chosen on the General page decides what the other pages
    // offer, so the pages that follow it are built here.
    if (mode == kSheetSave)
        AddPage(new CHostedPage(kTemplateId, Lang(1140, u"General").toStdU16String(), BuildGeneralPage(), {},
                                [this] { return CheckPath(); }));
    // The check callback only validates the volume size; the store callback repeats the check
    // before writing, so a bad size is refused either way.
    if (archivePages)
        AddPage(new CHostedPage(kAdvancedTemplateId, Lang(1170, u"Advanced").toStdU16String(), BuildAdvancedPage(),
                                [this] { return CheckVolumeSize(nullptr); }, [this] { return StoreAdvanced(); }));
    if (archivePages || mode == kSheetComment) {
        commentPage_ = new CCommentPage(settings_);
        AddPage(new CHostedPage(CCommentPage::kTemplateId, Lang(1180, u"Comment").toStdU16String(), commentPage_, {},
                                [this] {
                                    commentPage_->Store(settings_);
                                    return true;
                                }));
    }

    // A read-only document can only be looked at here.
    if (ctx && ctx == image::g_CurrentDocument && image::IsCurrentDocumentReadOnly()) OkButton()->setEnabled(false);

    if (mode != kSheetSave) {
        if ((mode == kSheetProperties || mode == kSheetCommentFirst) && IsIsoCapableDocument(ctx)) ShowIsoPages(true);
        // In this mode the pages are added Advanced then Comment, so index 1 is the Comment page;
        // the ISO pages added just above come after it.
        if (mode == kSheetCommentFirst) SetActivePage(1);
        return;
    }
    // The format follows the preset name's extension (only zip, 7z and mzp
    // are told apart; anything else is an ISO image).
    path_->setText(QString::fromStdU16String(std::u16string(path)));
    // "Disc.7Z" lowers to "7z" and picks the 7z variant. "disc.xdi" falls to the last branch and
    // becomes an ISO image, since the preset never sets the ISO-family flag.
    const std::u16string extension = platform::ToLower(image::GetFileExtension(path));
    if (extension.empty()) ChooseFormat(fc::kArchive, 1, false);
    else if (extension == u"zip") ChooseFormat(fc::kArchive, 1, false);
    else if (extension == u"7z") ChooseFormat(fc::kArchive, 2, false);
    else if (extension == u"mzp") ChooseFormat(fc::kMzp, 0, false);
    else ChooseFormat(fc::kIso, 0, false);
}

int CArchiveSheet::exec() {
    // A sheet with no pages is rejected without being shown.
    if (PageCount() == 0) return QDialog::Rejected;
    return CPropertySheet::exec();
}

void CArchiveSheet::SetPasswordHidden(bool hidden) {
    // The group exists only once the Advanced page is built, so the call does nothing for sheets
    // without that page.
    if (passwordGroup_) passwordGroup_->setHidden(hidden);
}

QWidget* CArchiveSheet::BuildGeneralPage() {
    auto* page = new QWidget;
    auto* nameLabel = new QLabel(Plain(u"File name:"));
    path_ = new QLineEdit;
    path_->setMinimumWidth(360);
    SetControlId(path_, 1078);
    nameLabel->setBuddy(path_);
    // The browse button shows the open-folder image; "..." only when the
    // image is missing.
    auto* browse = new CImageButton;
    const QIcon browseIcon = window::BuiltInIcon(QStringLiteral("document-open"));
    if (browseIcon.isNull()) browse->setText(QStringLiteral("..."));
    else browse->SetIconImage(browseIcon);
    // Not auto-default, so it does not become the default button when it has focus, and Enter in
    // the name field still reaches OK.
    browse->setAutoDefault(false);
    browse->setToolTip(Plain(u"Browse"));
    SetControlId(browse, 1001);
    connect(browse, &QPushButton::clicked, this, &CArchiveSheet::Browse);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(path_, 1);
    nameRow->addWidget(browse);

    zip_ = new QRadioButton(Plain(u"ZIP Archive"));
    sevenZip_ = new QRadioButton(Plain(u"7Z Archive"));
    mzp_ = new QRadioButton(Plain(u"MZP Archive"));
    iso_ = new QRadioButton(Plain(u"ISO Image File"));
    xdi_ = new QRadioButton(Plain(u"XDI Image File"));
    SetControlId(zip_, 1434);
    SetControlId(sevenZip_, 1435);
    SetControlId(mzp_, 1436);
    SetControlId(iso_, 1437);
    SetControlId(xdi_, 1556);
    // Only what can be written is offered.
    zip_->setEnabled(HasWriter(fc::kArchive));
    sevenZip_->setEnabled(HasWriter(fc::kArchive));
    mzp_->setEnabled(HasWriter(fc::kMzp));
    iso_->setEnabled(HasWriter(fc::kIso));
    xdi_->setEnabled(HasWriter(fc::kXdi));
    // ZIP, 7Z and MZP leave the ISO-family flag as it is; only ISO and XDI set it.
    connect(zip_, &QRadioButton::clicked, this, [this] { ChooseFormat(fc::kArchive, 1, false); });
    connect(sevenZip_, &QRadioButton::clicked, this, [this] { ChooseFormat(fc::kArchive, 2, false); });
    connect(mzp_, &QRadioButton::clicked, this, [this] { ChooseFormat(fc::kMzp, 0, false); });
    connect(iso_, &QRadioButton::clicked, this, [this] { ChooseFormat(fc::kIso, 0, true); });
    connect(xdi_, &QRadioButton::clicked, this, [this] { ChooseFormat(fc::kXdi, 0, true); });
    auto* formats = new QGroupBox(Plain(u"Format"));
    auto* grid = new QGridLayout(formats);
    grid->addWidget(zip_, 0, 0);
    grid->addWidget(sevenZip_, 1, 0);
    grid->addWidget(mzp_, 2, 0);
    grid->addWidget(iso_, 0, 1);
    grid->addWidget(xdi_, 1, 1);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(nameLabel);
    layout->addLayout(nameRow);
    layout->addWidget(formats);
    layout->addStretch(1);
    return page;
}

QWidget* CArchiveSheet::BuildAdvancedPage() {
    auto* page = new QWidget;
    auto* compressionLabel = new QLabel(Plain(u"Compression level:"));
    compression_ = new QComboBox;
    compression_->addItem(Lang(1110, u"Normal"));
    compression_->addItem(Lang(1120, u"Better"));
    compression_->addItem(Lang(1130, u"Best(slowest)"));
    SetControlId(compression_, 1261);
    compressionLabel->setBuddy(compression_);
    const uint32_t level = uint32_t(settings_.compressionLevel);
    // Levels above 2, including a negative level read as unsigned, show as the last entry;
    // StoreAdvanced then keeps such a level unchanged.
    compression_->setCurrentIndex(level > 2 ? 2 : int(level));

    // The volume controls are the Split Archive dialog's.
    auto* volumes = new CVolumeGroup;
    volumes->Load(settings_.splitVolumes != 0, settings_.volumeSize, settings_.pauseAfterVolume != 0);
    // The group's boxes are kept so that this sheet can read them and switch their enabling
    // itself.
    split_ = volumes->SplitBox();
    volumeSize_ = volumes->SizeBox();
    pause_ = volumes->PauseBox();
    // Splitting decides whether the size and pause boxes can be used.
    connect(split_, &QCheckBox::clicked, this, &CArchiveSheet::UpdateAdvancedEnabling);

    // passwordOn_ is the page's working state; settings_.passwordEnabled is written from it only
    // when the page is stored.
    passwordOn_ = settings_.passwordEnabled != 0;
    password_ = new QCheckBox(Plain(u"Enable password protection"));
    SetControlId(password_, 1100);
    changePassword_ = new QPushButton(Plain(u"Change password..."));
    changePassword_->setAutoDefault(false);
    SetControlId(changePassword_, 1101);
    connect(password_, &QCheckBox::clicked, this, &CArchiveSheet::OnPasswordClicked);
    connect(changePassword_, &QPushButton::clicked, this, &CArchiveSheet::OnChangePassword);
    auto* protection = new QGroupBox(Plain(u"Password"));
    passwordGroup_ = protection;
    auto* protectionLayout = new QHBoxLayout(protection);
    protectionLayout->addWidget(password_);
    protectionLayout->addStretch(1);
    protectionLayout->addWidget(changePassword_);

    auto* compressionRow = new QHBoxLayout;
    compressionRow->addWidget(compressionLabel);
    compressionRow->addWidget(compression_, 1);
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(compressionRow);
    layout->addWidget(volumes);
    layout->addWidget(protection);
    layout->addStretch(1);
    // Sets the first enabling and the password box from passwordOn_.
    UpdateAdvancedEnabling();
    return page;
}

// The trimmed text of the name field, or empty when the sheet has no General page.
std::u16string CArchiveSheet::Path() const { return path_ ? path_->text().trimmed().toStdU16String() : u""; }

void CArchiveSheet::ChooseFormat(int32_t formatCode, int32_t variant, bool isoFamily) {
    // A format without a writer is never the choice: an ISO image is always possible.
    if (!HasWriter(formatCode)) {
        // For example, MZP without a writer becomes ISO variant 0.
        formatCode = fc::kIso;
        variant = 0;
    }
    formatCode_ = formatCode;
    archiveVariant_ = variant;
    // The flag is only ever set, so once ISO or XDI has been clicked it holds for the rest of the
    // sheet's life.
    if (isoFamily) isoFamilyChosen_ = true;
    ApplySaveFormat();
}

void CArchiveSheet::ApplySaveFormat() {
    const std::u16string path = Path();
    // An empty name stays empty. Otherwise the name gets the format's extension, which is appended
    // when the name has none.
    if (!path.empty())
        path_->setText(QString::fromStdU16String(foundation::ChangeFileExtension(
            path, ExtensionOf(formatCode_, archiveVariant_), foundation::MissingExtension::Append)));
    // The document's file systems follow the choice at once.
    if (ctx_) {
        // With the ISO-family flag, UDF is on and Joliet is 0. Otherwise UDF is off, and only an
        // ISO image gets Joliet level 3; other formats keep their Joliet level.
        if (isoFamilyChosen_) {
            ctx_->udfFlag = 1;
            ctx_->jolietLevel = 0;
        } else {
            ctx_->udfFlag = 0;
            if (formatCode_ == fc::kIso) ctx_->jolietLevel = 3;
        }
    }
    // Only an ISO image has ISO pages; a page added again reads the document anew.
    ShowIsoPages(formatCode_ == fc::kIso);
    // The file-system page, new or kept, gets the same UDF and Joliet pairing that was just set on
    // the document.
    if (isoPage_) {
        if (isoFamilyChosen_) isoPage_->SetUdfAndJoliet(true, false);
        else isoPage_->SetUdfAndJoliet(false, true);
    }
    // The frame names the document after the file it is to become.
    if (ctx_ && ctx_ == image::g_CurrentDocument && !Path().empty()) {
        app::SetNewDocumentName(Path());
        app::DocumentWindowServices().UpdateTitle();
    }
    // The button is picked from the final format, which differs from the one clicked when
    // ChooseFormat fell back to ISO.
    QRadioButton* checked = formatCode_ == fc::kArchive ? (archiveVariant_ == 2 ? sevenZip_ : zip_)
                            : formatCode_ == fc::kMzp   ? mzp_
                            : formatCode_ == fc::kXdi   ? xdi_
                                                        : iso_;
    checked->setChecked(true);
}

void CArchiveSheet::ShowIsoPages(bool shown) {
    // The ISO pages describe a document; settings of their own have none.
    if (shown && !ctx_) return;
    // isoPage_ records whether the pages are in the sheet, so showing twice adds them once and
    // hiding twice removes nothing.
    if (shown && !isoPage_) {
        isoPage_ = new CIsoFileSystemPage(ctx_);
        dateTimePage_ = new CIsoDateTimePage(ctx_);
        isoHost_ = new CHostedPage(CIsoFileSystemPage::kTemplateId, Lang(1160, u"ISO File System").toStdU16String(), isoPage_, {}, [this] {
            isoPage_->Store();
            return true;
        });
        dateTimeHost_ = new CHostedPage(CIsoDateTimePage::kTemplateId, Lang(1190, u"ISO Date/Time").toStdU16String(), dateTimePage_, {}, [this] {
            dateTimePage_->Store();
            return true;
        });
        AddPage(isoHost_);
        AddPage(dateTimeHost_);
    } else if (!shown && isoPage_) {
        RemovePage(isoHost_);
        RemovePage(dateTimeHost_);
        // The pointers are cleared so the next show builds new pages.
        isoHost_ = dateTimeHost_ = nullptr;
        isoPage_ = nullptr;
        dateTimePage_ = nullptr;
    }
}

void CArchiveSheet::Browse() {
    foundation::FileFilterList filters;
    std::u16string extension;
    // Variant 1 gets the zip filter and any other archive variant gets 7z. XDI has no filter of
    // its own and uses the ISO one.
    if (formatCode_ == fc::kArchive && archiveVariant_ == 1) filters = foundation::BuildZipFilter(), extension = u".zip";
    else if (formatCode_ == fc::kArchive) filters = foundation::Build7zFilter(), extension = u".7z";
    else if (formatCode_ == fc::kMzp) filters = foundation::BuildMzpFilter(), extension = u".mzp";
    else filters = foundation::BuildIsoFilter(), extension = u".iso";
    std::optional<std::u16string> chosen;
    if (foundation::InstalledWindowFaces()) {
        chosen = foundation::ShowSaveFileDialog(this, filters, extension, Path(), {});
    } else {
        // The program's own file dialog is not installed (tests, a bare start-up).
        const QString name = QFileDialog::getSaveFileName(this, QString(), window::FileDialogStart(path_->text()));
        window::NoteFileDialogChoice(name);
        if (!name.isEmpty()) chosen = name.toStdU16String();
    }
    // A cancelled file dialog leaves the name as it was.
    if (!chosen) return;
    // The chosen name gets the format's own extension by the same rule as ApplySaveFormat, so an
    // XDI save picked through the ISO filter still ends in xdi.
    path_->setText(QString::fromStdU16String(foundation::ChangeFileExtension(
        *chosen, ExtensionOf(formatCode_, archiveVariant_), foundation::MissingExtension::Append)));
}

void CArchiveSheet::UpdateAdvancedEnabling() {
    volumeSize_->setEnabled(split_->isChecked());
    pause_->setEnabled(split_->isChecked());
    changePassword_->setEnabled(passwordOn_);
    // The box is reset from passwordOn_ each time because a click toggles it before the handler
    // runs; a cancelled password dialog therefore leaves it unchecked again.
    password_->setChecked(passwordOn_);
}

void CArchiveSheet::OnPasswordClicked() {
    // There are three cases. Turning protection on asks for a new password. Turning off a password
    // set only in this sheet, not yet stored as enabled, drops it without asking. Turning off a
    // stored password asks first, and answering No keeps it on.
    if (!passwordOn_) {
        CPasswordDlg dialog(true, this);
        if (dialog.exec() == QDialog::Accepted) {
            // Cancelling leaves passwordOn_ false, and the box is unchecked again below.
            settings_.password = dialog.Password();
            passwordOn_ = true;
        }
    } else if (settings_.passwordEnabled == 0) {
        passwordOn_ = false;
        // The password text is cleared along with the switch, so nothing set in this session is
        // left behind.
        settings_.password.fill(0);
    } else if (foundation::AppMessageBox(foundation::GetLangString(950, u"Do you want to remove the password?"),
                                         foundation::kMbYesNo | foundation::kMbIconQuestion) == foundation::kIdYes) {
        // The archive writer encrypts whenever a password text is present, so
        // a removed password leaves none behind.
        settings_.passwordEnabled = 0;
        settings_.password.fill(0);
        passwordOn_ = false;
    }
    UpdateAdvancedEnabling();
}

void CArchiveSheet::OnChangePassword() {
    // The button is disabled while protection is off, and this check also guards the call, so
    // nothing is asked then.
    if (passwordOn_) {
        CPasswordDlg dialog(false, this);
        // Cancelling keeps the old password.
        if (dialog.exec() == QDialog::Accepted) settings_.password = dialog.Password();
    }
    UpdateAdvancedEnabling();
}

bool CArchiveSheet::CheckPath() {
    // An empty name, or one that names no file of this computer (told),
    // keeps the user on the name.
    if (!path_ || (!Path().empty() && window::TakeDestinationInto(path_))) return true;
    // The General page is page 0 in save mode, the only mode with a name field.
    SetActivePage(0);
    path_->setFocus();
    return false;
}

bool CArchiveSheet::CheckVolumeSize(int64_t* size) {
    // Only checked while splitting is on; otherwise any text in the size box passes.
    if (!split_ || !split_->isChecked()) return true;
    int64_t read = settings_.volumeSize;
    const VolumeSizeCheck check = ReadVolumeSizeText(volumeSize_->currentText().toStdU16String(), read);
    if (check != VolumeSizeCheck::Ok) {
        foundation::AppMessageBox(VolumeSizeMessage(check), foundation::kMbOk | foundation::kMbIconInformation);
        volumeSize_->setFocus();
        return false;
    }
    // The check callback passes null and only wants the verdict; StoreAdvanced passes its own
    // variable to receive the size.
    if (size) *size = read;
    return true;
}

bool CArchiveSheet::StoreAdvanced() {
    // With splitting off, the stored size is kept.
    int64_t size = settings_.volumeSize;
    if (!CheckVolumeSize(&size)) return false;
    settings_.splitVolumes = split_->isChecked() ? 1 : 0;
    settings_.pauseAfterVolume = pause_->isChecked() ? 1 : 0;
    if (settings_.splitVolumes) {
        settings_.volumeSize = size;
        // The autodetect size always forces pausing on.
        if (size == kAutodetectVolumeSize) settings_.pauseAfterVolume = 1;
    }
    // A level outside 0 to 2 is kept as it is, matching how the box displays it.
    if (uint32_t(settings_.compressionLevel) <= 2) settings_.compressionLevel = compression_->currentIndex();
    // Only here does the page's protection state reach settings_; a removal confirmed in
    // OnPasswordClicked has already cleared the stored flag.
    settings_.passwordEnabled = passwordOn_ ? 1 : 0;
    return true;
}

int RunSaveArchiveCommand(QWidget* parent, std::u16string_view presetName) {
    image::ImageContext* ctx = image::g_CurrentDocument;
    // Returns -1 with no current document or a failed save, 0 when cancelled, and 1 when saved.
    if (!ctx) return -1;
    CSaveArchiveDlg sheet(ctx, GetArchiveSettings(*ctx), presetName, parent);
    if (sheet.exec() != QDialog::Accepted) return 0;
    // The result of SetArchiveSettings becomes the modified flag only when non-zero, so an
    // unchanged record does not clear an earlier modification.
    if (const int changed = SetArchiveSettings(*ctx, sheet.Settings()); changed != 0) ctx->modified = changed;
    // Saves to the name from the General page.
    if (app::SaveDocument(*ctx, sheet.Path(), -1, nullptr) != 0) return -1;
    // Reopens the written file when the document has a path after saving.
    if (!ctx->documentPath.empty()) app::ReopenWrittenFile(ctx->documentPath);
    return 1;
}

}  // namespace window::dialogs

namespace window::dialogs {

int RunArchivePropertiesCommand(QWidget* parent, int mode) {
    image::ImageContext* ctx = image::g_CurrentDocument;
    // Only the properties and comment-first modes run from here; any other mode returns 0 without
    // building a sheet.
    if (!ctx || (mode != kSheetProperties && mode != kSheetCommentFirst)) return 0;
    CArchiveSheet sheet(ctx, GetArchiveSettings(*ctx), mode, {}, parent);
    if (sheet.exec() != QDialog::Accepted) return 0;
    // Whatever SetArchiveSettings returns becomes the document's modified state.
    app::SetDocumentModified(SetArchiveSettings(*ctx, sheet.Settings()));
    return 1;
}

}  // namespace window::dialogs
