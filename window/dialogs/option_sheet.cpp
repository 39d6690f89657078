/*
 * Builds the two option pages and the sheet that holds them. Each page creates its widgets in
 * OnInitPage and notes the settings it loads in its initial_ fields. OnKillActive can keep the
 * user on a page until its folder is accepted. OnOK writes back only what differs from those
 * initial values. The General page covers integration, file associations, the viewer and the
 * temporary folder. The Virtual Drive page defers to a CDriveSettingsForm, which is editable only
 * when the drive helper is installed.
 */
#include "window/dialogs/option_sheet.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/file_associations.h"
#include "foundation/language.h"
#include "foundation/programs.h"
#include "foundation/settings.h"
#include "foundation/window_faces.h"
#include "foundation/work_folder.h"
#include "vdrive/drive_settings.h"
#include "window/faces/destination_box.h"
#include "window/faces/file_dialog_start.h"
#include "window/dialogs/drive_settings_form.h"
#include "window/dialogs/image_button.h"
#include "window/dialogs/link_label.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

// A function-local static, so one handler serves every sheet for the life of the program. It stays
// empty until SetClearRecentFilesHandler is called.
std::function<void()>& ClearRecentFilesHandler() {
    static std::function<void()> handler;
    return handler;
}

QPushButton* Button(QWidget* parent, int id, const QString& text) {
    auto* button = new QPushButton(text, parent);
    CAppDialog::SetControlId(button, id);
    return button;
}

QPushButton* BrowseButton(QWidget* parent, int id) {
    auto* button = new CImageButton({}, parent);
    CAppDialog::SetControlId(button, id);
    button->SetIconImage(parent->style()->standardIcon(QStyle::SP_DirOpenIcon));
    return button;
}

// The Windows starting point "C:\" of an empty folder is the home folder.
std::u16string StartFolder(const QLineEdit* edit) {
    const QString text = edit->text();
    return (text.isEmpty() ? QDir::homePath() : text).toStdU16String();
}

}  // namespace

void SetClearRecentFilesHandler(std::function<void()> handler) { ClearRecentFilesHandler() = std::move(handler); }

COptionPageGeneral::COptionPageGeneral(QWidget* parent)
    : CPropertyPage(kTemplateId, foundation::GetLangString(1200, u"General"), parent) {}

void COptionPageGeneral::OnInitPage() {
    auto* layout = new QGridLayout(this);
    integration_ = new QCheckBox(Lang(0, u"Enable Shell Integration"), this);
    CAppDialog::SetControlId(integration_, 1150);
    layout->addWidget(integration_, 0, 0, 1, 3);

    associations_ = new QListWidget(this);
    CAppDialog::SetControlId(associations_, 1201);
    // Top-to-bottom flow with wrapping fills each column downward, so the list becomes a grid
    // whose cells FitAssociationGrid sizes.
    associations_->setFlow(QListView::TopToBottom);
    associations_->setWrapping(true);
    associations_->setResizeMode(QListView::Adjust);
    associations_->setMinimumHeight(150);
    layout->addWidget(associations_, 1, 0, 3, 2);
    QPushButton* selectAll = Button(this, 1146, Lang(0, u"Select All"));
    QPushButton* removeAll = Button(this, 1147, Lang(0, u"Remove All"));
    layout->addWidget(selectAll, 1, 2);
    layout->addWidget(removeAll, 2, 2);

    layout->addWidget(new QLabel(Lang(0, u"Default Viewer:"), this), 4, 0, 1, 3);
    viewer_ = new QLineEdit(this);
    CAppDialog::SetControlId(viewer_, 1036);
    QPushButton* browseViewer = BrowseButton(this, 1037);
    auto* viewerRow = new QHBoxLayout;
    viewerRow->addWidget(viewer_, 1);
    viewerRow->addWidget(browseViewer);
    layout->addLayout(viewerRow, 5, 0, 1, 3);

    layout->addWidget(new QLabel(Lang(30960, u"Temporary Folder:"), this), 6, 0, 1, 3);
    tempFolder_ = new QLineEdit(this);
    CAppDialog::SetControlId(tempFolder_, 1255);
    QPushButton* browseTemp = BrowseButton(this, 1254);
    auto* tempRow = new QHBoxLayout;
    tempRow->addWidget(tempFolder_, 1);
    tempRow->addWidget(browseTemp);
    layout->addLayout(tempRow, 7, 0, 1, 3);
    auto* note = new QLabel(Lang(0, u"Note: Leave blank if using system temporary folder."), this);
    CAppDialog::SetControlId(note, 1486);
    layout->addWidget(note, 8, 0, 1, 3);
    QPushButton* clear = Button(this, 1001, Lang(0, u"Clear opened files history"));
    layout->addWidget(clear, 9, 0, 1, 3, Qt::AlignLeft);

    connect(selectAll, &QPushButton::clicked, this, &COptionPageGeneral::SelectAll);
    connect(removeAll, &QPushButton::clicked, this, &COptionPageGeneral::RemoveAll);
    connect(browseViewer, &QPushButton::clicked, this, &COptionPageGeneral::BrowseViewer);
    connect(browseTemp, &QPushButton::clicked, this, &COptionPageGeneral::BrowseTempFolder);
    connect(clear, &QPushButton::clicked, this, &COptionPageGeneral::ClearHistory);

    initialIntegration_ = foundation::IsShellIntegrationOn();
    integration_->setChecked(initialIntegration_);
    initialViewer_ = foundation::GetDefaultViewer();
    viewer_->setText(QString::fromStdU16String(initialViewer_));
    foundation::IFileAssociationServices& services = foundation::FileAssociationSlot().Get();
    associatedAtStart_.clear();
    // associatedAtStart_ and the list rows are appended in the same extension order, so index i of
    // both names the same extension when OnOK compares them. Clearing first keeps the two aligned.
    for (std::u16string_view extension : foundation::AssociationExtensions()) {
        const bool on = services.IsAssociated(extension);
        associatedAtStart_.push_back(on);
        auto* row = new QListWidgetItem(QString::fromStdU16String(std::u16string(extension)), associations_);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    // Called after the rows exist, because the cell width depends on the widest extension text.
    FitAssociationGrid();
    // A missing TempFolder setting reads as empty text, the same as a blank field.
    initialTempFolder_ = foundation::ReadSettingString(u"TempFolder").value_or(u"");
    tempFolder_->setText(QString::fromStdU16String(initialTempFolder_));
}

// Every extension is seen at once: the list is given the columns of equal
// cells it needs, so it never scrolls.
void COptionPageGeneral::FitAssociationGrid() {
    // A column holds at most ten rows before another column is added.
    constexpr int kRows = 10;
    const QFontMetrics metrics = associations_->fontMetrics();
    QStyle* style = associations_->style();
    const int box = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, associations_);
    const int gap = style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, associations_);
    int widest = 0;
    for (int i = 0; i < associations_->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(associations_->item(i)->text()));
    // The width covers the check box, its gap, the widest text, and a margin of four more gaps
    // plus 8 pixels. The height is the taller of the text and the indicator, plus 6.
    const QSize cell(box + gap + widest + 4 * gap + 8,
                     std::max(metrics.height(), style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, associations_)) + 6);
    associations_->setUniformItemSizes(true);
    associations_->setGridSize(cell);
    const int count = std::max(1, associations_->count());
    // Columns are the fewest that keep each column at ten rows or under, then rows are spread
    // evenly. For 23 extensions: columns (23+9)/10 = 3, rows (23+2)/3 = 8. An empty list counts as
    // one cell, giving one column and one row.
    const int columns = (count + kRows - 1) / kRows;
    const int rows = (count + columns - 1) / columns;
    // Frame and spacing on both sides, plus 4 pixels, are added so the whole grid fits inside the
    // list's border.
    const int frame = 2 * associations_->frameWidth() + 2 * associations_->spacing() + 4;
    associations_->setMinimumSize(columns * cell.width() + frame, rows * cell.height() + frame);
    // The list lays its columns out as if a scroll bar might take a row's
    // height; sized to hold every cell, it never needs one.
    associations_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    associations_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void COptionPageGeneral::SelectAll() {
    for (int i = 0; i < associations_->count(); ++i) associations_->item(i)->setCheckState(Qt::Checked);
}

void COptionPageGeneral::RemoveAll() {
    for (int i = 0; i < associations_->count(); ++i) associations_->item(i)->setCheckState(Qt::Unchecked);
}

void COptionPageGeneral::BrowseViewer() {
    // "Executable Files(*.exe)" means any program file here: every file.
    const QString chosen = QFileDialog::getOpenFileName(
        this, {}, window::FileDialogStart(QString::fromStdU16String(StartFolder(viewer_))),
        Lang(0, u"All Files (*)"));
    // Every result is passed to NoteFileDialogChoice, a cancelled one included. The field changes
    // only when a file was chosen.
    window::NoteFileDialogChoice(chosen);
    if (!chosen.isEmpty()) viewer_->setText(chosen);
}

void COptionPageGeneral::BrowseTempFolder() {
    std::u16string chosen;
    // The field changes only when BrowseForFolder returns 0. Any other result leaves the text as
    // typed.
    if (foundation::BrowseForFolder(window(), u"", StartFolder(tempFolder_), chosen) == 0)
        tempFolder_->setText(QString::fromStdU16String(chosen));
}

void COptionPageGeneral::ClearHistory() {
    // An empty handler is skipped, so the button does nothing until one is set.
    if (ClearRecentFilesHandler()) ClearRecentFilesHandler()();
}

// The temporary folder must name one of this computer before the page lets go.
bool COptionPageGeneral::OnKillActive() { return window::TakeDestinationInto(tempFolder_); }

// Always returns true, so this page never holds the sheet open at OK.
bool COptionPageGeneral::OnOK() {
    const std::u16string viewer = viewer_->text().toStdU16String();
    if (viewer != initialViewer_) foundation::SetDefaultViewer(viewer);

    // Rows are read in list order, which is the order of associatedAtStart_.
    std::vector<bool> checked;
    for (int i = 0; i < associations_->count(); ++i)
        checked.push_back(associations_->item(i)->checkState() == Qt::Checked);
    // std::vector<bool> has no span: copy into plain arrays of bool.
    std::unique_ptr<bool[]> atStart(new bool[associatedAtStart_.size()]);
    std::unique_ptr<bool[]> now(new bool[checked.size()]);
    for (size_t i = 0; i < associatedAtStart_.size(); ++i) atStart[i] = associatedAtStart_[i];
    for (size_t i = 0; i < checked.size(); ++i) now[i] = checked[i];
    // Each array travels with its own size. The builder gets the integration state at opening and
    // now, and each extension's state at opening and now.
    const std::optional<std::u16string> flags = foundation::BuildAssociationFlags(
        initialIntegration_, integration_->isChecked(), {atStart.get(), associatedAtStart_.size()},
        {now.get(), checked.size()});
    // With no value returned, neither the setting nor the restart happens.
    if (flags) {
        // The wish is applied by a run of the program of its own, as the
        // file-manager integration and the desktop's files are the user's
        // and may need another process to settle.
        foundation::WriteSettingString(u"Status1", *flags);
        foundation::RestartElevated({u"-ii1", u"-vset"});
    }

    const std::u16string temp = tempFolder_->text().toStdU16String();
    // Written only when changed. PrepareTempWorkFolder then runs after the new value is stored.
    if (temp != initialTempFolder_) {
        foundation::WriteSettingCString(u"TempFolder", temp);
        foundation::PrepareTempWorkFolder();
    }
    return true;
}

COptionPageVirtualDrive::COptionPageVirtualDrive(QWidget* parent)
    : CPropertyPage(kTemplateId, foundation::GetLangString(30470, u"Virtual Drive"), parent) {}

void COptionPageVirtualDrive::OnInitPage() {
    auto* layout = new QVBoxLayout(this);
    form_ = new CDriveSettingsForm(kOptionPageDriveIds, this);
    layout->addWidget(form_);
    // Without the helper, the page shows the settings uneditable, plus a link to install it.
    usable_ = vdrive::IsDriveHelperInstalled();
    if (!usable_) {
        auto* link = new CLinkLabel(1459, Lang(30530, u"Install Quendravine Virtual Drive(Freeware)..."), this);
        // The link opens something only when GetWebLink yields a non-empty address.
        connect(link, &CLinkLabel::Clicked, this, [] {
            const std::u16string address = foundation::GetWebLink(5);
            if (!address.empty()) foundation::ShellOpen(address);
        });
        layout->addWidget(link);
    }
    const vdrive::DriveSettings settings = vdrive::ReadDriveSettings(vdrive::SystemDriveSettingsTarget());
    // The folder at opening is kept, so ApplyDriveSettings receives the old folder alongside the
    // form's new values.
    initialTempFolder_ = settings.tempFolder;
    form_->Load(settings);
    form_->SetEditable(usable_);
}

// Without the helper nothing can change, so leaving the page is never refused.
bool COptionPageVirtualDrive::OnKillActive() { return !usable_ || form_->CheckTempFolder(); }

bool COptionPageVirtualDrive::OnOK() {
    // Without a helper the page only shows the values.
    if (usable_) vdrive::ApplyDriveSettings(form_->Read(), initialTempFolder_, vdrive::SystemDriveSettingsTarget());
    return true;
}

COptionSheet::COptionSheet(bool startOnVirtualDrive, QWidget* parent)
    : CPropertySheet(0, foundation::GetLangString(1230, u"Configuration"), parent) {
    // Page indices follow the AddPage order, which kGeneralPage (0) and kVirtualDrivePage (1) must
    // match.
    AddPage(new COptionPageGeneral(this));
    AddPage(new COptionPageVirtualDrive(this));
    if (startOnVirtualDrive) SetActivePage(kVirtualDrivePage);
}

void RunOptionSheet(QWidget* parent, bool startOnVirtualDrive) {
    // exec blocks until the sheet closes. The sheet lives on this stack frame and is destroyed on
    // return.
    COptionSheet sheet(startOnVirtualDrive, parent);
    sheet.exec();
}

}  // namespace window::dialogs
