#pragma once
// The main frame's client area: three splitters around the folder tree, the
// file list (four view modes over one model and one selection), the comment
// pane and the player row, laid out for the current document.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "window/panes/pane_host.h"

class QSplitter;
class QStackedWidget;
class QTreeView;
class QListView;
class QItemSelectionModel;
class QAbstractItemView;
class QTimer;

namespace window {

class CISOCommentView;
class FolderNavigation;
class FolderTreeModel;
class ItemListModel;
class TrackListModel;

// What a layout gives each pane, for the tests and the view commands.
struct PaneSizes {
    bool treeShown = false;
    bool listShown = false;
    bool commentShown = false;
    bool playerShown = false;
};

class FramePanes : public QObject, public IFramePanes {
    Q_OBJECT
public:
    // Builds the panes as the host window's central widget and takes the view
    // commands of the frame.
    explicit FramePanes(IPaneHost* host);
    ~FramePanes() override;

    void ArrangePanes();
    void HideCommentPane();
    void ShowCommentPane(image::ImageContext* doc);
    void ShowFolder(image::ImageFolder* folder);
    // 0 large icons, 1 small icons, 2 list, 3 details.
    void SetViewMode(int mode);
    int ViewMode() const { return viewMode_; }
    // The track list's mode, 0-3 as for the file list.
    void SetTrackViewMode(int mode);
    int TrackViewMode() const { return trackViewMode_; }
    void SortCommand(int column);
    void GoUp();
    void ToggleTree();

    // IFramePanes
    void ClearViews() override;
    void ShowDocument(image::ImageContext* ctx) override;
    int FocusedView() override;
    void FillFileListWithFolder(image::ImageFolder* folder) override;
    void NotifyItemAddedOrRemoved(image::ImageContext* ctx, image::ImageFolder* folder, image::ImageItem* item,
                                  bool added) override;
    void RefreshTexts() override;
    void BeginViewUpdate() override;
    void EndViewUpdate() override;
    // An add running on a worker thread: between these the views neither
    // paint nor make their rows again per added item (no busy cursor either:
    // the add has its own dialog). The rows are made once at the release.
    void HoldViews();
    void ReleaseViews();
    // While the views are held (the worker waits meanwhile): the folders
    // added so far put into the tree and, with fileList, the shown folder's
    // rows made and painted now. The rows the file list holds.
    int64_t RefreshHeldViews(bool fileList);
    void RefreshListItemDate(image::ImageFolder* folder, image::ImageItem* item) override;
    void ClearNavigationHistory() override;

    // The right-click menu of a view at a screen position, for its selection.
    void ShowContextMenu(QAbstractItemView* view, const QPoint& globalAt);
    // Opens the one selected row: a folder is shown, a file goes to its program.
    void OpenSelection();
    FolderNavigation* Navigation() const { return navigation_; }
    // The player row (player bar, track list and its icon view) is made when
    // first shown or asked for: most documents never show it.
    QListView* TrackIconView() { return BuildPlayerPane(), trackIconView_; }

    // The selected rows, in row order: items of the file list, track indices
    // of the track list.
    std::vector<image::ImageItem*> SelectedItems() const;
    // These items of the shown folder become the list's selection, the first
    // one current and scrolled into view.
    void SelectItems(const std::vector<image::ImageItem*>& items);
    std::vector<int> SelectedTracks() const;

    FolderTreeModel* TreeModel() const { return treeModel_; }
    TrackListModel* TracksModel() const { return trackModel_; }
    QTreeView* TrackView() { return BuildPlayerPane(), trackView_; }
    ItemListModel* ListModel() const { return listModel_; }
    QTreeView* TreeView() const { return treeView_; }
    QTreeView* DetailsView() const { return detailsView_; }
    // The icon and list modes' view, made when first chosen or asked for
    // (IconViewMade tells who set up views); null from IfMade until then.
    QListView* IconView();
    QListView* IconViewIfMade() const { return iconView_; }
    // Made on first use: most documents have no comment.
    CISOCommentView* CommentView();
    QSplitter* MainSplitter() const { return mainSplitter_; }
    QSplitter* BrowseSplitter() const { return browseSplitter_; }
    QSplitter* ListSplitter() const { return listSplitter_; }
    QWidget* PlayerPane() { return BuildPlayerPane(), playerPane_; }

signals:
    // The shown folder, the tracks or a selection changed: the status bar
    // counts again.
    void ContentChanged();
    // The icon view was made (once a frame).
    void IconViewMade(QListView* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildPlayerPane();
    // Right-clicks on the view open the menu of what was clicked.
    void TakeContextMenu(QAbstractItemView* view);
    void TakeDragAndDrop(QAbstractItemView* view);
    void OnTreeSelection();
    void OnListActivated(const QModelIndex& index);
    void SizeColumns();
    void SizeTrackColumns();
    bool RunsOwnViewCommand(uint32_t id) const;
    bool RunsViewCommand(uint32_t id) const;
    bool ViewCommandChecked(uint32_t id) const;
    void RunViewCommand(uint32_t id);
    void ShowModeMenu(bool tracks);
    void OpenTrackRow(int row);
    void SyncTreeVisible();
    void ShowAddedRows();
    // Whether the list shows this folder or one below it.
    bool ShownBelow(const image::ImageFolder* folder) const;

    IPaneHost* host_;
    QSplitter* mainSplitter_ = nullptr;
    QSplitter* browseSplitter_ = nullptr;
    QSplitter* listSplitter_ = nullptr;
    QTreeView* treeView_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QTreeView* detailsView_ = nullptr;
    QListView* iconView_ = nullptr;
    CISOCommentView* commentView_ = nullptr;
    QWidget* playerPane_ = nullptr;
    QTreeView* trackView_ = nullptr;
    QListView* trackIconView_ = nullptr;
    QStackedWidget* trackStack_ = nullptr;
    FolderNavigation* navigation_ = nullptr;
    QTimer* stateRefresh_ = nullptr;
    int trackViewMode_ = 3;
    int updateDepth_ = 0;
    bool refillPending_ = false;
    // While an add on a worker holds the views, what it adds is only noted
    // (no round trip to this thread per item): the shown folder's rows are
    // made again, and the new folders put into the tree, when the worker asks
    // for a refresh (and waits) or the hold ends. So the tree never loads a
    // folder's entries while the worker is still adding to them.
    void PutHeldFoldersInTree();
    std::atomic<const image::ImageFolder*> heldShownFolder_{nullptr};
    std::atomic<bool> workerAddedRows_{false};
    std::mutex heldFoldersLock_;
    std::vector<image::ImageFolder*> heldFolders_;
    TrackListModel* trackModel_ = nullptr;
    FolderTreeModel* treeModel_ = nullptr;
    ItemListModel* listModel_ = nullptr;
    QItemSelectionModel* listSelection_ = nullptr;
    int viewMode_ = 3;
    bool treeVisible_ = true;
    bool treeSized_ = false;
};

// The panes of a main window (its direct child), or null before they are made.
FramePanes* PanesOf(QObject* frame);

}  // namespace window
