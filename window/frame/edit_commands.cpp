/*
 * Supplies the enable rules and the actions of the document editing commands (add, new folder,
 * delete, rename, change label) and of Extract. InstallEditCommands makes one shared EditCommands
 * object and registers two filtered handlers with the frame's command routes, one for the editing
 * ids and one for the extract id; each lambda holds the shared pointer, so the object lives as
 * long as either registration. Most rules and actions first ask which view has focus: with the
 * folder tree focused, the tree's current folder is the target, otherwise the selected list items
 * are. Deletions recheck their rule, ask for confirmation, run under a wait cursor and refill the
 * list.
 */
#include "window/frame/edit_commands.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QListView>
#include <QPointer>
#include <QStackedWidget>
#include <QTreeView>

#include "app/document_edits.h"
#include "app/document_lifecycle.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "window/dialogs/extract_dialog.h"
#include "window/dialogs/file_folder_select_dialog.h"
#include "window/faces/file_dialog_start.h"
#include "window/faces/qt_text.h"
#include "window/frame/add_with_progress.h"
#include "window/frame/automation.h"
#include "window/frame/clipboard_commands.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_list_model.h"
#include "window/panes/pane_layout.h"

namespace window {

namespace {

// Language string id of the delete question in AskDelete; the English text is given beside it in
// that call.
constexpr uint32_t kStrConfirmDelete = 960;
// These codes are compared with GetFocusedView's result, so they must keep the same values as the
// frame's own view codes.
enum : int { kViewTree = 1, kViewList = 2, kViewTracks = 3 };

// Shown while the tree or the list changes under a long command.
class WaitCursor {
public:
    // Override cursors stack in Qt, so each constructor's set is undone by exactly its own
    // destructor's restore, even when a command returns early. Copying is deleted so one object
    // never restores twice.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The list view the user sees (details or icons).
QAbstractItemView* ShownListView(FramePanes* panes) {
    // The details view is chosen when it shows within the window, when no icon view has been made
    // yet, or when the icon view is hidden; only an existing, visible icon view with details
    // hidden wins. isVisibleTo(window) answers even before the window itself is shown.
    QWidget* details = panes->DetailsView();
    QListView* icons = panes->IconViewIfMade();
    return details->isVisibleTo(details->window()) || !icons || !icons->isVisibleTo(details->window())
               ? static_cast<QAbstractItemView*>(panes->DetailsView())
               : static_cast<QAbstractItemView*>(icons);
}

// The folder under the tree's current index; callers treat a null result as no folder to act on.
image::ImageFolder* TreeFolder(FramePanes* panes) {
    return panes->TreeModel()->FolderOf(panes->TreeView()->currentIndex());
}

// Scans the root's linked item list and stops at the first entry whose name is neither "." nor
// "..", so a root holding only those two counts as empty. No document or no root also gives false.
bool RootHasEntries() {
    const image::ImageContext* ctx = image::g_CurrentDocument;
    if (!ctx || !ctx->rootFolder) return false;
    for (const image::ImageItem* item = ctx->rootFolder->firstItem; item; item = item->next)
        if (item->name.view() != u"." && item->name.view() != u"..") return true;
    return false;
}

// An empty selection is never deletable, and one protected item blocks the whole selection: three
// selected items with one protected give false.
bool SelectionDeletable(const std::vector<image::ImageItem*>& items) {
    if (items.empty()) return false;
    for (const image::ImageItem* item : items)
        if (app::IsProtectedItem(image::g_CurrentDocument, item)) return false;
    return true;
}

// The root has no own item to protect, so it counts as deletable exactly when it holds entries;
// deleting it empties it rather than removing it. Any other folder follows the protection of its
// own item.
bool TreeFolderDeletable(image::ImageFolder* folder) {
    const image::ImageContext* ctx = image::g_CurrentDocument;
    if (!folder || !ctx) return false;
    if (folder == ctx->rootFolder) return RootHasEntries();
    return !app::IsProtectedItem(ctx, folder->ownItem);
}

// Only a Yes answer returns true; the No button is the default, so any other answer leaves the
// items in place.
bool AskDelete() {
    return foundation::AppMessageBox(
               foundation::GetLangString(kStrConfirmDelete, u"Are you sure to delete the selected item(s)?"),
               foundation::kMbYesNo | foundation::kMbIconQuestion | foundation::kMbDefButton2) == foundation::kIdYes;
}

// Holds the frame through a QPointer, which reads null once the frame is destroyed, so handlers
// that outlive it do not reach a freed frame.
class EditCommands {
public:
    explicit EditCommands(CMainFrame* frame) : frame_(frame) {}

    // Every editing command needs panes and a writable data document; Add, New Folder and Change
    // Label need nothing more, while Delete and Rename depend on the focused view.
    bool EditingEnabled(uint32_t id) const {
        FramePanes* panes = PanesOf(frame_);
        if (!panes || !app::IsWritableDataDocument()) return false;
        switch (id) {
        case kCmdAddFiles:
        case kCmdAddPopup:
        case kCmdNewFolder:
        case kCmdChangeLabel: return true;
        case kCmdDeleteItems:
            // With the tree focused, Delete targets the tree's current folder and ignores the
            // list's selection.
            if (frame_->GetFocusedView() == kViewTree) return TreeFolderDeletable(TreeFolder(panes));
            return SelectionDeletable(panes->SelectedItems());
        case kCmdRenameItem: {
            if (frame_->GetFocusedView() == kViewTree) {
                image::ImageFolder* folder = TreeFolder(panes);
                // The & binds before the &&, so this reads as "a folder exists and its index is
                // flagged editable by the tree model".
                return folder && panes->TreeModel()->flags(panes->TreeView()->currentIndex()) & Qt::ItemIsEditable;
            }
            const std::vector<image::ImageItem*> items = panes->SelectedItems();
            // Renaming from the list needs exactly one selected item, and that item unprotected.
            return items.size() == 1 && !app::IsProtectedItem(image::g_CurrentDocument, items.front());
        }
        default: return false;
        }
    }

    // The two add ids run the same dialog. Only the Delete paths recheck their rule here, inside
    // DeleteSelection and DeleteTreeFolder.
    void RunEditing(uint32_t id) {
        FramePanes* panes = PanesOf(frame_);
        if (!panes) return;
        switch (id) {
        case kCmdAddFiles:
        case kCmdAddPopup: AddFiles(panes); break;
        case kCmdNewFolder: NewFolder(panes); break;
        case kCmdDeleteItems:
            if (frame_->GetFocusedView() == kViewTree) DeleteTreeFolder(panes);
            else DeleteSelection(panes);
            break;
        case kCmdRenameItem: Rename(panes); break;
        case kCmdChangeLabel: {
            // The label is edited as the root row of the tree: focus the tree, make the root
            // current, then open its editor. An invalid root index means nothing is shown, and the
            // command does nothing.
            const QModelIndex root = panes->TreeModel()->RootIndex();
            if (!root.isValid()) return;
            panes->TreeView()->setFocus();
            panes->TreeView()->setCurrentIndex(root);
            panes->TreeView()->edit(root);
            break;
        }
        default: break;
        }
    }

    // Extract needs an open document that is not an audio CD, panes, and a root with at least one
    // real entry.
    bool ExtractEnabled(uint32_t id) const {
        // Audio CDs rip their tracks instead (the audio handler of the group).
        return id == kCmdExtractItems && image::g_CurrentDocument && app::CurrentDocumentKind() != app::DocumentKind::AudioCd &&
               PanesOf(frame_) && RootHasEntries();
    }

    void RunExtract() {
        FramePanes* panes = PanesOf(frame_);
        image::ImageContext* ctx = image::g_CurrentDocument;
        // The cheap checks come first; a nonzero result from RequireSavedDocument ends the command
        // before the dialog opens.
        if (!panes || !ctx || !RootHasEntries() || foundation::RequireSavedDocument() != 0) return;
        // Without a current folder the root is the base.
        image::ImageFolder* base = image::g_CurrentFolder ? image::g_CurrentFolder : ctx->rootFolder;
        std::vector<image::ImageItem*> selection;
        if (frame_->GetFocusedView() == kViewTree) {
            image::ImageFolder* folder = TreeFolder(panes);
            // A focused tree folder other than the root is passed as the one selected item of its
            // parent; the root, or no folder, gives the root as base with an empty selection.
            if (folder && folder != ctx->rootFolder && folder->ownItem) {
                base = folder->parent;
                selection.push_back(folder->ownItem);
            } else {
                base = ctx->rootFolder;
            }
        } else {
            selection = panes->SelectedItems();
        }
        window::dialogs::RunExtractDialog(frame_, ctx, base, selection);
        foundation::ResetOperationStatus();
        app::g_AutomationDone = 0;
    }

private:
    // Items always go into g_CurrentFolder, whatever view has focus; with no current folder
    // nothing happens. The label passed with 620 is the dialog's title, and the final true selects
    // the adding variant of the selection dialog.
    void AddFiles(FramePanes* panes) {
        image::ImageFolder* folder = image::g_CurrentFolder;
        if (!folder) return;
        // Files and folders are chosen together, as the adding variant of
        // the selection dialog offers them; a driving program (auto mode)
        // has handed the folder whose entries it wants added instead.
        const std::vector<std::u16string> chosen =
            app::g_AutoMode != 0 ? AutomationAddSources(app::g_AutomationPath)
                            : window::dialogs::SelectFilesAndFolders(
                                  frame_, QString::fromStdU16String(foundation::GetLangString(620, u"Add Files and Folders")),
                                  window::FileDialogStart(), true);
        // The list is refilled only when something was chosen and the add reports success.
        if (!chosen.empty() && AddPathsWithProgress(frame_, folder, chosen)) panes->ShowFolder(folder);
        app::g_AutomationDone = 0;
    }

    // Creates the folder in the current folder, then selects it alone in the shown list view and
    // opens its name editor so it can be named at once. A null item or a row below 0 (the item not
    // in the list model) ends the command quietly.
    void NewFolder(FramePanes* panes) {
        WaitCursor wait;
        image::ImageItem* item = app::CreateNewFolder(image::g_CurrentFolder);
        if (!item) return;
        const int row = panes->ListModel()->RowOf(item);
        if (row < 0) return;
        QAbstractItemView* view = ShownListView(panes);
        const QModelIndex index = panes->ListModel()->index(row, 0);
        view->setFocus();
        // ClearAndSelect with Rows drops any earlier selection and selects the new folder's whole
        // row.
        view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->setCurrentIndex(index);
        view->edit(index);
    }

    // The tree path edits its current index directly; the list path needs exactly one selected
    // item with a row in the list model.
    void Rename(FramePanes* panes) {
        if (frame_->GetFocusedView() == kViewTree) {
            panes->TreeView()->edit(panes->TreeView()->currentIndex());
            return;
        }
        const std::vector<image::ImageItem*> items = panes->SelectedItems();
        if (items.size() != 1) return;
        const int row = panes->ListModel()->RowOf(items.front());
        if (row < 0) return;
        QAbstractItemView* view = ShownListView(panes);
        const QModelIndex index = panes->ListModel()->index(row, 0);
        view->setFocus();
        view->setCurrentIndex(index);
        view->edit(index);
    }

    // The rule is checked again here because a key can reach this without the menu's enable check,
    // and the question comes last so the user is only asked when the delete could run.
    void DeleteSelection(FramePanes* panes) {
        const std::vector<image::ImageItem*> items = panes->SelectedItems();
        if (!SelectionDeletable(items) || !app::IsWritableDataDocument() || !AskDelete()) return;
        WaitCursor wait;
        // If deleting leaves g_CurrentFolder null, the folder shown before is shown again.
        image::ImageFolder* shown = image::g_CurrentFolder;
        // The rows go all at once: told one by one, a large selection would
        // cost a search of the list per item.
        panes->ListModel()->Clear();
        app::DeleteItems(items);
        ForgetEmptiedClipboardTransfer();
        panes->ShowFolder(image::g_CurrentFolder ? image::g_CurrentFolder : shown);
    }

    // Emptying the root clears the list model first and then shows the root again; deleting any
    // other folder removes its own item from its parent.
    void DeleteTreeFolder(FramePanes* panes) {
        image::ImageContext* ctx = image::g_CurrentDocument;
        image::ImageFolder* folder = TreeFolder(panes);
        if (!ctx || !TreeFolderDeletable(folder) || !app::IsWritableDataDocument() || !AskDelete()) return;
        WaitCursor wait;
        if (folder == ctx->rootFolder) {
            panes->ListModel()->Clear();
            app::DeleteRootContents();
            ForgetEmptiedClipboardTransfer();
            panes->ShowFolder(ctx->rootFolder);
            return;
        }
        app::DeleteItems({folder->ownItem});
        ForgetEmptiedClipboardTransfer();
    }

    QPointer<CMainFrame> frame_;
};

}  // namespace

// The rename services are set for as long as the frame lives and set back to null when it is
// destroyed.
void InstallEditCommands(CMainFrame* frame) {
    // Static, so the services outlive the frame, and a second install reuses the same object.
    static app::DocumentRenameServices renames;
    app::SetRenameServices(&renames);
    auto commands = std::make_shared<EditCommands>(frame);

    const auto editingIds = [](uint32_t id) {
        return id == kCmdAddFiles || id == kCmdAddPopup || id == kCmdNewFolder || id == kCmdDeleteItems ||
               id == kCmdRenameItem || id == kCmdChangeLabel;
    };
    // Both registrations share one EditCommands object; the third member is null because none of
    // these commands shows a check mark.
    RegisterCommandsWhile(frame, editingIds,
                          {[commands](uint32_t id) { commands->RunEditing(id); },
                           [commands](uint32_t id) { return commands->EditingEnabled(id); }, nullptr});
    RegisterCommandsWhile(frame, [](uint32_t id) { return id == kCmdExtractItems; },
                          {[commands](uint32_t) { commands->RunExtract(); },
                           [commands](uint32_t id) { return commands->ExtractEnabled(id); }, nullptr});

    // Connected without a context object, so the lambda runs from the frame's destroyed signal
    // itself.
    QObject::connect(frame, &QObject::destroyed, [] { app::SetRenameServices(nullptr); });
}

}  // namespace window
