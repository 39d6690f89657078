/*
 * Builds the image tool dialog's rows from the mode and keeps them consistent with format_. Source
 * and destination rows always appear. The format combo appears only in Convert, and the password
 * box, the two edits and "More settings..." appear in every mode but Decompress. Each change of
 * source or format rebuilds the destination through WithFormatExtension, and UpdatePasswordFields
 * keeps the password controls live only for XDI. accept gathers the fields into ImageToolEntries
 * and lets CheckImageToolEntries judge them; on a refusal it shows the message and focuses the
 * named control instead of closing.
 */
#include "window/dialogs/image_tool_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "window/faces/destination_box.h"
#include "window/faces/file_dialog_start.h"
#include "window/dialogs/archive_sheet.h"
#include "window/dialogs/secret_edit.h"
#include "window/faces/lang_text.h"
#include "foundation/file_filters.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "image/detect/format_detect.h"
#include "image/document/image_context.h"

namespace window::dialogs {
namespace {

namespace fc = image::format_code;
using window::dialogs::ImageToolMode;

QString Filter(const foundation::FileFilterList& list) {
    return QString::fromStdU16String(foundation::ToQtFilterString(list));
}

// Any format other than BIN or XDI gets the ISO filter.
foundation::FileFilterList FilterOfFormat(int32_t format) {
    return format == fc::kBin ? foundation::BuildBinFilter()
           : format == fc::kXdi ? foundation::BuildXdiFilter()
                                : foundation::BuildIsoFilter();
}

// Convert leaves the switch to reach the shared return, so any value outside the other two cases
// also gets the Convert title.
QString TitleOfMode(ImageToolMode mode) {
    switch (mode) {
    case ImageToolMode::Compress: return QStringLiteral("Compress Disc Image File");
    case ImageToolMode::Decompress: return QStringLiteral("Decompress XDI File");
    case ImageToolMode::Convert: break;
    }
    return QStringLiteral("Convert Disc Image File");
}

}  // namespace

// In Decompress mode both password edits were never created and are still null here.
CImageToolDlg::~CImageToolDlg() { WipeSecretEdits({password_, again_}); }

CImageToolDlg::CImageToolDlg(ImageToolMode mode, const std::u16string& source, QWidget* parent)
    : CAppDialog(window::dialogs::TemplateOfMode(mode), parent), mode_(mode) {
    setWindowTitle(TitleOfMode(mode));
    // format_ must be set before the destination below is built from it: Compress starts on XDI,
    // while Decompress and Convert start on ISO, which is also the combo's first item.
    format_ = mode == ImageToolMode::Compress ? fc::kXdi : fc::kIso;

    source_ = new QLineEdit(QString::fromStdU16String(source));
    source_->setMinimumWidth(380);
    SetControlId(source_, 1019);
    destination_ = new QLineEdit(QString::fromStdU16String(window::dialogs::WithFormatExtension(source, format_)));
    SetControlId(destination_, 1515);
    auto* browseSource = new QPushButton(QStringLiteral("..."));
    SetControlId(browseSource, 1001);
    auto* browseDestination = new QPushButton(QStringLiteral("..."));
    SetControlId(browseDestination, 1029);
    for (QPushButton* browse : {browseSource, browseDestination}) browse->setFixedWidth(36);
    connect(browseSource, &QPushButton::clicked, this, &CImageToolDlg::BrowseSource);
    connect(browseDestination, &QPushButton::clicked, this, &CImageToolDlg::BrowseDestination);

    auto* grid = new QGridLayout;
    // row advances only with the last widget of each row, so the optional rows leave no gaps in
    // the grid.
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Source file:")), row, 0);
    grid->addWidget(source_, row, 1);
    grid->addWidget(browseSource, row++, 2);
    grid->addWidget(new QLabel(QStringLiteral("Destination file:")), row, 0);
    grid->addWidget(destination_, row, 1);
    grid->addWidget(browseDestination, row++, 2);
    if (mode == ImageToolMode::Convert) {
        formats_ = new QComboBox;
        formats_->addItem(Lang(30760, u"Standard ISO Images") + QStringLiteral(" (.ISO)"));
        formats_->addItem(Lang(30801, u"BIN Image Files") + QStringLiteral(" (.BIN/.CUE)"));
        formats_->addItem(Lang(30802, u"Extended Disc Image Files") + QStringLiteral(" (.XDI)"));
        SetControlId(formats_, 1508);
        // Connected after the items are added, so filling the combo does not rewrite the
        // destination.
        connect(formats_, &QComboBox::currentIndexChanged, this, &CImageToolDlg::FormatChanged);
        grid->addWidget(new QLabel(QStringLiteral("Output format:")), row, 0);
        grid->addWidget(formats_, row++, 1, 1, 2);
    }
    // protect_ stays null in Decompress mode, and UpdatePasswordFields and accept both test it to
    // recognise that mode.
    if (mode != ImageToolMode::Decompress) {
        protect_ = new QCheckBox(QStringLiteral("Enable password protection"));
        SetControlId(protect_, 1100);
        connect(protect_, &QCheckBox::toggled, this, &CImageToolDlg::UpdatePasswordFields);
        password_ = new QLineEdit;
        again_ = new QLineEdit;
        for (QLineEdit* edit : {password_, again_}) edit->setEchoMode(QLineEdit::Password);
        SetControlId(password_, 1134);
        SetControlId(again_, 1135);
        grid->addWidget(protect_, row++, 0, 1, 3);
        grid->addWidget(new QLabel(QStringLiteral("Enter password:")), row, 0);
        grid->addWidget(password_, row++, 1, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral("Confirm password:")), row, 0);
        grid->addWidget(again_, row++, 1, 1, 2);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch(1);
    QDialogButtonBox* buttons = MakeOkCancelButtons();
    if (mode != ImageToolMode::Decompress) {
        more_ = new QPushButton(QStringLiteral("More settings..."));
        SetControlId(more_, 1146);
        // Not an auto-default button, so Enter pressed in an edit does not open the settings
        // sheet.
        more_->setAutoDefault(false);
        buttons->addButton(more_, QDialogButtonBox::ActionRole);
        connect(more_, &QPushButton::clicked, this, &CImageToolDlg::MoreSettings);
    }
    layout->addWidget(buttons);
    // Applies the starting format before the dialog shows: in Convert that is ISO, which disables
    // the box, both edits and "More settings...".
    UpdatePasswordFields();
}

void CImageToolDlg::MoreSettings() {
    // The sheet works on a copy: Cancel there leaves the dialog's settings.
    CArchiveSheet sheet(nullptr, settings_, kSheetOwnSettings, {}, this);
    // The sheet's password is hidden because Password() comes from this dialog's own edits.
    sheet.SetPasswordHidden(true);
    if (sheet.exec() == QDialog::Accepted) settings_ = sheet.Settings();
}

std::u16string CImageToolDlg::Source() const { return source_->text().trimmed().toStdU16String(); }
std::u16string CImageToolDlg::Destination() const { return destination_->text().trimmed().toStdU16String(); }

void CImageToolDlg::FormatChanged(int index) {
    format_ = window::dialogs::ConvertFormatOfIndex(index);
    // The destination as it stands, trimmed, goes back through WithFormatExtension with the new
    // format, so a typed destination is used as the base and is not rebuilt from the source.
    destination_->setText(QString::fromStdU16String(window::dialogs::WithFormatExtension(Destination(), format_)));
    UpdatePasswordFields();
}

void CImageToolDlg::UpdatePasswordFields() {
    if (!protect_) return;
    // Only XDI keeps a password and the sheet's settings: the box, the edits
    // and "More settings..." live only for it.
    const bool xdi = format_ == fc::kXdi;
    if (more_) more_->setEnabled(xdi);
    protect_->setEnabled(xdi);
    // Unchecking on a non-XDI format means a return to XDI starts unprotected, and accept never
    // sees the box checked for a format without passwords.
    if (!xdi) protect_->setChecked(false);
    // Example: in Convert with XDI chosen and the box checked, both edits are enabled; switching
    // to BIN unchecks and disables the box, and then both edits and "More settings..." are
    // disabled too.
    const bool on = xdi && protect_->isChecked();
    password_->setEnabled(on);
    again_->setEnabled(on);
}

void CImageToolDlg::BrowseSource() {
    // Decompress takes only XDI sources, so its browser offers only the XDI filter.
    const bool xdiOnly = mode_ == ImageToolMode::Decompress;
    const QString chosen = QFileDialog::getOpenFileName(
        this, QString(), window::FileDialogStart(source_->text()),
        Filter(xdiOnly ? foundation::BuildXdiFilter() : foundation::BuildImageFileFilter()));
    // Cancel leaves both fields as they were. A pick replaces the source and derives a new
    // destination from it, which overwrites any typed destination.
    if (chosen.isEmpty()) return;
    window::NoteFileDialogChoice(chosen);
    source_->setText(chosen);
    destination_->setText(QString::fromStdU16String(window::dialogs::WithFormatExtension(chosen.toStdU16String(), format_)));
}

void CImageToolDlg::BrowseDestination() {
    const QString chosen =
        QFileDialog::getSaveFileName(this, QString(), window::FileDialogStart(destination_->text()),
                                     Filter(FilterOfFormat(format_)));
    window::NoteFileDialogChoice(chosen);
    if (!chosen.isEmpty()) destination_->setText(chosen);
}

void CImageToolDlg::accept() {
    // When TakeDestinationInto returns false, the dialog stays open and nothing else is checked.
    if (!window::TakeDestinationInto(destination_)) return;
    window::dialogs::ImageToolEntries entries;
    entries.mode = mode_;
    entries.source = Source();
    entries.destination = Destination();
    entries.format = format_;
    // The source format is judged from the file extension alone.
    entries.sourceFormat = image::GetFormatByExtension(image::GetFileExtension(entries.source));
    entries.passwordOn = protect_ && protect_->isChecked();
    // Passwords are read only while protection is checked; otherwise the entries carry empty
    // passwords.
    if (entries.passwordOn) {
        entries.password = password_->text().toStdU16String();
        entries.passwordAgain = again_->text().toStdU16String();
    }
    const window::dialogs::ImageToolVerdict verdict = window::dialogs::CheckImageToolEntries(entries);
    if (!verdict.ok) {
        foundation::AppMessageBox(verdict.message, foundation::kMbOk | foundation::kMbIconInformation);
        // Control() finds the field by its id; when no field is found, focus is left where it is.
        if (QWidget* field = Control(verdict.focusControl)) field->setFocus();
        return;
    }
    // The verdict's password becomes Password(), not the edits' text.
    acceptedPassword_ = verdict.password;
    CAppDialog::accept();
}

}  // namespace window::dialogs
