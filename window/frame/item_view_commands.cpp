/*
 * Supplies the enable rules and actions of the item commands View, View with, View with Default
 * Viewer, View Track, Information and Split settings. One shared ItemViewCommands object is
 * registered for the six ids IsOwnCommand accepts. Its rules depend on the document kind (audio CD
 * or data), on the selection in the list or track view and on the focused view. Run checks Enabled
 * again before acting, so a command that reaches it by a key or a bar button does nothing when its
 * rule fails.
 */
#include "window/frame/item_view_commands.h"

#include <QPointer>
#include <QTreeView>

#include <vector>

#include "app/document_lifecycle.h"
#include "foundation/programs.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/sheets/track_list.h"
#include "window/dialogs/information_dialog.h"
#include "window/dialogs/split_archive_dialog.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_list_model.h"
#include "window/panes/item_opening.h"
#include "window/panes/pane_layout.h"

namespace window {

namespace {

// Same values as the frame's view codes returned by GetFocusedView.
enum : int { kViewTree = 1, kViewList = 2, kViewTracks = 3 };

bool IsOwnCommand(uint32_t id) {
    switch (id) {
    case kCmdViewItem:
    case kCmdViewTrack:
    case kCmdViewItemWith:
    case kCmdViewItemDefault:
    case kCmdItemInformation:
    case kCmdSplitSettings: return true;
    default: return false;
    }
}

// Any open document that is not an audio CD.
bool IsDataDocument() {
    return image::g_CurrentDocument && app::CurrentDocumentKind() != app::DocumentKind::AudioCd;
}

// True only with a track list holding at least one track.
bool HasTracks() {
    const image::ImageContext* ctx = image::g_CurrentDocument;
    return ctx && ctx->trackList && ctx->trackList->trackCount > 0;
}

class ItemViewCommands {
public:
    explicit ItemViewCommands(CMainFrame* frame) : frame_(frame) {}

    // Without panes or a document every command, Split settings included, is disabled.
    bool Enabled(uint32_t id) const {
        FramePanes* panes = PanesOf(frame_);
        if (!panes || !image::g_CurrentDocument) return false;
        switch (id) {
        // View accepts any single item, folder or file; the two View with commands need a single
        // item that is not a folder.
        case kCmdViewItem: return IsDataDocument() && panes->SelectedItems().size() == 1;
        case kCmdViewItemWith:
        case kCmdViewItemDefault: {
            if (!IsDataDocument()) return false;
            const std::vector<image::ImageItem*> items = panes->SelectedItems();
            return items.size() == 1 && !image::IsFolderItem(items.front());
        }
        case kCmdViewTrack:
            // Only Video CD tracks have a file to open; audio tracks are played.
            return HasTracks() && image::g_CurrentDocument->videoCdKind != 0 && panes->SelectedTracks().size() == 1;
        // Information follows the focused view: the tree needs a current folder, the track view at
        // least one selected track, and any other view at least one selected list item in a data
        // document.
        case kCmdItemInformation: {
            const int view = frame_->GetFocusedView();
            if (view == kViewTree) return TreeFolder(panes) != nullptr;
            if (view == kViewTracks) return HasTracks() && !panes->SelectedTracks().empty();
            return IsDataDocument() && !panes->SelectedItems().empty();
        }
        // Split settings needs only a writable document.
        case kCmdSplitSettings: return !image::g_CurrentDocument->readOnly;
        default: return false;
        }
    }

    void Run(uint32_t id) {
        FramePanes* panes = PanesOf(frame_);
        // Enabled runs again here because the id may come from a key or a bar with no menu check;
        // for View Track it has just required exactly one selected track, so front() has an
        // element.
        if (!panes || !Enabled(id)) return;
        switch (id) {
        case kCmdViewItem: panes->OpenSelection(); break;
        case kCmdViewItemWith: OpenSelected(panes, foundation::LaunchMode::OpenWith); break;
        case kCmdViewItemDefault: OpenSelected(panes, foundation::LaunchMode::DefaultViewer); break;
        case kCmdViewTrack:
            OpenVideoTrack(frame_, panes->SelectedTracks().front(), foundation::LaunchMode::Open);
            break;
        case kCmdItemInformation: ShowInformation(panes); break;
        case kCmdSplitSettings: window::dialogs::RunSplitArchiveDialog(frame_); break;
        default: break;
        }
    }

private:
    static image::ImageFolder* TreeFolder(FramePanes* panes) {
        return panes->TreeModel()->FolderOf(panes->TreeView()->currentIndex());
    }

    // Repeats the single-file test in case the selection changed since the enable check.
    void OpenSelected(FramePanes* panes, foundation::LaunchMode mode) {
        const std::vector<image::ImageItem*> items = panes->SelectedItems();
        if (items.size() == 1 && !image::IsFolderItem(items.front())) OpenListFile(frame_, items.front(), mode);
    }

    // Each source passes only its own part: the tree folder, the selected tracks, or the selected
    // list items; the other arguments stay empty.
    void ShowInformation(FramePanes* panes) {
        bool shown = false;
        switch (frame_->GetFocusedView()) {
        case kViewTree:
            shown = window::dialogs::RunInformationDialog(frame_, window::dialogs::InformationSource::TreeFolder,
                                                      TreeFolder(panes), {}, {});
            break;
        case kViewTracks:
            shown = window::dialogs::RunInformationDialog(frame_, window::dialogs::InformationSource::Tracks, nullptr, {},
                                                      panes->SelectedTracks());
            break;
        default:
            shown = window::dialogs::RunInformationDialog(frame_, window::dialogs::InformationSource::ListItems, nullptr,
                                                      panes->SelectedItems(), {});
            break;
        }
        // Dates stored into items show in the list at once.
        if (shown && image::g_CurrentFolder) panes->ShowFolder(image::g_CurrentFolder);
    }

    QPointer<CMainFrame> frame_;
};

}  // namespace

void InstallItemViewCommands(CMainFrame* frame) {
    auto commands = std::make_shared<ItemViewCommands>(frame);
    RegisterCommandsWhile(frame, IsOwnCommand,
                          {[commands](uint32_t id) { commands->Run(id); },
                           [commands](uint32_t id) { return commands->Enabled(id); }, nullptr});
}

}  // namespace window
