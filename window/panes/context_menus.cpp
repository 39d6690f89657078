/*
 * Builds the right-click menus of the file list, folder tree and track lists from flat id lists,
 * along with the view-mode drop-downs and the Action menu's visibility. ContextMenuIds gives each
 * kind's ids: 0 marks a separator, and popup markers open and close submenus. BuildContextMenu
 * walks that list and turns each offered id into an action through AddCommand. AddCommand tags the
 * action with its command id, asks the host whether it is enabled, and routes its trigger to the
 * host's ExecuteCommand. Entry texts come from a fixed table keyed by id. RebuildActionMenu only
 * toggles the visibility of actions the host already holds.
 */
#include "window/panes/context_menus.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>

#include <string_view>

#include "foundation/language.h"
#include "image/document/current_document.h"
#include "image/document/document.h"
#include "window/faces/menu_adapter.h"
#include "window/faces/qt_text.h"
#include "window/models/command_ids.h"
#include "window/panes/pane_host.h"

namespace window {

namespace {

// Submenus stand in the id lists as a marker followed by their ids and an end.
constexpr uint32_t kViewPopup = 1, kSortPopup = 2, kTrackViewPopup = 3, kPopupEnd = 4;

// One command id paired with the text its context-menu entry shows; the view refers to a string
// literal, so it stays valid for the program's whole run.
struct Entry {
    uint32_t id;
    std::u16string_view text;
};
// Texts of the entries whose menu-bar text is not the one the menus show.
constexpr Entry kTexts[] = {
    {kCmdViewItem, u"&View"},
    {kCmdViewItemWith, u"View wit&h..."},
    {kCmdViewItemDefault, u"View with Default Vie&wer"},
    {kCmdExtractItems, u"E&xtract..."},
    {kCmdItemInformation, u"I&nformation..."},
    {kCmdCopyItems, u"&Copy to Clipboard\tCtrl+C"},
    {kCmdCutItems, u"Cu&t to Clipboard"},
    {kCmdPasteIntoFolder, u"&Paste from Clipboard\tCtrl+V"},
    {kCmdPasteItems, u"&Paste from Clipboard\tCtrl+V"},
    {kCmdDeleteItems, u"&Delete..."},
    {kCmdRenameItem, u"&Rename"},
    {kCmdSelectAll, u"Select A&ll"},
    {kCmdInvert, u"Invert s&election"},
    {kCmdAddFiles, u"&Add File(s)..."},
    {kCmdNewFolder, u"New F&older"},
    {kCmdOpenNode, u"&Open"},
    {kCmdViewTrack, u"&View"},
    {kCmdExtractTracks, u"E&xtract..."},
    {kCmdExportVideoTracks, u"E&xtract..."},
    {kCmdAddVideoFiles, u"Add &Video File(s)..."},
    {kCmdDeleteTracksVideo, u"&Delete..."},
    {kCmdTrackCopy, u"&Copy to Clipboard\tCtrl+C"},
    {kCmdTrackPaste, u"&Paste from Clipboard\tCtrl+V"},
    {kCmdDeleteTracks, u"&Delete..."},
    {kCmdAddMusicFiles, u"&Add Audio Files..."},
    {kCmdAudioProperties, u"Audio &Properties..."},
    {kCmdTrackSelectAll, u"Select A&ll"},
    {kCmdInvertTracks, u"&Invert Selection"},
    {kCmdLargeIcon, u"Lar&ge Icon"},
    {kCmdSmallIcon, u"S&mall Icon"},
    {kCmdList, u"&List"},
    {kCmdDetail, u"&Detail"},
    {kCmdTrackLargeIcon, u"Lar&ge Icon"},
    {kCmdTrackSmallIcon, u"S&mall Icon"},
    {kCmdTrackList, u"&List"},
    {kCmdTrackDetail, u"&Detail"},
    {kCmdSortName, u"By &Name"},
    {kCmdSortSize, u"By &Size"},
    {kCmdSortType, u"By &Type"},
    {kCmdSortDate, u"By &Date"},
};

// Linear search of kTexts, where the first match wins, so a duplicated id keeps its earlier text.
// An id missing from the table is shown as its own number in decimal rather than as an empty
// entry.
QString TextOf(uint32_t id) {
    for (const Entry& entry : kTexts)
        if (entry.id == id) return ToQString(entry.text);
    return QString::number(id);
}

// An entry is left out where it could never do anything: the listed no-ops
// (Audio Properties among them), and Copy of tracks, which have no files a
// receiver could be given.
bool Offered(const IPaneHost* host, uint32_t id) { return host->IsCommandOffered(id) && id != kCmdTrackCopy; }

// Adds one entry to menu and tags it with its command id through kCommandIdProperty. The enable
// check and connection are skipped for kCmdOpenNode, which the host's table does not handle, so
// that entry stays enabled and runs nothing through the host.
QAction* AddCommand(IPaneHost* host, QMenu* menu, uint32_t id) {
    QAction* action = menu->addAction(TextOf(id));
    action->setProperty(window::kCommandIdProperty, id);
    if (id != kCmdOpenNode) {
        action->setEnabled(host->IsCommandEnabled(id));
        // The host window is the connection's context object, so the connection ends when that
        // window is destroyed; the raw host pointer captured here must stay valid until then.
        QObject::connect(action, &QAction::triggered, host->HostWindow(), [host, id] { host->ExecuteCommand(id); });
    }
    return action;
}

}  // namespace

// Each case returns its ids in display order. The values 1 to 4 are read as submenu markers
// wherever they appear, so no real command id may equal one of them.
std::vector<uint32_t> ContextMenuIds(ContextKind kind) {
    switch (kind) {
    case ContextKind::FileRow:
        return {kCmdViewItem, kCmdViewItemWith, kCmdViewItemDefault, kCmdExtractItems, kCmdItemInformation, 0,
                kCmdCopyItems, kCmdCutItems, kCmdPasteIntoFolder, 0,
                kCmdDeleteItems, kCmdRenameItem, 0,
                kCmdSelectAll, kCmdInvert};
    case ContextKind::FolderRow:
        return {kCmdViewItem, kCmdExtractItems, kCmdItemInformation, 0,
                kCmdCopyItems, kCmdCutItems, kCmdPasteIntoFolder, 0,
                kCmdDeleteItems, kCmdRenameItem, 0,
                kCmdSelectAll, kCmdInvert};
    case ContextKind::ListSpace:
        // The View and Sort submenus are each bracketed by their marker and kPopupEnd. The sort
        // entry that gets checked is the one whose id is kCmdSortName plus sortColumn, whatever
        // its place in this list.
        return {kViewPopup, kCmdLargeIcon, kCmdSmallIcon, kCmdList, kCmdDetail, kPopupEnd,
                kSortPopup, kCmdSortName, kCmdSortType, kCmdSortSize, kCmdSortDate, kPopupEnd, 0,
                kCmdExtractItems, 0,
                kCmdCopyItems, kCmdCutItems, kCmdPasteItems, 0,
                kCmdAddFiles, kCmdNewFolder, 0,
                kCmdSelectAll, kCmdInvert};
    case ContextKind::TreeNode:
        return {kCmdOpenNode, 0, kCmdCopyItems, kCmdPasteItems, 0,
                kCmdDeleteItems, kCmdExtractItems, kCmdRenameItem, 0,
                kCmdItemInformation};
    case ContextKind::TrackSpace:
        return {kTrackViewPopup, kCmdTrackLargeIcon, kCmdTrackSmallIcon, kCmdTrackList, kCmdTrackDetail, kPopupEnd, 0,
                kCmdExtractTracks, 0,
                kCmdTrackCopy, kCmdTrackPaste, 0,
                kCmdAddMusicFiles, 0,
                kCmdAudioProperties, 0,
                kCmdTrackSelectAll, kCmdInvertTracks};
    case ContextKind::TrackRows:
        return {kCmdViewTrack, kCmdExtractTracks, 0,
                kCmdTrackCopy, kCmdTrackPaste, 0,
                kCmdDeleteTracks, 0,
                kCmdAudioProperties, 0,
                kCmdTrackSelectAll, kCmdInvertTracks};
    // A Video CD's tracks: their export, adding and removing.
    case ContextKind::VideoTrackSpace:
        return {kCmdExportVideoTracks, 0, kCmdAddVideoFiles, 0, kCmdTrackSelectAll, kCmdInvertTracks};
    case ContextKind::VideoTrackRows:
        return {kCmdViewTrack, kCmdExportVideoTracks, 0, kCmdDeleteTracksVideo, 0, kCmdTrackSelectAll, kCmdInvertTracks};
    }
    // Reached only for a value outside the enumerators; the empty list leaves the menu empty.
    return {};
}

// Adds the four consecutive ids firstId to firstId+3 as radio entries in one exclusive group owned
// by menu. For example, checkedMode 2 checks firstId+2, and -1 checks none. Offered is not
// consulted here, so all four entries always appear.
void BuildModeMenu(IPaneHost* host, QMenu* menu, uint32_t firstId, int checkedMode) {
    auto* group = new QActionGroup(menu);
    for (uint32_t id = firstId; id < firstId + 4; ++id) {
        QAction* action = AddCommand(host, menu, id);
        action->setCheckable(true);
        action->setChecked(static_cast<int>(id - firstId) == checkedMode);
        group->addAction(action);
    }
}

// Walks the id list once, with target as the menu currently being filled. A marker opens a submenu
// with a fresh action group, kPopupEnd returns to the top menu, 0 asks for a separator, and any
// other offered id becomes an action.
void BuildContextMenu(IPaneHost* host, QMenu* menu, ContextKind kind, int viewMode, int sortColumn) {
    const std::vector<uint32_t> ids = ContextMenuIds(kind);
    QMenu* target = menu;
    uint32_t popup = 0;
    QActionGroup* group = nullptr;
    for (uint32_t id : ids) {
        if (id == kViewPopup || id == kSortPopup || id == kTrackViewPopup) {
            popup = id;
            const std::u16string_view title = id == kSortPopup ? u"Sort &Icon" : u"&View";
            // Only the track list's View title goes through the language table; the file list's
            // View and Sort titles stay as written here.
            target = menu->addMenu(
                ToQString(id == kTrackViewPopup ? foundation::GetLangString(350, title) : std::u16string(title)));
            group = new QActionGroup(target);
            continue;
        }
        if (id == kPopupEnd) {
            target = menu;
            popup = 0;
            group = nullptr;
            continue;
        }
        if (id == 0) {
            // No separator first, last or twice in a row.
            const QList<QAction*> before = target->actions();
            // Looking only at the target's last action blocks a leading or doubled separator. A
            // trailing one on the top menu is removed after the loop.
            if (!before.isEmpty() && !before.back()->isSeparator()) target->addSeparator();
            continue;
        }
        // Entries that are not offered are dropped before the next separator is judged, so a group
        // whose entries are all left out does not leave two separators in a row.
        if (!Offered(host, id)) continue;
        QAction* action = AddCommand(host, target, id);
        if (group) {
            // One radio choice per submenu: the list's mode, or its sort column.
            action->setCheckable(true);
            group->addAction(action);
            // A submenu entry is checked by its offset from its group's first id. For example,
            // viewMode 3 in the file list's View submenu checks the entry whose id is
            // kCmdFirstMode+3.
            const uint32_t first = popup == kSortPopup       ? kCmdSortName
                                   : popup == kTrackViewPopup ? kCmdFirstTrackMode
                                                              : kCmdFirstMode;
            action->setChecked(static_cast<int>(id - first) == (popup == kSortPopup ? sortColumn : viewMode));
        } else if (host->IsCommandChecked(id)) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    // A separator left last on the top menu is removed, for example when no entry after the final
    // 0 was offered.
    if (const QList<QAction*> left = menu->actions(); !left.isEmpty() && left.back()->isSeparator())
        menu->removeAction(left.back());
    const QList<QAction*> all = menu->actions();
    // The first top-level action becomes the default one, but not when it opens a submenu, as it
    // does in the list-space menus.
    if (!all.isEmpty() && !all.front()->menu()) menu->setDefaultAction(all.front());
}

// Shows or hides the host's table actions according to what the current document can do. The
// editing commands follow one CanDocumentDo capability, and the music and video adding commands
// follow either of two others. Only visibility changes, so running this for every document adds
// nothing twice.
void RebuildActionMenu(IPaneHost* host) {
    const bool dataDocument = image::g_CurrentDocument && image::CanDocumentDo(153);
    const bool trackDocument = image::g_CurrentDocument && (image::CanDocumentDo(1) || image::CanDocumentDo(32));
    // Six table commands, looked up without a pass over the menus: the window
    // does this for every document it shows.
    const std::map<uint32_t, QList<QAction*>>& all = host->TableActions();
    // Ids missing from the table are skipped, and every action stored under an id changes
    // together.
    const auto show = [&all](uint32_t id, bool visible) {
        if (auto found = all.find(id); found != all.end())
            for (QAction* action : found->second) action->setVisible(visible);
    };
    for (uint32_t id : {kCmdAddFiles, kCmdNewFolder, kCmdDeleteItems, kCmdRenameItem}) show(id, dataDocument);
    // "Add Video File(s)" is enabled on a Video CD project only.
    for (uint32_t id : {kCmdAddMusicFiles, kCmdAddVideoFiles}) show(id, trackDocument);
    // Runs last, so the host's password entries are brought up to date after each change of
    // document kind as well.
    host->UpdatePasswordItems();
}

}  // namespace window
