/*
 * Runs the make-image dialog and the job it starts. The constructor fills the drive list, and
 * SuggestDestination proposes a file in the documents folder named from the disc label, switching
 * to BIN when the disc needs it. FormatChanged keeps the destination's extension and the XDI-only
 * controls in step with the chosen format. accept checks the destination and the password, copies
 * a confirmed password into settings_, and forces BIN again if the disc needs it.
 * RunMakeImageCommand chains the dialog into RunMakeImage. That runs MakeImageFromDisc on the
 * progress dialog's worker and turns the outcome into 1, 0 or -1.
 */
#include "window/dialogs/make_image_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/xdi_sector_output.h"
#include "foundation/file_filters.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/progress_callbacks.h"
#include "foundation/settings.h"
#include "image/document/image_context.h"
#include "window/faces/destination_box.h"
#include "window/faces/file_dialog_start.h"
#include "window/dialogs/archive_sheet.h"
#include "window/dialogs/progress_dialog.h"
#include "window/dialogs/secret_edit.h"
#include "window/models/image_tools.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

using optical::MakeImageFormat;

// The extension is replaced only when the last dot comes after the last slash. For example,
// "/a.b/disc" becomes "/a.b/disc.iso", while "/x/disc.bin" becomes "/x/disc.xdi" for XDI. When
// neither character is found, both indexes are -1 and the extension is simply appended. An empty
// path stays empty, so a cleared destination does not turn into a bare extension.
QString WithExtension(const QString& path, MakeImageFormat format) {
    if (path.isEmpty()) return path;
    const QString ext = format == MakeImageFormat::Bin   ? QStringLiteral(".bin")
                        : format == MakeImageFormat::Xdi ? QStringLiteral(".xdi")
                                                         : QStringLiteral(".iso");
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return (dot > slash ? path.left(dot) : path) + ext;
}

}  // namespace

CMakeImageDlg::~CMakeImageDlg() { WipeSecretEdits({password_, again_}); }

CMakeImageDlg::CMakeImageDlg(char16_t presetLetter, QWidget* parent) : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Make Image File from Disc"));
    drive_ = new QComboBox;
    SetControlId(drive_, 1017);
    optical::RebuildOpticalDriveList(drives_, true);
    for (const optical::OpticalDriveInfo& d : drives_.drives) {
        // The drive letter is stored as the item's int data, and DriveLetter reads it back.
        drive_->addItem(QString::fromStdU16String(d.text), QVariant(int(d.letter)));
        // When no letter matches, including 0, the combo box stays on its first item.
        if (d.letter == presetLetter) drive_->setCurrentIndex(drive_->count() - 1);
    }
    destination_ = new QLineEdit;
    destination_->setMinimumWidth(360);
    SetControlId(destination_, 1019);
    auto* browse = new QPushButton(QStringLiteral("..."));
    browse->setFixedWidth(36);
    SetControlId(browse, 1001);
    connect(browse, &QPushButton::clicked, this, &CMakeImageDlg::Browse);
    format_ = new QComboBox;
    format_->addItem(Lang(30760, u"Standard ISO Images") + QStringLiteral(" (.ISO)"));
    format_->addItem(Lang(30801, u"BIN Image Files") + QStringLiteral(" (.BIN/.CUE)"));
    format_->addItem(Lang(30802, u"Extended Disc Image Files") + QStringLiteral(" (.XDI)"));
    SetControlId(format_, 1508);
    connect(format_, &QComboBox::currentIndexChanged, this, &CMakeImageDlg::FormatChanged);
    connect(drive_, &QComboBox::currentIndexChanged, this, &CMakeImageDlg::SuggestDestination);

    // The archive settings start with the application's compression level.
    settings_.compressionLevel = int32_t(foundation::GetCompressionLevel());
    protect_ = new QCheckBox(QStringLiteral("Enable password protection"));
    SetControlId(protect_, 1100);
    connect(protect_, &QCheckBox::toggled, this, &CMakeImageDlg::UpdatePasswordEditsEnabled);
    password_ = new QLineEdit;
    again_ = new QLineEdit;
    for (QLineEdit* edit : {password_, again_}) edit->setEchoMode(QLineEdit::Password);
    SetControlId(password_, 1134);
    SetControlId(again_, 1135);
    // The compression, volumes and comment of an XDI image.
    moreSettings_ = new QPushButton(QStringLiteral("More settings..."));
    moreSettings_->setAutoDefault(false);
    SetControlId(moreSettings_, 1146);
    connect(moreSettings_, &QPushButton::clicked, this, &CMakeImageDlg::MoreSettings);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Source drive: ")), 0, 0);
    grid->addWidget(drive_, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Destination file: ")), 1, 0);
    grid->addWidget(destination_, 1, 1);
    grid->addWidget(browse, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Output format:")), 2, 0);
    grid->addWidget(format_, 2, 1, 1, 2);
    grid->addWidget(protect_, 3, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Enter password:")), 4, 0);
    grid->addWidget(password_, 4, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Confirm password:")), 5, 0);
    grid->addWidget(again_, 5, 1, 1, 2);
    auto* settingsRow = new QHBoxLayout;
    settingsRow->addWidget(new QLabel(QStringLiteral("Settings")));
    settingsRow->addStretch(1);
    settingsRow->addWidget(moreSettings_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(settingsRow);
    layout->addStretch(1);
    layout->addWidget(MakeOkCancelButtons());
    // The signals were connected after the items were added, so this call sets the state for ISO
    // by hand. SuggestDestination may then switch to BIN through the signal.
    FormatChanged(format_->currentIndex());
    SuggestDestination();
}

char16_t CMakeImageDlg::DriveLetter() const {
    // With no drive the index is -1, and the letter is 0.
    return drive_->currentIndex() >= 0 ? char16_t(drive_->currentData().toInt()) : char16_t(0);
}

// The indexes follow the order in which the three formats were added.
MakeImageFormat CMakeImageDlg::Format() const {
    switch (format_->currentIndex()) {
    case 1: return MakeImageFormat::Bin;
    case 2: return MakeImageFormat::Xdi;
    default: return MakeImageFormat::Iso;
    }
}

std::u16string CMakeImageDlg::Destination() const { return destination_->text().trimmed().toStdU16String(); }

void CMakeImageDlg::SuggestDestination() {
    const char16_t letter = DriveLetter();
    // Cleared first, so a missing letter or an empty file name does not leave a previous disc's
    // path behind.
    destination_->clear();
    if (!letter) return;
    // Audio, several tracks or sessions: only BIN keeps them.
    const bool bin = optical::DiscNeedsBinFormat(letter);
    // setCurrentIndex emits currentIndexChanged, so FormatChanged runs here while the destination
    // is still empty. The format box stays disabled until a drive is picked whose disc does not
    // need BIN.
    if (bin) format_->setCurrentIndex(1);
    format_->setEnabled(!bin);
    // Uses the format after any switch to BIN, so the suggested name gets the matching extension.
    const std::u16string name = optical::ImageFileNameForLabel(optical::ReadDiscLabel(letter), Format());
    if (name.empty()) return;
    // The documents folder is used, or the home folder when it is unknown.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    destination_->setText(folder + QLatin1Char('/') + QString::fromStdU16String(name));
}

void CMakeImageDlg::FormatChanged(int) {
    // Runs on every format change; for example, "/x/disc.iso" becomes "/x/disc.bin" when BIN is
    // picked.
    destination_->setText(WithExtension(destination_->text(), Format()));
    // Only an XDI image keeps a password and the archive settings.
    const bool xdi = Format() == MakeImageFormat::Xdi;
    // For XDI, again_ is enabled here and then recomputed at once by UpdatePasswordEditsEnabled.
    protect_->setEnabled(xdi);
    again_->setEnabled(xdi);
    moreSettings_->setEnabled(xdi);
    UpdatePasswordEditsEnabled();
}

void CMakeImageDlg::UpdatePasswordEditsEnabled() {
    // The protect box is enabled only for XDI, so a box left checked under ISO or BIN keeps both
    // edits off.
    const bool on = protect_->isEnabled() && protect_->isChecked();
    password_->setEnabled(on);
    again_->setEnabled(on);
}

void CMakeImageDlg::MoreSettings() {
    // The sheet works on a copy: Cancel there leaves the dialog's settings.
    CArchiveSheet sheet(nullptr, settings_, kSheetOwnSettings, {}, this);
    // The password comes from this dialog's own edits in accept, so the sheet's password is
    // hidden.
    sheet.SetPasswordHidden(true);
    if (sheet.exec() == QDialog::Accepted) settings_ = sheet.Settings();
}

void CMakeImageDlg::Browse() {
    // Both the filter and the chosen name follow the current format; a cancelled choice leaves the
    // destination as it was.
    const foundation::FileFilterList filter = Format() == MakeImageFormat::Bin   ? foundation::BuildBinFilter()
                                              : Format() == MakeImageFormat::Xdi ? foundation::BuildXdiFilter()
                                                                                 : foundation::BuildIsoFilter();
    const QString chosen =
        QFileDialog::getSaveFileName(this, QString(), window::FileDialogStart(destination_->text()),
                                     QString::fromStdU16String(foundation::ToQtFilterString(filter)));
    window::NoteFileDialogChoice(chosen);
    if (!chosen.isEmpty()) destination_->setText(WithExtension(chosen, Format()));
}

void CMakeImageDlg::accept() {
    // Destination() is trimmed, so a path made only of spaces counts as empty.
    if (Destination().empty()) {
        foundation::AppMessageBox(foundation::GetLangString(2370, u"Please input the destination file name."),
                                  foundation::kMbOk | foundation::kMbIconExclamation);
        destination_->setFocus();
        return;
    }
    // When this returns false, the dialog stays open.
    if (!window::TakeDestinationInto(destination_)) return;
    // Cleared at every OK, so only a password confirmed in this accept reaches settings_.
    settings_.passwordEnabled = 0;
    settings_.password.fill(0);
    if (Format() == MakeImageFormat::Xdi && protect_->isChecked()) {
        const window::dialogs::ImageToolVerdict verdict = window::dialogs::CheckXdiPassword(
            password_->text().toStdU16String(), again_->text().toStdU16String(), true);
        if (!verdict.ok) {
            foundation::AppMessageBox(verdict.message, foundation::kMbOk | foundation::kMbIconInformation);
            password_->setFocus();
            return;
        }
        std::copy(verdict.password.begin(), verdict.password.end(), settings_.password.begin());
        settings_.passwordEnabled = 1;
    }
    // Forces BIN again for a disc that needs it, whatever format is chosen. The index change runs
    // FormatChanged, which fixes the extension.
    if (Format() != MakeImageFormat::Bin && optical::DiscNeedsBinFormat(DriveLetter())) format_->setCurrentIndex(1);
    // Trimmed, with the extension applied once more, so Destination() and Format() agree after OK.
    destination_->setText(WithExtension(destination_->text().trimmed(), Format()));
    CAppDialog::accept();
}

int RunMakeImage(QWidget* parent, char16_t letter, const std::u16string& destination, MakeImageFormat format,
                 const ArchiveSettings* settings) {
    // An XDI image is written by the containers' writer, its parts through
    // the save's output set.
    struct XdiOutput final : optical::IMakeImageOutput {
        // Every override forwards unchanged to this writer. It is passed as the compressed output
        // whatever the format.
        app::XdiSectorOutput xdi;
        bool AgreeToReplace(std::u16string_view path) override { return xdi.AgreeToReplace(path); }
        bool Open(std::u16string_view path, uint32_t sectors) override { return xdi.Open(path, sectors); }
        bool Write(uint32_t first, const uint8_t* sectors, uint32_t count) override {
            return xdi.Write(first, sectors, count);
        }
        bool Commit() override { return xdi.Commit(); }
    } xdiOutput;
    // Without settings, only the compression level is set, from the application's setting.
    if (settings) SetArchiveSettings(xdiOutput.xdi.Context(), *settings);
    else xdiOutput.xdi.Context().compressionLevel = int32_t(foundation::GetCompressionLevel());
    CProgressDlg dialog(parent);
    dialog.SetKind(ProgressKind::MakeImage);
    dialog.SetTitle(Lang(2300, u"Making CD/DVD/BD Image... "));
    dialog.SetItemPath(QString::fromStdU16String(destination));
    dialog.SetMainWindow(parent ? parent->window() : nullptr);
    optical::MakeImageResult result;
    // The worker fills result by reference, and it is read only after Run returns.
    dialog.SetWorker([&](foundation::ProgressCallbacks* progress) -> int32_t {
        optical::MakeImageRequest request;
        request.letter = letter;
        request.destination = destination;
        request.format = format;
        request.compressedOutput = &xdiOutput;
        // Makes sure SetTotal is called once, with the total from the first progress report.
        bool totalSet = false;
        if (progress) {
            request.cancelled = [progress] { return progress->cancelEvent.IsSet(); };
            request.progress = [progress, &totalSet](uint64_t done, uint64_t total) {
                if (!totalSet && progress->SetTotal) progress->SetTotal(int64_t(total));
                totalSet = true;
                if (progress->SetDone) progress->SetDone(int64_t(done));
            };
        }
        result = optical::MakeImageFromDisc(request);
        // Cancelled gives 0, Failed gives -1, and any other outcome gives 1.
        return result.outcome == optical::MakeImageOutcome::Cancelled ? 0
               : result.outcome == optical::MakeImageOutcome::Failed  ? -1
                                                                       : 1;
    });
    // If the progress dialog does not end Accepted, the result is -1 and no message is shown.
    if (dialog.Run() != QDialog::Accepted) return -1;
    // A message is shown even after success, with the stop icon only for Failed and an exclamation
    // otherwise.
    if (!result.message.empty()) {
        const bool failed = result.outcome == optical::MakeImageOutcome::Failed;
        foundation::AppMessageBox(result.message,
                                  foundation::kMbOk | (failed ? foundation::kMbIconStop : foundation::kMbIconExclamation));
    }
    return dialog.WorkerResult();
}

int RunMakeImageCommand(QWidget* parent, char16_t presetLetter) {
    CMakeImageDlg dialog(presetLetter, parent);
    // Checked before exec, so the dialog is never shown without a drive; this case returns 0.
    if (!dialog.HasDrives()) {
        foundation::AppMessageBox(foundation::GetLangString(2240, u"No CD/DVD/BD drive available."),
                                  foundation::kMbOk | foundation::kMbIconInformation);
        return 0;
    }
    if (dialog.exec() != QDialog::Accepted) return 0;
    // The settings are taken by reference from the dialog, which is still alive in this scope.
    return RunMakeImage(parent, dialog.DriveLetter(), dialog.Destination(), dialog.Format(), &dialog.Settings());
}

}  // namespace window::dialogs
