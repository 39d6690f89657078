/*
 * Builds and runs the frame's panes inside the host window: a folder tree and a file list side by
 * side, an optional comment pane under the list, and a player row with track views below, all in
 * nested splitters. FramePanes owns the models, registers its view commands with the host and
 * answers the host's IFramePanes calls. The tree's current node drives the list: a change of node
 * reaches ShowFolder, which sets the current folder and refills the list model. Tree edits,
 * including those from worker threads, arrive through NotifyItemAddedOrRemoved.
 * BeginViewUpdate/EndViewUpdate and HoldViews/ReleaseViews share one nesting depth and defer the
 * list's refill to the outermost end.
 */
#include "window/panes/pane_layout.h"

#include "window/models/command_ids.h"
#include "window/panes/player_bar.h"

#include <QApplication>
#include <QScrollBar>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QCursor>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QSplitter>
#include <QStackedWidget>
#include <QThread>
#include <unordered_set>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "app/document_lifecycle.h"
#include "window/faces/drop_guard.h"
#include "window/faces/menu_adapter.h"
#include "window/panes/comment_view.h"
#include "window/panes/context_menus.h"
#include "window/panes/folder_navigation.h"
#include "window/panes/item_opening.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_drag.h"
#include "window/panes/item_list_model.h"
#include "window/panes/slow_click_rename.h"
#include "window/panes/track_list_model.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/sheets/track_list.h"

namespace window {

namespace {

// The file list's icons stay in place, and a drag carries the items instead.
// QListView turns dragging and drops off for icons that stay in place (on
// every change of its mode too), so they are turned back on after it.
void KeepIconsInPlaceAndDragItems(QListView* view) {
    view->setMovement(QListView::Static);
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->viewport()->setAcceptDrops(true);
    // Done again after the mode change because static movement turns the view's drag and drop off.
    LetItemsMoveOnto(view->viewport(), kItemTransferFormat);
}

constexpr int kHandleWidth = 3;
constexpr int kTreeWidth = 220;
// Size, type and date get these shares of the width; the name takes the rest.
constexpr int kColumnPercent[kListColumns] = {0, 13, 22, 22};
// Each column's share of the track view's width; column 1 stretches, so SizeTrackColumns never
// reads its entry.
constexpr int kAudioColumnPercent[kAudioTrackColumns] = {10, 20, 16, 10, 10, 10, 24};
constexpr int kVideoColumnPercent[kVideoTrackColumns] = {10, 30, 20, 20, 15};
// Names are edited with F2; a slow click on the selected row is ours
// (SlowClickRename): Qt's own starts an editor on a timer that fires even
// inside a dialog the double-click opened.
constexpr QAbstractItemView::EditTriggers kLabelEditing = QAbstractItemView::EditKeyPressed;

// By name, size, type and date: sort columns 0 to 3.

enum : int { kViewTree = 1, kViewList = 2, kViewTracks = 3 };

// The exact sizes for a splitter: QSplitter rescales a list that does not add
// up to its own size.
void SetTwoSizes(QSplitter* splitter, int first) {
    // Example: a 600-high splitter with a 3-pixel handle and first 180 gets sizes {180, 417},
    // which add up to its 597 usable pixels; first is clamped into 0..597.
    const int total = splitter->orientation() == Qt::Vertical ? splitter->height() : splitter->width();
    const int usable = std::max(0, total - splitter->handleWidth());
    first = std::clamp(first, 0, usable);
    splitter->setSizes({first, usable - first});
}

// Falls back to the window's own height before a central widget is set.
int ClientHeight(IPaneHost* host) {
    const QMainWindow* window = host->HostWindow();
    const QWidget* central = window->centralWidget();
    return central ? central->height() : window->height();
}

}  // namespace

// Only a direct child of the frame is found; a null frame gives null.
FramePanes* PanesOf(QObject* frame) {
    return frame ? frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// The order matters. The models exist before the views take them, and the splitters become the
// central widget before any sizes are set. The host gets the panes only after every view and
// connection is made. The view mode and ArrangePanes come last, once everything they touch exists.
FramePanes::FramePanes(IPaneHost* host) : QObject(host->HostWindow()), host_(host) {
    navigation_ = new FolderNavigation(host, this);
    treeModel_ = new FolderTreeModel(this);
    listModel_ = new ItemListModel(this);
    // One selection model serves the details view and the later icon view, so switching modes
    // keeps the selection.
    listSelection_ = new QItemSelectionModel(listModel_, this);

    mainSplitter_ = new QSplitter(Qt::Vertical);
    browseSplitter_ = new QSplitter(Qt::Horizontal, mainSplitter_);
    listSplitter_ = new QSplitter(Qt::Vertical);
    for (QSplitter* splitter : {mainSplitter_, browseSplitter_, listSplitter_}) {
        splitter->setHandleWidth(kHandleWidth);
        splitter->setChildrenCollapsible(true);
    }

    treeView_ = new QTreeView(browseSplitter_);
    treeView_->setObjectName(QStringLiteral("CISOTreeView"));
    treeView_->setModel(treeModel_);
    treeView_->setHeaderHidden(true);
    treeView_->setEditTriggers(kLabelEditing);
    // The rename helper attaches to the view; its pointer is not kept here.
    new SlowClickRename(treeView_);
    browseSplitter_->addWidget(listSplitter_);

    listStack_ = new QStackedWidget(listSplitter_);
    detailsView_ = new QTreeView(listStack_);
    detailsView_->setObjectName(QStringLiteral("CISOFileView"));
    detailsView_->setModel(listModel_);
    detailsView_->setSelectionModel(listSelection_);
    detailsView_->setRootIsDecorated(false);
    detailsView_->setItemsExpandable(false);
    detailsView_->setUniformRowHeights(true);
    // The view's own sorting stays off; header clicks go to SortCommand, which sorts inside the
    // model so that row numbers stay list indexes.
    detailsView_->setSortingEnabled(false);
    detailsView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    detailsView_->setEditTriggers(kLabelEditing);
    new SlowClickRename(detailsView_);
    detailsView_->header()->setSectionsClickable(true);
    detailsView_->header()->setSortIndicatorShown(true);
    detailsView_->header()->setStretchLastSection(false);
    // Column 0 stretches over whatever SizeColumns leaves after giving the other columns their
    // shares.
    detailsView_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The icon and list modes' view is made when one of them is first chosen.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(treeView_),
                                    static_cast<QAbstractItemView*>(detailsView_)})
        TakeDragAndDrop(view);
    listStack_->addWidget(detailsView_);
    listStack_->setCurrentWidget(detailsView_);
    listSplitter_->addWidget(listStack_);
    // The comment pane below the list is made when a document first has a comment.

    mainSplitter_->addWidget(browseSplitter_);
    // Taking the splitters as the central widget reparents them under the host window.
    host->HostWindow()->setCentralWidget(mainSplitter_);
    // Growing the window grows the list, not the tree; the tree starts 220 wide.
    browseSplitter_->setStretchFactor(0, 0);
    browseSplitter_->setStretchFactor(1, 1);
    listSplitter_->setStretchFactor(0, 1);
    mainSplitter_->setStretchFactor(0, 1);
    // Watched for resizes so the tree can get its starting width once the splitter is wide enough.
    browseSplitter_->installEventFilter(this);

    // A change of the tree's current node is what shows a folder; FillFileListWithFolder and GoUp
    // rely on it.
    connect(treeView_->selectionModel(), &QItemSelectionModel::currentChanged, this, &FramePanes::OnTreeSelection);
    connect(detailsView_, &QAbstractItemView::doubleClicked, this, &FramePanes::OnListActivated);
    connect(detailsView_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // A right-button click on a header does not sort.
        if (QApplication::mouseButtons() & Qt::RightButton) return;
        SortCommand(column);
    });
    // Every list selection change also schedules a command state refresh through ContentChanged.
    connect(listSelection_, &QItemSelectionModel::selectionChanged, this, &FramePanes::ContentChanged);
    // A folder renamed in one view is renamed in the other and in the address box.
    connect(listModel_, &ItemListModel::FolderRenamed, this, [this](image::ImageFolder* folder) {
        // Without its own item the folder has no name to copy into the tree.
        if (!folder->ownItem) return;
        const std::u16string_view name = folder->ownItem->name.view();
        treeModel_->RenameNode(folder, QString::fromUtf16(name.data(), qsizetype(name.size())));
        navigation_->RefreshAddress(listModel_->Folder());
    });
    connect(treeModel_, &FolderTreeModel::FolderRenamed, this, [this](image::ImageFolder* folder) {
        // Only the row of the renamed folder changes, and only when its parent is the folder the
        // list shows.
        if (folder->ownItem && folder->parent == listModel_->Folder()) listModel_->RefreshItem(folder->ownItem);
        navigation_->RefreshAddress(listModel_->Folder());
    });
    for (QWidget* view : {static_cast<QWidget*>(treeView_), static_cast<QWidget*>(detailsView_)})
        view->installEventFilter(this);
    // A tree dragged shut is a hidden tree: the toggle and its button follow.
    connect(browseSplitter_, &QSplitter::splitterMoved, this, &FramePanes::SyncTreeVisible);

    // Command states follow every change of folder and selection, once per
    // burst of changes, not only when a menu opens.
    stateRefresh_ = new QTimer(this);
    // Single-shot with a zero interval: many changes in one turn of the event loop lead to one
    // UpdateCommandStates call.
    stateRefresh_->setSingleShot(true);
    stateRefresh_->setInterval(0);
    connect(stateRefresh_, &QTimer::timeout, this, [this] { host_->UpdateCommandStates(); });
    // The track model exists from the start, even before a player pane, because ClearViews, the
    // destructor and the command rules use it.
    trackModel_ = new TrackListModel(this);
    connect(this, &FramePanes::ContentChanged, stateRefresh_, qOverload<>(&QTimer::start));
    connect(treeView_->selectionModel(), &QItemSelectionModel::currentChanged, stateRefresh_, qOverload<>(&QTimer::start));

    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(treeView_),
                                    static_cast<QAbstractItemView*>(detailsView_)})
        TakeContextMenu(view);

    // The four functions are, in order: owns, run, enabled and checked, as PaneCommands lists
    // them.
    host->RegisterPaneCommands(this, {[this](uint32_t id) { return RunsOwnViewCommand(id); },
                                      [this](uint32_t id) { RunViewCommand(id); },
                                      [this](uint32_t id) { return RunsViewCommand(id); },
                                      [this](uint32_t id) { return ViewCommandChecked(id); }});
    host->SetPanes(this);
    // Starts in mode 3, the details view.
    SetViewMode(3);
    ArrangePanes();
}

void FramePanes::BuildPlayerPane() {
    // Built only once, when the first document that needs a player arrives.
    if (playerPane_) return;
    // The audio player's row; the player frame itself is built with the player.
    playerPane_ = new QWidget;
    playerPane_->setObjectName(QStringLiteral("PlayerPane"));
    auto* playerLayout = new QVBoxLayout(playerPane_);
    playerLayout->setContentsMargins(0, 0, 0, 0);
    playerLayout->setSpacing(0);
    auto* bar = new CPlayerBar(host_, playerPane_);
    bar->setVisible(host_->ExplorerBarFlag());   // the explorer bar switch takes it too
    playerLayout->addWidget(bar);
    trackView_ = new QTreeView(playerPane_);
    trackView_->setObjectName(QStringLiteral("CISOTrackView"));
    trackView_->setModel(trackModel_);
    trackView_->setRootIsDecorated(false);
    trackView_->setItemsExpandable(false);
    trackView_->setUniformRowHeights(true);
    trackView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    trackView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    trackView_->setEditTriggers(QAbstractItemView::NoEditTriggers);   // tracks keep their names
    trackView_->header()->setStretchLastSection(false);
    trackView_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    // The track list's icon and list modes: a second view over the same rows
    // and the same selection.
    trackIconView_ = new QListView(playerPane_);
    trackIconView_->setObjectName(QStringLiteral("CISOTrackIconView"));
    trackIconView_->setModel(trackModel_);
    // Both track views share one selection, so SelectedTracks and Play see the same rows in any
    // mode.
    trackIconView_->setSelectionModel(trackView_->selectionModel());
    trackIconView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    trackIconView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    trackStack_ = new QStackedWidget(playerPane_);
    trackStack_->addWidget(trackView_);
    trackStack_->addWidget(trackIconView_);
    trackStack_->setCurrentWidget(trackView_);
    playerLayout->addWidget(trackStack_);
    // Below the browsing panes; ArrangePanes shows it.
    playerPane_->hide();
    mainSplitter_->addWidget(playerPane_);
    // Track selection changes also refresh the command states.
    connect(trackView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &FramePanes::ContentChanged);
    // The track the user chose is where the player starts.
    connect(trackView_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& at) {
        image::ImageContext* doc = image::g_CurrentDocument;
        // Written only while the track model shows the current document, so a row never sets
        // another document's selected track.
        if (doc && doc->trackList && doc == trackModel_->Document()) doc->trackList->selectedTrack = trackModel_->TrackAt(at.row());
    });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(trackView_),
                                    static_cast<QAbstractItemView*>(trackIconView_)}) {
        view->installEventFilter(this);
        connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
            OpenTrackRow(index.row());
        });
        TakeContextMenu(view);
    }
    // A mode chosen before the pane existed takes effect now.
    SetTrackViewMode(trackViewMode_);
}

// Made on first need; later calls return the same view.
QListView* FramePanes::IconView() {
    if (iconView_) return iconView_;
    // A second view over the list's rows and selection, as the details view
    // takes them: drags, drops, keys, double-clicks and its right-click menu.
    iconView_ = new QListView(listStack_);
    iconView_->setModel(listModel_);
    iconView_->setSelectionModel(listSelection_);
    iconView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    iconView_->setEditTriggers(kLabelEditing);
    new SlowClickRename(iconView_);
    TakeDragAndDrop(iconView_);
    // Must follow TakeDragAndDrop: static movement turns dragging off, and this turns it back on.
    KeepIconsInPlaceAndDragItems(iconView_);
    listStack_->addWidget(iconView_);
    connect(iconView_, &QAbstractItemView::doubleClicked, this, &FramePanes::OnListActivated);
    iconView_->installEventFilter(this);
    TakeContextMenu(iconView_);
    // Tells listeners that the icon view now exists, since it is created late.
    emit IconViewMade(iconView_);
    return iconView_;
}

void FramePanes::TakeDragAndDrop(QAbstractItemView* view) {
    // Items leave by dragging and move by dropping on a folder.
    view->setDragEnabled(true);
    view->setAcceptDrops(true);
    view->setDropIndicatorShown(true);
    // Drag-and-drop mode with Move as the default action, so a drop onto a folder moves the items.
    view->setDragDropMode(QAbstractItemView::DragDrop);
    view->setDefaultDropAction(Qt::MoveAction);
    LetItemsMoveOnto(view->viewport(), kItemTransferFormat);
}

void FramePanes::TakeContextMenu(QAbstractItemView* view) {
    // A custom policy, so ShowContextMenu builds the menu for this view at the clicked point in
    // global coordinates.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
        ShowContextMenu(view, view->viewport()->mapToGlobal(at));
    });
}

FramePanes::~FramePanes() {
    // Unregisters first, so the host stops calling into the panes. It then clears the models,
    // which point into the document's item tree.
    host_->UnregisterPaneCommands(this);
    host_->SetPanes(nullptr);
    listModel_->Clear();
    treeModel_->Clear();
    trackModel_->Clear();
}

void FramePanes::ClearViews() {
    // A refill that a pending edit had queued is dropped together with the views.
    refillPending_ = false;
    // The selection is cleared before the rows go, so that it refers to no removed row.
    listSelection_->clear();
    listModel_->Clear();
    treeModel_->Clear();
    trackModel_->Clear();
    emit ContentChanged();
}

void FramePanes::ShowDocument(image::ImageContext* ctx) {
    treeModel_->ShowDocument(ctx);
    const QModelIndex root = treeModel_->RootIndex();
    // An audio CD shows no folder list. There, and when there is no root, the list is emptied.
    if (root.isValid() && ctx && ctx->rootFolder && app::CurrentDocumentKind() != app::DocumentKind::AudioCd) {
        treeView_->expand(root);
        // If the root was already current this emits no change, so the root is also shown
        // directly.
        treeView_->setCurrentIndex(root);
        ShowFolder(ctx->rootFolder);
    } else {
        listModel_->Clear();
    }
    ArrangePanes();
}

// Chooses the panes for the current document. Tracks (a Video CD or mixed tracks) put the player
// under the browse panes; an audio CD shows the player alone; otherwise an archive comment adds
// the comment pane.
void FramePanes::ArrangePanes() {
    image::ImageContext* doc = image::g_CurrentDocument;
    const int h = ClientHeight(host_);
    bool comment = false;
    bool player = false;
    bool browse = true;
    if (doc && (doc->videoCdKind != 0 || doc->mixedTracks != 0)) {
        player = true;
    } else if (doc && app::CurrentDocumentKind() == app::DocumentKind::AudioCd) {
        player = true;
        browse = false;
    } else if (doc && !doc->archiveComment.empty()) {
        comment = true;
    }
    if (comment) CommentView();
    if (commentView_) commentView_->setVisible(comment);
    if (comment) {
        commentView_->SetCommentText(doc);
        // The list, which is the first pane, gets 30 percent of the client height and the comment
        // pane gets the rest; for example, the list gets 180 of 600.
        SetTwoSizes(listSplitter_, h * 30 / 100);
    }
    browseSplitter_->setVisible(browse);
    if (player) BuildPlayerPane();
    if (playerPane_) playerPane_->setVisible(player);
    if (player) {
        // A Video CD gets the video columns and anything else the audio columns.
        trackModel_->ShowTracks(doc, doc->videoCdKind != 0 ? TrackListKind::Video : TrackListKind::Audio);
        SizeTrackColumns();
    } else {
        trackModel_->Clear();
    }
    emit ContentChanged();
    // With both panes shown, the browse panes get two fifths of the client height (240 of 600) and
    // the player gets the rest.
    if (player && browse) SetTwoSizes(mainSplitter_, 2 * h / 5);
    treeView_->setVisible(treeVisible_);
    RebuildActionMenu(host_);
}

CISOCommentView* FramePanes::CommentView() {
    if (!commentView_) {
        commentView_ = new CISOCommentView(listSplitter_);
        listSplitter_->addWidget(commentView_);
        // Hidden until ArrangePanes or ShowCommentPane shows it.
        commentView_->hide();
    }
    return commentView_;
}

void FramePanes::HideCommentPane() {
    if (commentView_) commentView_->hide();
}

void FramePanes::ShowCommentPane(image::ImageContext* doc) {
    // Only a document with a non-empty comment shows the pane.
    if (!doc || doc->archiveComment.empty()) return;
    CommentView()->show();
    commentView_->SetCommentText(doc);
    SetTwoSizes(listSplitter_, ClientHeight(host_) * 30 / 100);
}

void FramePanes::ShowFolder(image::ImageFolder* folder) {
    image::ImageContext* doc = image::g_CurrentDocument;
    // The global current folder is set first, because the commands and OpenListFile read it.
    image::g_CurrentFolder = folder;
    // The comment belongs to the root, so any other folder hides it.
    if (!doc || folder != doc->rootFolder) HideCommentPane();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The selection is cleared before the rows are replaced, so no selected index stays on a row
    // of the old folder.
    listSelection_->clear();
    listModel_->ShowFolder(doc, folder);
    QApplication::restoreOverrideCursor();
    navigation_->FolderShown(folder);
    // The header's indicator follows the model's sort, which persists from folder to folder.
    detailsView_->header()->setSortIndicator(listModel_->SortColumn(),
                                             listModel_->SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    emit ContentChanged();
}

void FramePanes::FillFileListWithFolder(image::ImageFolder* folder) {
    // If the tree has a node for the folder and it is not current, making it current shows the
    // folder through OnTreeSelection. Otherwise the list is filled directly.
    const QModelIndex node = treeModel_->IndexOfFolder(folder);
    if (node.isValid() && node != treeView_->currentIndex()) {
        treeView_->setCurrentIndex(node);   // the selection change shows it
        return;
    }
    ShowFolder(folder);
}

void FramePanes::OnTreeSelection() {
    // A node with no folder shows nothing.
    image::ImageFolder* folder = treeModel_->FolderOf(treeView_->currentIndex());
    if (folder) ShowFolder(folder);
}

void FramePanes::OnListActivated(const QModelIndex& index) {
    image::ImageItem* item = listModel_->ItemAt(index.row());
    if (!item) return;
    if (!item->ownFolder) {
        // A file opens only as the one selected row, as the menus' View does.
        const std::vector<image::ImageItem*> selected = SelectedItems();
        if (selected.size() == 1 && selected.front() == item) OpenListFile(host_, item, foundation::LaunchMode::Open);
        return;
    }
    image::ImageFolder* folder = item->ownFolder;
    const QModelIndex parentNode = treeView_->currentIndex();
    // The clicked folder is a child of the current node. Expanding it and asking its row count
    // makes the child nodes, so that IndexOfFolder can find the folder's node.
    treeView_->expand(parentNode);
    treeModel_->rowCount(parentNode);   // makes the children's nodes
    FillFileListWithFolder(folder);
}

void FramePanes::SetViewMode(int mode) {
    // Mode 0 is icons, 1 and 2 are the list mode with two flows, and 3 is details; any other value
    // is ignored.
    if (mode < 0 || mode > 3) return;
    viewMode_ = mode;
    if (mode == 3) {
        listStack_->setCurrentWidget(detailsView_);
        SizeColumns();
        return;
    }
    listStack_->setCurrentWidget(IconView());
    // The icon and list modes show column 0, the names.
    iconView_->setModelColumn(0);
    if (mode == 0) {
        iconView_->setViewMode(QListView::IconMode);
        iconView_->setIconSize(QSize(32, 32));
        iconView_->setGridSize(QSize(96, 64));
        iconView_->setFlow(QListView::LeftToRight);
    } else {
        iconView_->setViewMode(QListView::ListMode);
        iconView_->setIconSize(QSize(16, 16));
        iconView_->setGridSize(QSize());
        // Mode 1 flows left to right and mode 2 top to bottom, in wrapped columns.
        iconView_->setFlow(mode == 1 ? QListView::LeftToRight : QListView::TopToBottom);
    }
    iconView_->setWrapping(true);
    iconView_->setResizeMode(QListView::Adjust);
    // Icon mode would let icons wander.
    KeepIconsInPlaceAndDragItems(iconView_);
}

void FramePanes::SetTrackViewMode(int mode) {
    if (mode < 0 || mode > 3) return;
    trackViewMode_ = mode;
    if (!trackStack_) return;   // the pane takes the mode when it is made
    if (mode == 3) {
        trackStack_->setCurrentWidget(trackView_);
        return;
    }
    trackStack_->setCurrentWidget(trackIconView_);
    // The track icon and list modes show column 1 of the track model.
    trackIconView_->setModelColumn(1);
    trackIconView_->setViewMode(mode == 0 ? QListView::IconMode : QListView::ListMode);
    trackIconView_->setIconSize(mode == 0 ? QSize(32, 32) : QSize(16, 16));
    trackIconView_->setGridSize(mode == 0 ? QSize(96, 64) : QSize());
    trackIconView_->setFlow(mode == 2 ? QListView::TopToBottom : QListView::LeftToRight);
    trackIconView_->setWrapping(true);
    trackIconView_->setResizeMode(QListView::Adjust);
    trackIconView_->setMovement(QListView::Static);
}

void FramePanes::SizeColumns() {
    // Column 0 stretches over whatever the others leave.
    const int width = std::max(0, detailsView_->width() - 20);
    for (int column = 1; column < kListColumns; ++column)
        detailsView_->header()->resizeSection(column, width * kColumnPercent[column] / 100);
}

void FramePanes::SizeTrackColumns() {
    if (!trackView_) return;
    // Shares are chosen by the model's kind. Example: a video list in a view 520 wide gives
    // columns 0, 2, 3 and 4 widths of 50, 100, 100 and 75.
    const int width = std::max(0, trackView_->width() - 20);
    const bool audio = trackModel_->Kind() == TrackListKind::Audio;
    const int columns = trackModel_->columnCount();
    for (int column = 0; column < columns; ++column)
        if (column != 1) trackView_->header()->resizeSection(
            column, width * (audio ? kAudioColumnPercent[column] : kVideoColumnPercent[column]) / 100);
}

std::vector<image::ImageItem*> FramePanes::SelectedItems() const {
    // The rows straight from the selection's ranges: selectedRows() asks the
    // model about every cell of every selected row, which for a selection of
    // 100,000 rows costs a large part of a second per call.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : listSelection_->selection()) {
        // Counts only top-level ranges of the list model that start at column 0; rows repeated by
        // overlapping ranges are removed below.
        if (range.model() != listModel_ || range.parent().isValid() || range.left() > 0) continue;
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    }
    // Sorted, so the items come out in row order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<image::ImageItem*> items;
    for (int row : rows)
        if (image::ImageItem* item = listModel_->ItemAt(row)) items.push_back(item);
    return items;
}

void FramePanes::SelectItems(const std::vector<image::ImageItem*>& items) {
    // A set of the wanted items gives one lookup per row; any item with no row is simply not
    // selected.
    const std::unordered_set<const image::ImageItem*> wanted(items.begin(), items.end());
    QItemSelection rows;
    QModelIndex first;
    for (int row = 0; row < listModel_->rowCount(); ++row) {
        if (!wanted.count(listModel_->ItemAt(row))) continue;
        const QModelIndex at = listModel_->index(row, 0);
        if (!first.isValid()) first = at;
        // Whole rows are selected, across every column.
        rows.select(at, listModel_->index(row, kListColumns - 1));
    }
    if (!first.isValid()) return;
    // The current index moves without touching the selection. The rows then replace the old
    // selection, and each existing view scrolls to the first.
    listSelection_->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    listSelection_->select(rows, QItemSelectionModel::ClearAndSelect);
    detailsView_->scrollTo(first);
    if (iconView_) iconView_->scrollTo(first);
}

std::vector<int> FramePanes::SelectedTracks() const {
    std::vector<int> rows;
    if (!trackView_) return rows;
    // Rows come from the shared selection model. Rows whose track number is negative are left out,
    // and tracks come out in row order.
    for (const QModelIndex& index : trackView_->selectionModel()->selectedRows(0)) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<int> tracks;
    for (int row : rows)
        if (const int track = trackModel_->TrackAt(row); track >= 0) tracks.push_back(track);
    return tracks;
}

void FramePanes::SortCommand(int column) {
    // A new column starts ascending and the same column flips direction. Example: with the list
    // sorted by name ascending, name gives descending, but size gives size ascending.
    const bool ascending = column != listModel_->SortColumn() ? true : !listModel_->SortAscending();
    listModel_->SetSort(column, ascending);
    detailsView_->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void FramePanes::SyncTreeVisible() {
    const QList<int> sizes = browseSplitter_->sizes();
    // A tree dragged to zero width counts as hidden; the state refresh runs only on a change.
    const bool shown = !sizes.isEmpty() && sizes.front() > 0;
    if (shown == treeVisible_) return;
    treeVisible_ = shown;
    stateRefresh_->start();
}

void FramePanes::GoUp() {
    const QModelIndex current = treeView_->currentIndex();
    const QModelIndex up = treeModel_->parent(current);
    if (!up.isValid()) return;   // at the root there is nothing above
    treeView_->setCurrentIndex(up);
}

void FramePanes::ToggleTree() {
    treeVisible_ = !treeVisible_;
    treeView_->setVisible(treeVisible_);
    // Showing the tree restores its starting width.
    if (treeVisible_) SetTwoSizes(browseSplitter_, kTreeWidth);
    stateRefresh_->start();
}

// The id ranges the panes answer themselves: list and track modes, sorts, history, and single
// commands for selection, the tree, the mode menus and navigation.
bool FramePanes::RunsOwnViewCommand(uint32_t id) const {
    return (id >= kCmdFirstMode && id <= kCmdLastMode) || (id >= kCmdSortName && id <= kCmdSortDate) ||
           (id >= kCmdFirstTrackMode && id <= kCmdLastTrackMode) || id == kCmdSelectAll || id == kCmdInvert ||
           id == kCmdTrackSelectAll || id == kCmdInvertTracks || id == kCmdTree || id == kCmdViewMenu ||
           id == kCmdTrackViewModeMenu || id == kCmdBack || id == kCmdForward || id == kCmdUp ||
           (id >= kCmdFirstHistory && id <= kCmdLastHistory);
}

bool FramePanes::ViewCommandChecked(uint32_t id) const {
    const bool audioCd = image::g_CurrentDocument && app::CurrentDocumentKind() == app::DocumentKind::AudioCd;
    if (id >= kCmdFirstMode && id <= kCmdLastMode)
        return static_cast<int>(id - kCmdFirstMode) == (audioCd ? trackViewMode_ : viewMode_);
    if (id >= kCmdFirstTrackMode && id <= kCmdLastTrackMode)
        return static_cast<int>(id - kCmdFirstTrackMode) == trackViewMode_;
    if (id >= kCmdSortName && id <= kCmdSortDate) return listModel_->SortColumn() == static_cast<int>(id - kCmdSortName);
    if (id == kCmdTree) return treeVisible_;
    return false;
}

bool FramePanes::RunsViewCommand(uint32_t id) const {
    // Sorting and selection need a data document and the track commands a track document, both as
    // CanDocumentDo answers for the current document.
    const bool dataDocument = image::g_CurrentDocument && image::CanDocumentDo(153);
    const bool trackDocument = image::g_CurrentDocument && (image::CanDocumentDo(1) || image::CanDocumentDo(32));
    if (id >= kCmdFirstMode && id <= kCmdLastMode) return true;
    // Track modes are also on whenever any track rows are shown.
    if (id >= kCmdFirstTrackMode && id <= kCmdLastTrackMode) return trackModel_->rowCount() > 0 || trackDocument;
    if (id == kCmdViewMenu) return true;
    if (id == kCmdTrackViewModeMenu) return trackDocument;
    if (id >= kCmdSortName && id <= kCmdSortDate) return dataDocument;
    if (id == kCmdSelectAll || id == kCmdInvert) return dataDocument;
    if (id == kCmdTrackSelectAll || id == kCmdInvertTracks) return trackDocument && trackModel_->rowCount() > 0;
    if (id == kCmdTree) return true;
    // The remaining ids are navigation's: back, forward, up and history.
    return navigation_->Runs(id);
}

void FramePanes::RunViewCommand(uint32_t id) {
    const bool audioCd = image::g_CurrentDocument && app::CurrentDocumentKind() == app::DocumentKind::AudioCd;
    // A mode id maps to 0..3 by its offset from the first. Select-all through the details view
    // also covers the icon view, since both share one selection.
    if (id >= kCmdFirstMode && id <= kCmdLastMode) {
        // An audio CD shows no file list: its modes are the track list's.
        if (audioCd) SetTrackViewMode(static_cast<int>(id - kCmdFirstMode));
        else SetViewMode(static_cast<int>(id - kCmdFirstMode));
    } else if (id >= kCmdFirstTrackMode && id <= kCmdLastTrackMode) SetTrackViewMode(static_cast<int>(id - kCmdFirstTrackMode));
    else if (id == kCmdViewMenu) ShowModeMenu(false);
    else if (id == kCmdTrackViewModeMenu) ShowModeMenu(true);
    else if (id >= kCmdSortName && id <= kCmdSortDate) SortCommand(static_cast<int>(id - kCmdSortName));
    else if (id == kCmdSelectAll) detailsView_->selectAll();
    else if (id == kCmdTrackSelectAll) TrackView()->selectAll();
    else if (id == kCmdInvertTracks) {
        const QModelIndex first = trackModel_->index(0, 0);
        // Toggling the whole rectangle from the first to the last cell inverts every row. With no
        // rows the first index is invalid and nothing happens.
        const QModelIndex last = trackModel_->index(trackModel_->rowCount() - 1, trackModel_->columnCount() - 1);
        if (first.isValid())
            TrackView()->selectionModel()->select(QItemSelection(first, last), QItemSelectionModel::Toggle);
    }
    else if (id == kCmdInvert) {
        const QModelIndex first = listModel_->index(0, 0);
        const QModelIndex last = listModel_->index(listModel_->rowCount() - 1, kListColumns - 1);
        // The same inversion for the file list, through the shared selection.
        if (first.isValid()) listSelection_->select(QItemSelection(first, last), QItemSelectionModel::Toggle);
    } else if (id == kCmdTree) ToggleTree();
    else navigation_->Run(id);
}

int FramePanes::FocusedView() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == treeView_) return kViewTree;
    // The list's two views count as one, and the track's two views likewise.
    if (focus == detailsView_ || focus == iconView_) return kViewList;
    if (focus == trackView_ || focus == trackIconView_) return kViewTracks;
    return -1;
}

void FramePanes::NotifyItemAddedOrRemoved(image::ImageContext* ctx, image::ImageFolder* folder, image::ImageItem* item,
                                          bool added) {
    // On a worker thread, an add is either only noted while the views are held, or the call is
    // passed to the panes' thread and waited for.
    if (QThread::currentThread() != thread()) {
        // An item added while an add holds the views changes no row until
        // the rows are made again: noted, with no round trip.
        if (added && item && heldShownFolder_.load() != nullptr) {
            // Folders added during a hold wait, under the lock, for PutHeldFoldersInTree.
            if (item->ownFolder) {
                std::lock_guard<std::mutex> guard(heldFoldersLock_);
                heldFolders_.push_back(item->ownFolder);
            }
            // An add to the shown folder only marks that its rows must be made again.
            if (folder == heldShownFolder_.load()) workerAddedRows_ = true;
            return;
        }
        // A worker's edit: the views change on their own thread, and the
        // worker waits, since a leaving item is freed once this returns.
        QMetaObject::invokeMethod(
            this, [=, this] { NotifyItemAddedOrRemoved(ctx, folder, item, added); }, Qt::BlockingQueuedConnection);
        return;
    }
    // Every add or remove makes navigation drop its totals.
    navigation_->ForgetTotals();
    if (!added && item && item->ownFolder && ShownBelow(item->ownFolder)) {
        // The shown folder (or one above it) is leaving: its parent is shown
        // first, so neither the list nor the tree's current row is left on
        // the freed folder or moved by Qt to a neighbour.
        image::ImageFolder* parent = folder ? folder : item->ownFolder->parent;
        const QModelIndex parentNode = treeModel_->IndexOfFolder(parent);
        if (parentNode.isValid()) treeView_->setCurrentIndex(parentNode);
        if (listModel_->Folder() != parent) ShowFolder(parent);
    }
    if (item && item->ownFolder) {
        if (added) treeModel_->FolderAdded(item->ownFolder);
        else treeModel_->FolderRemoved(item->ownFolder);
    }
    // Only changes in the shown folder touch the list.
    if (!folder || folder != listModel_->Folder()) return;
    // A leaving item is still linked when it is told: only its row goes. An
    // added one is linked already: the shown folder's rows are made again.
    if (added && updateDepth_ > 0) {
        // Inside one edit the rows are made once, when it ends.
        refillPending_ = true;
        return;
    }
    if (added) ShowAddedRows();
    else listModel_->RemoveItem(item);
    emit ContentChanged();
}

bool FramePanes::ShownBelow(const image::ImageFolder* folder) const {
    // Parents end at the root, which is its own parent; the depth bounds the walk.
    const image::ImageFolder* at = listModel_->Folder();
    // The shown folder itself is checked before moving up, so a leaving shown folder counts as
    // shown below.
    for (int hops = 0; at && hops <= at->depth + 1; ++hops) {
        if (at == folder) return true;
        if (at->parent == at) break;
        at = at->parent;
    }
    return false;
}

void FramePanes::BeginViewUpdate() {
    // Nested: only the outermost begin turns drawing off and sets the wait cursor, and
    // EndViewUpdate undoes both at the outermost end.
    if (updateDepth_++ > 0) return;
    for (QWidget* view : {static_cast<QWidget*>(treeView_), static_cast<QWidget*>(listStack_)})
        view->setUpdatesEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void FramePanes::ShowAddedRows() {
    // Cleared first, since this call is the refill that was pending.
    refillPending_ = false;
    image::ImageFolder* folder = listModel_->Folder();
    if (!folder) return;
    // The rows are made again; the selected items stay selected.
    const std::vector<image::ImageItem*> was = SelectedItems();
    const std::unordered_set<image::ImageItem*> selected(was.begin(), was.end());
    listSelection_->clear();
    listModel_->ShowFolder(image::g_CurrentDocument, folder);
    if (selected.empty()) return;
    QItemSelection rows;
    for (int row = 0; row < listModel_->rowCount(); ++row)
        if (selected.count(listModel_->ItemAt(row)))
            rows.select(listModel_->index(row, 0), listModel_->index(row, kListColumns - 1));
    listSelection_->select(rows, QItemSelectionModel::Select);
}

void FramePanes::HoldViews() {
    // Shares updateDepth_ with BeginViewUpdate but sets no cursor. It publishes the shown folder
    // so that worker adds there are only noted.
    if (updateDepth_++ > 0) return;
    // Worker threads read this field in NotifyItemAddedOrRemoved, so it is set before drawing
    // stops.
    heldShownFolder_ = listModel_->Folder();
    for (QWidget* view : {static_cast<QWidget*>(treeView_), static_cast<QWidget*>(listStack_)})
        view->setUpdatesEnabled(false);
}

void FramePanes::PutHeldFoldersInTree() {
    std::vector<image::ImageFolder*> folders;
    {
        std::lock_guard<std::mutex> guard(heldFoldersLock_);
        // Swapped out under the lock, so the tree work below runs without holding it.
        folders.swap(heldFolders_);
    }
    // Parents come before their subfolders. Each new node takes its entries
    // now, while the worker waits; later ones reach it as added folders.
    for (image::ImageFolder* folder : folders) {
        treeModel_->FolderAdded(folder);
        const QModelIndex node = treeModel_->IndexOfFolder(folder);
        // Asking the row count makes the node's children now.
        if (node.isValid()) treeModel_->rowCount(node);
    }
}

void FramePanes::ReleaseViews() {
    // A release at depth zero is ignored; only the outermost release does the rest.
    if (updateDepth_ == 0 || --updateDepth_ > 0) return;
    // Cleared first, so worker adds from now on take the blocking path.
    heldShownFolder_ = nullptr;
    PutHeldFoldersInTree();
    // exchange reads the flag the worker set and clears it in one step.
    if (workerAddedRows_.exchange(false)) refillPending_ = true;
    navigation_->ForgetTotals();
    if (refillPending_) {
        ShowAddedRows();
        emit ContentChanged();
    }
    for (QWidget* view : {static_cast<QWidget*>(treeView_), static_cast<QWidget*>(listStack_)})
        view->setUpdatesEnabled(true);
}

// Shows progress during a hold. Held folders go into the tree, and the list is refilled when asked
// and pending. Each view is repainted once, and drawing goes off again while still held. Returns
// the list's row count.
int64_t FramePanes::RefreshHeldViews(bool fileList) {
    PutHeldFoldersInTree();
    if (workerAddedRows_.exchange(false)) refillPending_ = true;
    if (fileList && refillPending_) ShowAddedRows();
    for (QWidget* view : {static_cast<QWidget*>(treeView_), static_cast<QWidget*>(listStack_)}) {
        view->setUpdatesEnabled(true);
        view->repaint();
        if (updateDepth_ > 0) view->setUpdatesEnabled(false);
    }
    return listModel_->rowCount();
}

void FramePanes::EndViewUpdate() {
    // Balances BeginViewUpdate and restores the cursor it set; unbalanced calls at depth zero are
    // ignored.
    if (updateDepth_ == 0 || --updateDepth_ > 0) return;
    if (refillPending_) {
        ShowAddedRows();
        emit ContentChanged();
    }
    for (QWidget* view : {static_cast<QWidget*>(treeView_), static_cast<QWidget*>(listStack_)})
        view->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

void FramePanes::RefreshListItemDate(image::ImageFolder* folder, image::ImageItem* item) {
    // Only a row of the shown folder is refreshed.
    if (!folder || folder != listModel_->Folder()) return;
    listModel_->RefreshItem(item);
}

void FramePanes::ClearNavigationHistory() { navigation_->Clear(); }

void FramePanes::ShowModeMenu(bool tracks) {
    const bool audioCd = image::g_CurrentDocument && app::CurrentDocumentKind() == app::DocumentKind::AudioCd;
    const uint32_t first = tracks ? kCmdFirstTrackMode : kCmdFirstMode;
    // On an audio CD the list's mode menu marks the track mode.
    const int mode = tracks || audioCd ? trackViewMode_ : viewMode_;
    QMenu menu;
    BuildModeMenu(host_, &menu, first, mode);
    // The menu opens under its bar button, or at the mouse.
    menu.exec(host_->DropPointFor(tracks ? kCmdTrackViewModeMenu : kCmdViewMenu));
}

void FramePanes::ShowContextMenu(QAbstractItemView* view, const QPoint& globalAt) {
    // No document, no menu.
    if (!image::g_CurrentDocument) return;
    QMenu menu;
    if (view == treeView_) {
        const QModelIndex node = treeView_->indexAt(treeView_->viewport()->mapFromGlobal(globalAt));
        if (!node.isValid()) return;
        // The menu's commands act on the node clicked: it becomes the shown folder.
        if (node != treeView_->currentIndex()) treeView_->setCurrentIndex(node);
        BuildContextMenu(host_, &menu, ContextKind::TreeNode);
        // The node's Open entry also expands the node in the tree.
        for (QAction* action : menu.actions())
            if (window::CommandIdOf(action) == kCmdOpenNode)
                connect(action, &QAction::triggered, this, [this] { treeView_->expand(treeView_->currentIndex()); });
    } else if (view == trackView_ || view == trackIconView_) {
        // With no selected track the menu is the space menu; otherwise it is the rows menu.
        const bool none = SelectedTracks().empty();
        if (trackModel_->Kind() == TrackListKind::Audio)
            BuildContextMenu(host_, &menu, none ? ContextKind::TrackSpace : ContextKind::TrackRows, trackViewMode_);
        else   // the Video CD track export is reached here
            BuildContextMenu(host_, &menu, none ? ContextKind::VideoTrackSpace : ContextKind::VideoTrackRows);
    } else {
        const std::vector<image::ImageItem*> selected = SelectedItems();
        // The kind follows the first selected item, so a folder first gives the folder menu even
        // with files selected too.
        if (selected.empty()) BuildContextMenu(host_, &menu, ContextKind::ListSpace, viewMode_, listModel_->SortColumn());
        else
            BuildContextMenu(host_, &menu,
                             image::IsFolderItem(selected.front()) ? ContextKind::FolderRow : ContextKind::FileRow);
    }
    // States are refreshed before the menu shows, so its items are enabled and checked correctly.
    host_->UpdateCommandStates();
    menu.exec(globalAt);
}

// A negative row, such as having no current index, does nothing.
void FramePanes::OpenTrackRow(int row) {
    if (row < 0) return;
    if (trackModel_->Kind() == TrackListKind::Video) {
        OpenVideoTrack(host_, trackModel_->TrackAt(row), foundation::LaunchMode::Open);
        return;
    }
    // An audio track is played: it alone becomes the selection Play plays.
    const QModelIndex at = trackModel_->index(row, 0);
    QItemSelectionModel* selection = TrackView()->selectionModel();
    selection->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    // The row becomes the only selection, which kCmdPlay then plays.
    selection->select(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    host_->ExecuteCommand(kCmdPlay);
}

void FramePanes::OpenSelection() {
    const std::vector<image::ImageItem*> selected = SelectedItems();
    // Only a selection of exactly one item opens.
    if (selected.size() != 1) return;
    const int row = listModel_->RowOf(selected.front());
    // Goes through OnListActivated, so a folder opens in the list and a file is launched.
    if (row >= 0) OnListActivated(listModel_->index(row, 0));
}

void FramePanes::RefreshTexts() {
    listModel_->RefreshTitles();
    trackModel_->RefreshTitles();
}

bool FramePanes::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == detailsView_) SizeColumns();
    if (event->type() == QEvent::Resize && watched == trackView_) SizeTrackColumns();
    // The tree's starting width waits until the splitter is first wider than it, and is applied
    // only once.
    if (event->type() == QEvent::Resize && watched == browseSplitter_ && !treeSized_ && browseSplitter_->width() > kTreeWidth) {
        treeSized_ = true;
        if (treeVisible_) SetTwoSizes(browseSplitter_, kTreeWidth);
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Any watched view other than the tree and the track views is the list.
        const int sender = watched == treeView_                                        ? kViewTree
                           : watched == trackView_ || watched == trackIconView_ ? kViewTracks
                                                                                : kViewList;
        // The keypad flag is dropped, so keypad Enter counts as Enter with no modifier.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        // The Enter that ends a label edit comes on from the editor (which
        // still has the focus): it confirms the name and must not open the
        // item as well.
        if (auto* view = qobject_cast<QWidget*>(watched); view && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
            if (QWidget* focus = QApplication::focusWidget(); focus && focus != view && view->isAncestorOf(focus))
                return true;
        if (sender != kViewTracks) {
            // Moving between folders from the keyboard, as in a file manager.
            uint32_t move = 0;
            if (mods == Qt::NoModifier && key->key() == Qt::Key_Backspace) move = kCmdUp;
            else if (mods == Qt::AltModifier && key->key() == Qt::Key_Up) move = kCmdUp;
            else if (mods == Qt::AltModifier && key->key() == Qt::Key_Left) move = kCmdBack;
            else if (mods == Qt::AltModifier && key->key() == Qt::Key_Right) move = kCmdForward;
            if (move != 0) {
                host_->ExecuteCommand(move);
                return true;
            }
            // Enter in the list opens the one selected item.
            if (sender == kViewList && mods == Qt::NoModifier &&
                (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
                OpenSelection();
                return true;
            }
        } else if (mods == Qt::NoModifier && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            OpenTrackRow(trackView_->currentIndex().row());
            return true;
        }
        // Ctrl with A, C, V, O or S, and Delete with any modifiers, go to the host together with
        // the sender and are consumed here.
        const bool control = key->modifiers() & Qt::ControlModifier;
        if ((control && (key->key() == Qt::Key_A || key->key() == Qt::Key_C || key->key() == Qt::Key_V ||
                         key->key() == Qt::Key_O || key->key() == Qt::Key_S)) ||
            key->key() == Qt::Key_Delete) {
            host_->OnViewKey(key->key(), key->modifiers(), sender);
            return true;
        }
    }
    // Every other event goes on to the default handling.
    return QObject::eventFilter(watched, event);
}

}  // namespace window
