#pragma once
// What the frame and its panes (the folder tree, the file list, the comment
// pane and the player row) give each other. The panes know the frame only
// through IPaneHost: the frame implements it and hands itself to the panes it
// builds, so nothing here reaches up into the frame's own code.

#include <QIcon>
#include <QList>
#include <QPoint>
#include <Qt>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>

class QAction;
class QLineEdit;
class QMainWindow;

namespace image {
struct ImageContext;
struct ImageFolder;
struct ImageItem;
}  // namespace image

namespace window {

// What the frame needs of its panes, installed by whoever builds them;
// without panes nothing is shown.
class IFramePanes {
public:
    virtual ~IFramePanes() = default;
    virtual void ClearViews() = 0;
    virtual void ShowDocument(image::ImageContext* ctx) = 0;
    // 1 folder tree, 2 file list, 3 track list, -1 none.
    virtual int FocusedView() = 0;
    virtual void FillFileListWithFolder(image::ImageFolder* folder) = 0;
    virtual void NotifyItemAddedOrRemoved(image::ImageContext* ctx, image::ImageFolder* folder,
                                          image::ImageItem* item, bool added) = 0;
    virtual void RefreshTexts() = 0;
    // Redrawing off (nested) while the core edits the tree, and back on.
    virtual void BeginViewUpdate() {}
    virtual void EndViewUpdate() {}
    virtual void RefreshListItemDate(image::ImageFolder*, image::ImageItem*) {}
    virtual void ClearNavigationHistory() {}
};

// What the panes need of the frame that holds them.
class IPaneHost {
public:
    // A command the panes answer themselves: `owns` tells the ids, `run` runs
    // one, `enabled` and `checked` are its rules.
    struct PaneCommands {
        std::function<bool(uint32_t id)> owns;
        std::function<void(uint32_t id)> run;
        std::function<bool(uint32_t id)> enabled;
        std::function<bool(uint32_t id)> checked;
    };

    virtual ~IPaneHost() = default;

    // The top-level window: the panes become its central widget, and its
    // dialogs' owner.
    virtual QMainWindow* HostWindow() = 0;
    virtual void SetPanes(IFramePanes* panes) = 0;

    // The frame's one command table, as the menu bar runs, enables and checks it.
    virtual bool ExecuteCommand(uint32_t id) = 0;
    virtual bool IsCommandEnabled(uint32_t id) const = 0;
    virtual bool IsCommandChecked(uint32_t id) const = 0;
    // False for an id the table lists as doing nothing: menus leave it out.
    virtual bool IsCommandOffered(uint32_t id) const = 0;
    // The panes' own commands join the table until UnregisterPaneCommands.
    virtual void RegisterPaneCommands(const void* owner, PaneCommands commands) = 0;
    virtual void UnregisterPaneCommands(const void* owner) = 0;
    // Every action's enabled and checked state again.
    virtual void UpdateCommandStates() = 0;
    // The menu bar's items made from the menu table, by id.
    virtual const std::map<uint32_t, QList<QAction*>>& TableActions() const = 0;
    virtual void UpdatePasswordItems() = 0;

    // Key-downs the views hand over; sender 1 or 2 tree and list, 3 track list.
    virtual void OnViewKey(int key, Qt::KeyboardModifiers modifiers, int sender) = 0;
    virtual void UpdateTitle() = 0;
    virtual void StopPlayer() = 0;

    // The bars: the address box (null without one), the explorer-bar switch
    // the player bar follows, a bar button's icon, and where a button's
    // drop-down menu opens (under its button in any bar, else at the mouse).
    virtual QLineEdit* AddressBox() const = 0;
    virtual bool ExplorerBarFlag() const = 0;
    virtual QIcon BarButtonIcon(const char* name, std::initializer_list<int> sides) const = 0;
    virtual QPoint DropPointFor(uint32_t commandId) const = 0;
};

// The host while one exists (the frame sets itself), else null: for the
// panes' code that runs outside any pane, such as a drag's rendering.
IPaneHost* PaneHost();
void SetPaneHost(IPaneHost* host);

}  // namespace window
