/*
 * Asks where a missing volume is. The needed path is split at its last slash into folder and name,
 * and the folder goes to the front of a process-wide recent list shown in an editable combo. OK
 * joins folder and name, opens the file and keeps the handle until TakeFile passes ownership out;
 * the destructor closes a handle that was never taken. Each successful open also moves its folder
 * to the front of the list.
 */
#include "window/dialogs/volume_required_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/messages.h"
#include "foundation/volume_file_open.h"
#include "platform/text.h"
#include "window/faces/drop_guard.h"
#include "window/faces/file_dialog_start.h"

namespace window::dialogs {
namespace {

// Removes entries equal to folder ignoring case, then puts folder first, so the list holds no
// case-insensitive duplicates. For example, ["/b", "/A"] with "/a" becomes ["/a", "/b"]. An empty
// folder changes nothing.
void PutFirst(std::vector<std::u16string>& folders, const std::u16string& folder) {
    if (folder.empty()) return;
    std::erase_if(folders, [&](const std::u16string& f) { return platform::EqualsNoCase(f, folder); });
    folders.insert(folders.begin(), folder);
}

}  // namespace

std::vector<std::u16string>& CVolumeRequiredDlg::RecentFolders() {
    // A function-local static: one list shared by every dialog for the life of the process,
    // created on first use.
    static std::vector<std::u16string> folders;
    return folders;
}

CVolumeRequiredDlg::CVolumeRequiredDlg(const std::u16string& neededPath, QWidget* parent)
    : CAppDialog(kTemplateId, parent) {
    setWindowTitle(QStringLiteral("Volume Required"));
    const size_t slash = neededPath.find_last_of(u'/');
    // A path with no slash is all name. "/x/v.002" gives folder "/x" and name "v.002". "/v" gives
    // an empty folder, which is not added to the list.
    const std::u16string folder = slash == std::u16string::npos ? std::u16string() : neededPath.substr(0, slash);
    const std::u16string name = slash == std::u16string::npos ? neededPath : neededPath.substr(slash + 1);
    PutFirst(RecentFolders(), folder);

    auto* text = new QLabel(QStringLiteral("Quendravine needs this volume to continue. "
                                           "Choose the folder that holds it:"));
    text->setWordWrap(true);
    folder_ = new QComboBox;
    folder_->setEditable(true);
    folder_->setMinimumWidth(380);
    for (const std::u16string& f : RecentFolders()) folder_->addItem(QString::fromStdU16String(f));
    folder_->setCurrentIndex(0);
    SetControlId(folder_, 1136);
    auto* browse = new QPushButton(QStringLiteral("..."));
    SetControlId(browse, 1001);
    // Return in the name accepts it, as in every dialog with a browse button.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &CVolumeRequiredDlg::Browse);
    name_ = new QLineEdit(QString::fromStdU16String(name));
    SetControlId(name_, 1123);
    HoldsNoPath(name_);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Folder:")), 0, 0);
    grid->addWidget(folder_, 0, 1);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Volume:")), 1, 0);
    grid->addWidget(name_, 1, 1, 1, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addWidget(MakeOkCancelButtons());
}

CVolumeRequiredDlg::~CVolumeRequiredDlg() {
    if (file_) platform::FileClose(file_);
}

// Handing the handle out clears file_, so the destructor does not close a file the caller now
// owns.
platform::FileHandle CVolumeRequiredDlg::TakeFile() {
    platform::FileHandle file = file_;
    file_ = nullptr;
    return file;
}

void CVolumeRequiredDlg::Browse() {
    // The folder picker starts from whatever the combo shows. A cancelled pick returns empty and
    // leaves the text as it was.
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QString(), window::FileDialogStart(folder_->currentText()));
    window::NoteFileDialogChoice(chosen);
    if (!chosen.isEmpty()) folder_->setEditText(chosen);
}

void CVolumeRequiredDlg::accept() {
    std::u16string folder = folder_->currentText().toStdU16String();
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    const std::u16string name = name_->text().toStdU16String();
    const std::u16string path = folder.empty() ? name : folder == u"/" ? u"/" + name : folder + u"/" + name;
    platform::FileHandle file = foundation::OpenChosenVolume(path);
    // A failed open shows the last error for this path and leaves the dialog open for another try.
    if (!file) {
        foundation::ShowLastError(path);
        return;
    }
    // A handle kept from an earlier accept is closed before it is replaced, so the dialog holds at
    // most one.
    if (file_) platform::FileClose(file_);
    file_ = file;
    chosenPath_ = path;
    // The trimmed folder is stored, so "/mnt/" and "/mnt" do not become two entries.
    PutFirst(RecentFolders(), folder);
    CAppDialog::accept();
}

}  // namespace window::dialogs
