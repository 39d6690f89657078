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

struct Entry {
    uint32_t id;
    std::u16string_view text;
};
// Texts of the entries whose menu-bar text is not the one the menus show.
constexpr Entry kTexts[] = {
    {32909, u"&View"},
    {32910, u"View wit&h..."},
    {32790, u"View with Default Vie&wer"},
    {32861, u"E&xtract..."},
    {32917, u"I&nformation..."},
    {32956, u"&Copy to Clipboard\tCtrl+C"},
    {33212, u"Cu&t to Clipboard"},
    {33225, u"&Paste from Clipboard\tCtrl+V"},
    {32957, u"&Paste from Clipboard\tCtrl+V"},
    {32862, u"&Delete..."},
    {32868, u"&Rename"},
    {32853, u"Select A&ll"},
    {32854, u"Invert s&election"},
    {32860, u"&Add File(s)..."},
    {32915, u"New F&older"},
    {kCmdOpenNode, u"&Open"},
    {33223, u"&View"},
    {33218, u"E&xtract..."},
    {33258, u"E&xtract..."},
    {33213, u"Add &Video File(s)..."},
    {33259, u"&Delete..."},
    {33219, u"&Copy to Clipboard\tCtrl+C"},
    {33220, u"&Paste from Clipboard\tCtrl+V"},
    {33224, u"&Delete..."},
    {33210, u"&Add Audio Files..."},
    {33240, u"Audio &Properties..."},
    {33221, u"Select A&ll"},
    {33222, u"&Invert Selection"},
    {32776, u"Lar&ge Icon"},
    {32777, u"S&mall Icon"},
    {32778, u"&List"},
    {32779, u"&Detail"},
    {33214, u"Lar&ge Icon"},
    {33215, u"S&mall Icon"},
    {33216, u"&List"},
    {33217, u"&Detail"},
    {32780, u"By &Name"},
    {32781, u"By &Size"},
    {32782, u"By &Type"},
    {32783, u"By &Date"},
};

QString TextOf(uint32_t id) {
    for (const Entry& entry : kTexts)
        if (entry.id == id) return ToQString(entry.text);
    return QString::number(id);
}

// An entry is left out where it could never do anything: the listed no-ops
// (Audio Properties among them), and Copy of tracks, which have no files a
// receiver could be given.
bool Offered(const IPaneHost* host, uint32_t id) { return host->IsCommandOffered(id) && id != kCmdTrackCopy; }

QAction* AddCommand(IPaneHost* host, QMenu* menu, uint32_t id) {
    QAction* action = menu->addAction(TextOf(id));
    action->setProperty(window::kCommandIdProperty, id);
    if (id != kCmdOpenNode) {
        action->setEnabled(host->IsCommandEnabled(id));
        QObject::connect(action, &QAction::triggered, host->HostWindow(), [host, id] { host->ExecuteCommand(id); });
    }
    return action;
}

}  // namespace

std::vector<uint32_t> ContextMenuIds(ContextKind kind) {
    switch (kind) {
    case ContextKind::FileRow:
        return {32909, 32910, 32790, 32861, 32917, 0, 32956, 33212, 33225, 0, 32862, 32868, 0, 32853, 32854};
    case ContextKind::FolderRow:
        return {32909, 32861, 32917, 0, 32956, 33212, 33225, 0, 32862, 32868, 0, 32853, 32854};
    case ContextKind::ListSpace:
        return {kViewPopup, 32776, 32777, 32778, 32779, kPopupEnd, kSortPopup, 32780, 32782, 32781, 32783, kPopupEnd,
                0,          32861, 0,     32956, 33212, 32957, 0,         32860, 32915, 0,     32853, 32854};
    case ContextKind::TreeNode: return {kCmdOpenNode, 0, 32956, 32957, 0, 32862, 32861, 32868, 0, 32917};
    case ContextKind::TrackSpace:
        return {kTrackViewPopup, 33214, 33215, 33216, 33217, kPopupEnd, 0, 33218, 0, 33219, 33220, 0, 33210, 0, 33240,
                0,               33221, 33222};
    case ContextKind::TrackRows: return {33223, 33218, 0, 33219, 33220, 0, 33224, 0, 33240, 0, 33221, 33222};
    // A Video CD's tracks: their export, adding and removing.
    case ContextKind::VideoTrackSpace: return {33258, 0, 33213, 0, 33221, 33222};
    case ContextKind::VideoTrackRows: return {33223, 33258, 0, 33259, 0, 33221, 33222};
    }
    return {};
}

void BuildModeMenu(IPaneHost* host, QMenu* menu, uint32_t firstId, int checkedMode) {
    auto* group = new QActionGroup(menu);
    for (uint32_t id = firstId; id < firstId + 4; ++id) {
        QAction* action = AddCommand(host, menu, id);
        action->setCheckable(true);
        action->setChecked(static_cast<int>(id - firstId) == checkedMode);
        group->addAction(action);
    }
}

void BuildContextMenu(IPaneHost* host, QMenu* menu, ContextKind kind, int viewMode, int sortColumn) {
    const std::vector<uint32_t> ids = ContextMenuIds(kind);
    QMenu* target = menu;
    uint32_t popup = 0;
    QActionGroup* group = nullptr;
    for (uint32_t id : ids) {
        if (id == kViewPopup || id == kSortPopup || id == kTrackViewPopup) {
            popup = id;
            const std::u16string_view title = id == kSortPopup ? u"Sort &Icon" : u"&View";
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
            if (!before.isEmpty() && !before.back()->isSeparator()) target->addSeparator();
            continue;
        }
        if (!Offered(host, id)) continue;
        QAction* action = AddCommand(host, target, id);
        if (group) {
            // One radio choice per submenu: the list's mode, or its sort column.
            action->setCheckable(true);
            group->addAction(action);
            const uint32_t first = popup == kSortPopup ? 32780 : popup == kTrackViewPopup ? 33214 : 32776;
            action->setChecked(static_cast<int>(id - first) == (popup == kSortPopup ? sortColumn : viewMode));
        } else if (host->IsCommandChecked(id)) {
            action->setCheckable(true);
            action->setChecked(true);
        }
    }
    if (const QList<QAction*> left = menu->actions(); !left.isEmpty() && left.back()->isSeparator())
        menu->removeAction(left.back());
    const QList<QAction*> all = menu->actions();
    if (!all.isEmpty() && !all.front()->menu()) menu->setDefaultAction(all.front());
}

void RebuildActionMenu(IPaneHost* host) {
    const bool dataDocument = image::g_CurrentDocument && image::CanDocumentDo(153);
    const bool trackDocument = image::g_CurrentDocument && (image::CanDocumentDo(1) || image::CanDocumentDo(32));
    // Six table commands, looked up without a pass over the menus: the window
    // does this for every document it shows.
    const std::map<uint32_t, QList<QAction*>>& all = host->TableActions();
    const auto show = [&all](uint32_t id, bool visible) {
        if (auto found = all.find(id); found != all.end())
            for (QAction* action : found->second) action->setVisible(visible);
    };
    for (uint32_t id : {32860u, 32915u, 32862u, 32868u}) show(id, dataDocument);
    // "Add Video File(s)" (33213) is enabled on a Video CD project only.
    for (uint32_t id : {33210u, 33213u}) show(id, trackDocument);
    host->UpdatePasswordItems();
}

}  // namespace window
