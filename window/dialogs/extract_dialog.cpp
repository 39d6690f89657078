/*
 * Implements the Extract command. The dialog fills its path box from the "ExtractPath" history,
 * and accept() checks the path through TakeOutputFolder, builds an ExtractRequest and adds the
 * path to the history. RunExtractDialog chains the dialog, RunExtractJob under CProgressDlg, an
 * optional ShellOpen, and a reset of the shared operation status. RunTransferRender uses the same
 * progress dialog to write items into the temporary work folder. BrowseIntoFolderBox and
 * TakeOutputFolder work on any output-folder combo box.
 */
#include "window/dialogs/extract_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/startup_state.h"
#include "app/transfer_render.h"
#include "window/faces/destination_box.h"
#include "window/faces/file_dialog_start.h"
#include "window/models/path_history.h"
#include "window/dialogs/progress_dialog.h"
#include "window/faces/lang_text.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/programs.h"
#include "foundation/window_faces.h"
#include "foundation/work_folder.h"
#include "image/document/image_context.h"

namespace window::dialogs {

namespace {

// The constructor and accept() open the history with this prefix and capacity, so both must use
// the same values to see the same list.
constexpr std::u16string_view kHistoryPrefix = u"ExtractPath";
constexpr size_t kHistoryCapacity = 8;

}  // namespace

CExtractDlg::CExtractDlg(bool allFiles, QWidget* parent) : CAppDialog(kTemplateId, parent) {
    setWindowTitle(Plain(u"Extract"));

    auto* pathLabel = new QLabel(Plain(u"Extract to:"));
    path_ = new QComboBox;
    path_->setEditable(true);
    path_->setInsertPolicy(QComboBox::NoInsert);
    path_->setMinimumWidth(380);
    SetControlId(path_, 1017);
    pathLabel->setBuddy(path_);
    auto* browse = new QPushButton(QStringLiteral("..."));
    browse->setAutoDefault(false);
    // The button is as wide as its "..." text plus 24 pixels of padding.
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    browse->setToolTip(Lang(1000, u"Select the folder to extract to:"));
    SetControlId(browse, 1001);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(browse);

    selected_ = new QRadioButton(Plain(u"&Selected files"));
    all_ = new QRadioButton(Plain(u"&All files"));
    SetControlId(selected_, 1020);
    SetControlId(all_, 1021);
    auto* which = new QGroupBox(Plain(u"Files"));
    auto* whichLayout = new QHBoxLayout(which);
    whichLayout->addWidget(selected_);
    whichLayout->addWidget(all_);
    whichLayout->addStretch(1);
    if (allFiles) {
        all_->setChecked(true);
        selected_->setEnabled(false);
    } else {
        selected_->setChecked(true);
    }

    openAfter_ = new QCheckBox(Plain(u"Open the folder after extraction"));
    overwrite_ = new QCheckBox(Plain(u"Overwrite existing files"));
    SetControlId(openAfter_, 1150);
    SetControlId(overwrite_, 1460);

    QDialogButtonBox* buttons = MakeOkCancelButtons();
    connect(browse, &QPushButton::clicked, this, &CExtractDlg::Browse);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pathLabel);
    layout->addLayout(pathRow);
    layout->addWidget(which);
    layout->addWidget(openAfter_);
    layout->addWidget(overwrite_);
    layout->addStretch(1);
    layout->addWidget(buttons);

    PathHistoryList history(kHistoryPrefix, kHistoryCapacity);
    history.Load();
    for (const std::u16string& entry : history.Entries()) path_->addItem(QString::fromStdU16String(entry));
    // In automation the destination comes from the driving program: nothing
    // from the history is preselected for it.
    if (path_->count() > 0 && app::g_AutoMode == 0) path_->setCurrentIndex(0);
    else path_->setEditText(QString());
}

// Browsing starts from the box's current text when DestinationOfText can read a folder from it,
// otherwise from an empty string, and FileDialogStart chooses the starting place from that.
void BrowseIntoFolderBox(QWidget* owner, QComboBox* box) {
    const QString current = window::DestinationOfText(box->currentText()).value_or(QString());
    const QString start = window::FileDialogStart(current);
    const QString title = Lang(1000, u"Select the folder to extract to:");
    QString chosen;
    if (foundation::InstalledWindowFaces()) {
        std::u16string folder;
        // A nonzero result from BrowseForFolder leaves the box untouched.
        if (foundation::BrowseForFolder(owner, title.toStdU16String(), start.toStdU16String(), folder) != 0) return;
        chosen = QString::fromStdU16String(folder);
    } else {
        // The program's own folder browser is not installed (tests, a bare
        // start-up): the toolkit's dialog does the same job.
        chosen = QFileDialog::getExistingDirectory(owner, title, start);
        window::NoteFileDialogChoice(chosen);
    }
    // An empty choice, such as a cancelled dialog, changes nothing. Otherwise the folder is put on
    // top without removing an equal entry further down.
    if (chosen.isEmpty()) return;
    box->insertItem(0, chosen);
    box->setCurrentIndex(0);
}

QString TakeOutputFolder(QComboBox* box) {
    const std::optional<QString> taken = window::TakeDestination(box, box->currentText());
    // When TakeDestination yields no value, the function returns an empty string and shows no
    // message of its own.
    if (!taken) return {};
    const QString path = *taken;
    if (path.isEmpty()) {
        foundation::AppMessageBox(foundation::GetLangString(990, u"The extract path can not be empty."),
                                  foundation::kMbOk | foundation::kMbIconInformation);
        box->setFocus();
    }
    return path;
}

void CExtractDlg::Browse() { BrowseIntoFolderBox(this, path_); }

// An empty path returns without closing the dialog. request_ is rebuilt from defaults each time,
// so nothing from an earlier accept remains, and overwriteSilently is always false from this
// dialog.
void CExtractDlg::accept() {
    const QString path = TakeOutputFolder(path_);
    if (path.isEmpty()) return;
    request_ = app::ExtractRequest{};
    request_.destination = path.toStdU16String();
    request_.allFiles = all_->isChecked();
    request_.openFolderAfter = openAfter_->isChecked();
    request_.options.overwriteWithoutAsking = overwrite_->isChecked();
    request_.options.overwriteSilently = false;
    PathHistoryList history(kHistoryPrefix, kHistoryCapacity);
    history.Load();
    history.Add(request_.destination);
    CAppDialog::accept();
}

int RunExtractJob(QWidget* parent, image::ImageContext* ctx, image::ImageFolder* baseFolder,
                  const std::vector<image::ImageItem*>& items, const app::ExtractRequest& request) {
    CProgressDlg dialog(parent);
    dialog.SetKind(ProgressKind::Extract);
    dialog.SetTargetFolder(QString::fromStdU16String(request.destination));
    if (ctx) dialog.SetItemPath(QString::fromStdU16String(ctx->imagePath));
    dialog.SetContext(ctx);
    dialog.SetMainWindow(parent ? parent->window() : nullptr);
    // items and request are captured by reference, so they must stay alive for as long as the
    // worker can run.
    dialog.SetWorker([ctx, baseFolder, &items, &request](foundation::ProgressCallbacks* progress) -> int32_t {
        return app::ExtractItems(ctx, baseFolder, items, request, progress);
    });
    // If the dialog does not end Accepted, the result is -1 whatever the worker returned.
    if (dialog.Run() != QDialog::Accepted) return -1;
    return dialog.WorkerResult();
}

int RunTransferRender(QWidget* parent, image::ImageContext* ctx, image::ImageFolder* sourceFolder,
                      const std::vector<image::ImageItem*>& items, std::vector<std::u16string>& paths) {
    // paths is cleared first, so the caller sees an empty list after any failure or cancellation.
    paths.clear();
    CProgressDlg dialog(parent);
    dialog.SetKind(ProgressKind::Extract);
    dialog.SetTargetFolder(QString::fromStdU16String(foundation::GetTempWorkFolder()));
    if (ctx) dialog.SetItemPath(QString::fromStdU16String(ctx->imagePath));
    dialog.SetContext(ctx);
    dialog.SetMainWindow(parent ? parent->window() : nullptr);
    std::vector<std::u16string> written;
    dialog.SetWorker([ctx, sourceFolder, &items, &written](foundation::ProgressCallbacks* progress) -> int32_t {
        // A zero from RenderTransferFiles means done (1). Otherwise a cancelled OperationStatus
        // gives 0, and any other status gives -1. For example, a nonzero render result while the
        // status is kStatusCancelled returns 0.
        if (app::RenderTransferFiles(ctx, sourceFolder, items, progress, written) == 0) return 1;
        return foundation::OperationStatus.load() == foundation::kStatusCancelled ? 0 : -1;
    });
    if (dialog.Run() != QDialog::Accepted) return -1;
    const int result = dialog.WorkerResult();
    // Files written before a cancel or failure are not handed back: written moves into paths only
    // when the result is 1.
    if (result == 1) paths = std::move(written);
    return result;
}

std::optional<int> RunExtractDialog(QWidget* parent, image::ImageContext* ctx, image::ImageFolder* baseFolder,
                                    const std::vector<image::ImageItem*>& selection) {
    // An empty selection means all files.
    CExtractDlg dialog(selection.empty(), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const app::ExtractRequest request = dialog.Request();
    const int result = RunExtractJob(parent, ctx, baseFolder, selection, request);
    if (result == 1 && request.openFolderAfter) foundation::ShellOpen(request.destination);
    // The shared operation status is reset after every job that ran. A cancelled dialog returns
    // earlier and skips this reset.
    foundation::ResetOperationStatus();
    return result;
}

}  // namespace window::dialogs
