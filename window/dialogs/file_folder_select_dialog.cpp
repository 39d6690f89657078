#include "window/dialogs/file_folder_select_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "foundation/language.h"
#include "foundation/messages.h"
#include "window/models/file_folder_selection.h"
#include "window/faces/lang_text.h"

namespace window::dialogs {
namespace {

// Where the chooser was last left with OK: the next one starts there.
QString& LastFolder() {
    static QString folder;
    return folder;
}

}  // namespace

CFileFolderSelect::CFileFolderSelect(const QString& title, const QString& startFolder, bool addVariant,
                                     QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    model_ = new QFileSystemModel(this);
    // Hidden files stay hidden, as in the desktop's own file dialogs.
    model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot);
    model_->setNameFilterDisables(false);
    // The model alone has theme icons only: without a theme, files and
    // folders would look alike.
    icons_ = std::make_unique<QFileIconProvider>();
    model_->setIconProvider(icons_.get());
    model_->setRootPath(QStringLiteral("/"));

    folder_ = new QLineEdit;
    folder_->setObjectName(QStringLiteral("folder"));
    auto* up = new QPushButton(QStringLiteral("Up"));
    up->setObjectName(QStringLiteral("up"));
    connect(up, &QPushButton::clicked, this, &CFileFolderSelect::GoUp);
    // Enter there goes to the folder typed and chooses nothing.
    folder_->installEventFilter(this);

    // Names with their sizes, types and dates; a row is one entry however
    // many columns it shows.
    view_ = new QTreeView;
    view_->setModel(model_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSortingEnabled(true);
    view_->sortByColumn(0, Qt::AscendingOrder);
    view_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    view_->header()->setStretchLastSection(false);
    view_->setMinimumSize(560, 280);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CFileFolderSelect::SelectionChanged);
    connect(view_, &QTreeView::activated, this, &CFileFolderSelect::Activated);

    names_ = new QLineEdit;
    names_->setObjectName(QStringLiteral("names"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(addVariant ? Lang(600, u"Add") : QStringLiteral("Open"));
    // Enter in the name box is OK, as in the stock dialog.
    ok_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFileFolderSelect::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFileFolderSelect::reject);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Look in:")));
    top->addWidget(folder_, 1);
    top->addWidget(up);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("File name:")));
    bottom->addWidget(names_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(view_, 1);
    layout->addLayout(bottom);
    layout->addWidget(buttons);
    // As in the desktop's file dialogs, typing starts in the name box.
    names_->setFocus();

    // The folder left last time, else the one asked for, else home: never
    // the folder the program happened to be started in.
    if (!LastFolder().isEmpty() && QFileInfo(LastFolder()).isDir()) GoTo(LastFolder());
    else if (!startFolder.isEmpty() && QFileInfo(startFolder).isDir()) GoTo(startFolder);
    else GoTo(QDir::homePath());
}

CFileFolderSelect::~CFileFolderSelect() {
    // The model asks its icon provider while it goes.
    delete model_;
    model_ = nullptr;
}

QString CFileFolderSelect::Folder() const { return shown_; }

void CFileFolderSelect::GoTo(const QString& folder) {
    QString typed = folder.trimmed();
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) typed = QDir::homePath() + typed.mid(1);
    // A relative name is taken from the folder shown, not from the program's.
    if (QDir::isRelativePath(typed)) typed = QDir(Folder()).filePath(typed);
    const QString clean = QDir::cleanPath(typed);
    if (!QFileInfo(clean).isDir()) {
        folder_->setText(Folder());
        return;
    }
    shown_ = clean;
    folder_->setText(clean);
    view_->setRootIndex(model_->index(clean));
    view_->clearSelection();
}

bool CFileFolderSelect::eventFilter(QObject* watched, QEvent* event) {
    if (watched == folder_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            GoTo(folder_->text());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CFileFolderSelect::GoUp() {
    QDir dir(Folder());
    if (dir.cdUp()) GoTo(dir.path());
}

void CFileFolderSelect::Activated(const QModelIndex& index) {
    if (model_->isDir(index)) GoTo(model_->filePath(index));
    else accept();
}

void CFileFolderSelect::SelectionChanged() {
    // One index per row: the other columns of a row are the same entry.
    QModelIndexList rows = view_->selectionModel()->selectedRows(0);
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    selectionPaths_.clear();
    for (const QModelIndex& index : rows) selectionPaths_.push_back(model_->filePath(index).toStdU16String());
    if (selectionPaths_.empty()) {
        // A pattern the user typed stays; a name list goes with the selection.
        if (!names_->text().contains(u'*') && !names_->text().contains(u'?')) names_->clear();
        selectionText_.clear();
        return;
    }
    selectionText_ = QString::fromStdU16String(QuotedSelection(Folder().toStdU16String(), selectionPaths_));
    names_->setText(selectionText_);
}

void CFileFolderSelect::accept() {
    const QString text = names_->text();
    if (!selectionPaths_.empty() && text == selectionText_) {
        chosen_ = selectionPaths_;
        LastFolder() = Folder();
        QDialog::accept();
        return;
    }
    SelectionResult result = ParseSelectionText(text.toStdU16String(), Folder().toStdU16String());
    switch (result.outcome) {
    case SelectionOutcome::Chosen: {
        // A name given twice is added once.
        chosen_.clear();
        for (std::u16string& path : result.paths)
            if (std::find(chosen_.begin(), chosen_.end(), path) == chosen_.end()) chosen_.push_back(std::move(path));
        LastFolder() = Folder();
        QDialog::accept();
        return;
    }
    case SelectionOutcome::Filter: {
        const QString pattern = text.trimmed();
        model_->setNameFilters(pattern.isEmpty() ? QStringList() : pattern.split(u';', Qt::SkipEmptyParts));
        return;
    }
    case SelectionOutcome::Invalid:
        foundation::AppMessageBox(result.bad + u"\r\n" +
                                      foundation::GetLangString(640, u"The above file name is invalid."),
                                  foundation::kMbOk | foundation::kMbIconInformation);
        return;
    case SelectionOutcome::TooMany:
        foundation::AppMessageBox(foundation::GetLangString(630, u"Too many files selected."),
                                  foundation::kMbOk | foundation::kMbIconStop);
        return;
    }
}

std::vector<std::u16string> SelectFilesAndFolders(QWidget* parent, const QString& title, const QString& startFolder,
                                                  bool addVariant) {
    CFileFolderSelect dialog(title, startFolder, addVariant, parent);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.Chosen();
}

}  // namespace window::dialogs
