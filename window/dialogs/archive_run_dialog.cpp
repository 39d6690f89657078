/*
 * Shows an archive's run candidates and returns the user's choice. The constructor builds every
 * control with OK and Cancel disabled. The first show posts Load, which opens the archive with
 * remembered passwords, collects the candidates and enables the buttons. FillList rebuilds the
 * rows when loading ends or when "Show all programs" changes, and keeps the chosen row by its
 * stored path. accept turns the check boxes and radio buttons into an ArchiveRunResult, and
 * RunArchiveContentsDialog hands that result back only when the dialog was accepted.
 */
#include "window/dialogs/archive_run_dialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <sys/stat.h>

#include "app/open_document.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/programs.h"
#include "foundation/services.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "platform/text.h"
#include "window/faces/file_type_cache.h"
#include "window/models/remembered_password.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

// Only a regular file is opened: a FIFO or device named like an archive would
// hang the read or never end.
bool IsRegularFile(const std::u16string& path) {
    std::string utf8;
    struct stat st {};
    // A path that cannot be turned into strict UTF-8, or that stat cannot reach, counts as not
    // regular, so Load reports it as invalid.
    return platform::Utf16ToUtf8Strict(path, utf8) && ::stat(utf8.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

CArchiveRunDlg::CArchiveRunDlg(const std::u16string& archivePath, bool driveInstalled, QWidget* parent)
    : CAppDialog(kTemplateId, parent), archivePath_(archivePath) {
    setWindowTitle(QStringLiteral("Quendravine"));
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the name;
    // "/a/b.zip" gives "b.zip".
    const std::u16string fileName = archivePath.substr(archivePath.rfind(u'/') + 1);
    auto* heading = new QLabel(Plain(u"Programs in ") + QString::fromStdU16String(fileName) + QStringLiteral(":"));

    list_ = new QTreeWidget;
    SetControlId(list_, kList);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setHeaderLabels({Lang(30000, u"Name"), Lang(30020, u"Size"), Lang(30010, u"Type"), Lang(30030, u"Modified")});
    // Only the header's Size column is right-aligned here; FillList aligns each row's size cell
    // the same way.
    list_->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);

    showAll_ = new QCheckBox(Plain(u"Show all programs"));
    SetControlId(showAll_, kShowAll);
    useSelected_ = new QCheckBox(Plain(u"Open the selected file"));
    SetControlId(useSelected_, kUseSelected);
    // FillList enables it once the list has at least one row.
    useSelected_->setEnabled(false);

    auto* choices = new QGroupBox(Plain(u"What to do"));
    mount_ = new QRadioButton(Plain(u"Mount the archive on a virtual drive"));
    mountOpen_ = new QRadioButton(Plain(u"Mount the archive and open the file from the drive"));
    run_ = new QRadioButton(Plain(u"Extract the file to a temporary folder and run it"));
    SetControlId(mount_, kMountChoice);
    SetControlId(mountOpen_, kMountOpenChoice);
    SetControlId(run_, kRunChoice);
    auto* openAfter = new QCheckBox(Plain(u"Open the drive's folder after mounting"));
    SetControlId(openAfter, kOpenAfterMount);
    openAfter->setChecked(true);
    auto* choiceLayout = new QVBoxLayout(choices);
    choiceLayout->addWidget(mount_);
    choiceLayout->addWidget(mountOpen_);
    choiceLayout->addWidget(run_);
    choiceLayout->addWidget(openAfter);
    // With the drive installed, mounting is the default and running stays available as the other
    // choice.
    if (driveInstalled) {
        mount_->setChecked(true);
    } else {
        // Without the drive only running is possible; the link says where to
        // get the drive.
        mount_->setEnabled(false);
        mountOpen_->setEnabled(false);
        run_->setChecked(true);
        openAfter->hide();
        auto* link = new QLabel(QStringLiteral("<a href=\"drive\">") +
                                Lang(30530, u"Install Quendravine Virtual Drive(Freeware)...").toHtmlEscaped() +
                                QStringLiteral("</a>"));
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        link->setCursor(Qt::PointingHandCursor);
        connect(link, &QLabel::linkActivated, this, [] { foundation::ShellOpen(foundation::GetWebLink(5)); });
        choiceLayout->addWidget(link);
    }

    auto* buttons = MakeOkCancelButtons(&ok_, &cancel_);
    // Both buttons stay disabled until Load has run, so the dialog cannot close while the archive
    // is still being opened.
    ok_->setEnabled(false);
    cancel_->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(list_, 1);
    auto* checks = new QHBoxLayout;
    checks->addWidget(useSelected_);
    checks->addStretch(1);
    checks->addWidget(showAll_);
    layout->addLayout(checks);
    layout->addWidget(choices);
    layout->addWidget(buttons);
    resize(560, 420);

    // Until loading ends, candidates_ is empty, so toggling here only redraws an empty list.
    connect(showAll_, &QCheckBox::toggled, this, [this] { FillList(); });
}

CArchiveRunDlg::~CArchiveRunDlg() {
    // Only a document that Load opened is freed; a failed or never-run load leaves archive_ null.
    if (archive_) image::FreeImageDocument(archive_);
}

void CArchiveRunDlg::showEvent(QShowEvent* event) {
    CAppDialog::showEvent(event);
    // Loading may ask for a password or a volume: only once the dialog shows.
    if (!loadPosted_) {
        // The flag keeps a second show, such as after the dialog was hidden, from opening the
        // archive again.
        loadPosted_ = true;
        // A zero-delay timer runs Load after the show event has been handled, so the dialog is on
        // screen before any prompt appears.
        QTimer::singleShot(0, this, [this] { Load(); });
    }
}

void CArchiveRunDlg::Load() {
    // A path that is not a regular file is reported and nothing is opened. archive_ stays null,
    // the list ends up empty, and OK and Cancel are still enabled below so the dialog can close.
    if (!IsRegularFile(archivePath_)) {
        foundation::AppMessageBox(archivePath_ + u"\r\n\r\n" +
                                      foundation::GetLangString(30380, u"The archive is invalid or unsupported."),
                                  foundation::kMbIconStop);
    } else {
        // The password that opened this unchanged file last time is used
        // without asking again.
        RememberingPasswords remembering(image::PasswordServices());
        // The remembering services are installed only inside this branch, so only this open call
        // reads and records passwords through them.
        foundation::ScopedServices<image::SetPasswordServices> scope(&remembering);
        archive_ = app::OpenImageByPath(archivePath_, false, true, false);
        // The password is kept only when the open succeeded.
        if (archive_) remembering.KeepAfterOpen(*archive_);
    }
    if (archive_) candidates_ = CollectRunCandidates(*archive_);
    FillList();
    // "Open the selected file" starts checked only when there is a row to open.
    useSelected_->setChecked(list_->topLevelItemCount() > 0);
    loaded_ = true;
    ok_->setEnabled(true);
    cancel_->setEnabled(true);
}

void CArchiveRunDlg::FillList() {
    // The selection is matched by the path stored in UserRole, not by the shown text, which may
    // carry the " *" mark.
    const QString selected = list_->currentItem() ? list_->currentItem()->text(0) : QString();
    list_->clear();
    // One cache is shared by every dialog and every call, so file types and icons already looked
    // up are reused.
    static window::FileTypeCache types;
    // ListedCandidateCount decides how many of the leading candidates are shown, depending on
    // "Show all programs"; the loop reads candidates_ from index 0.
    const size_t count = ListedCandidateCount(candidates_, showAll_->isChecked());
    // Every row of an encrypted or password-protected archive gets " *" after its name.
    const bool encrypted = archive_ && (archive_->archiveEncrypted || archive_->passwordEnabled);
    for (size_t i = 0; i < count; ++i) {
        const RunCandidate& c = candidates_[i];
        auto* row = new QTreeWidgetItem(list_);
        row->setData(0, Qt::UserRole, QString::fromStdU16String(c.path));
        row->setText(0, QString::fromStdU16String(c.path) + (encrypted ? QStringLiteral(" *") : QString()));
        row->setText(1, QString::fromStdU16String(KilobyteText(c.size)));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        const auto type = types.TypeName(c.path);
        // Without a known type name, the column shows the extension followed by the translated
        // word "File".
        row->setText(2, type ? QString::fromStdU16String(*type)
                             : QString::fromStdU16String(c.extension) + QStringLiteral(" ") + Lang(30860, u"File"));
        const int icon = types.IconIndex(c.path);
        // A negative icon index leaves the row without an icon.
        if (icon >= 0) row->setIcon(0, types.Icons()[size_t(icon)]);
        // A time of zero leaves the Modified cell blank.
        if (c.time != 0)
            row->setText(3, QDateTime::fromSecsSinceEpoch(c.time).toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    }
    QTreeWidgetItem* keep = nullptr;
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (list_->topLevelItem(i)->data(0, Qt::UserRole).toString() == selected) keep = list_->topLevelItem(i);
    // When the former selection is gone, or nothing was selected, the first row is chosen, so a
    // non-empty list always has a current row.
    if (!keep && list_->topLevelItemCount() > 0) keep = list_->topLevelItem(0);
    if (keep) list_->setCurrentItem(keep);
    const int width = list_->viewport()->width();
    // Widths follow the visible area: at 500 pixels the first three columns get 180, 60 and 125;
    // the Modified column is left to the header.
    list_->setColumnWidth(0, width * 36 / 100);
    list_->setColumnWidth(1, width * 12 / 100);
    list_->setColumnWidth(2, width * 25 / 100);
    useSelected_->setEnabled(list_->topLevelItemCount() > 0);
}

int CArchiveRunDlg::ListedRows() const { return list_->topLevelItemCount(); }

void CArchiveRunDlg::accept() {
    // The result is reset on each accept, so nothing from an earlier one remains.
    result_ = ArchiveRunResult{};
    // itemPath stays empty when the box is unchecked or no row is current.
    if (useSelected_->isChecked() && list_->currentItem())
        result_.itemPath = list_->currentItem()->data(0, Qt::UserRole).toString().toStdU16String();
    if (run_->isChecked()) {
        result_.run = true;
        result_.driveIndex = -1;
    } else {
        // Both mount choices give drive index 0 with run false; only the run choice sets run, with
        // drive index -1.
        result_.driveIndex = 0;
    }
    CAppDialog::accept();
}

bool RunArchiveContentsDialog(QWidget* parent, const std::u16string& archivePath, bool driveInstalled,
                              ArchiveRunResult& result) {
    CArchiveRunDlg dialog(archivePath, driveInstalled, parent);
    // The result is copied only on acceptance; on cancel the caller's record is left untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    result = dialog.Result();
    return true;
}

}  // namespace window::dialogs
