#pragma once
// The program's one top-level window: it holds the menu bar built from the
// menu table, routes every command through the command table, keeps the title
// on the current document, answers automation requests, and is the window
// face of the document lifecycle and of the image core's view upkeep.

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/document_lifecycle.h"
#include "foundation/language_menu.h"
#include "image/document/current_document.h"
#include "image/document/main_window_services.h"
#include "window/panes/pane_dialog_services.h"
#include "window/panes/pane_host.h"

class QAction;
class QMenu;

namespace window {

class AutomationChannel;
class PlayerCommands;
class RecentFilesMenu;
class CMainStatusBar;
class CMainToolBars;

class CMainFrame : public QMainWindow,
                   public app::IDocumentWindowServices,
                   public image::IMainWindowServices,
                   public IPaneHost {
    Q_OBJECT
public:
    // argc/argv: the switches, for the start-up parser.
    CMainFrame(int argc, char** argv);
    ~CMainFrame() override;

    // The frame's creation: bars, work folder and icon, switches, language
    // menu, and the default document unless a start-up action waits. False
    // when the frame cannot be made.
    bool Create();
    // True when the switches asked to end once the default document is made.
    bool ExitRequested() const { return exitRequested_; }

    // Runs a command of the table; false when nothing answers it.
    bool ExecuteCommand(uint32_t id) override;
    // Enabled and checked states of every action, as the menus show them.
    void UpdateCommandStates() override;
    // The actions of a command id (menu items, shortcuts).
    QList<QAction*> ActionsOf(uint32_t id) const;
    // The menu bar's items made from the menu table, by id, without a pass
    // over the menus: enough for a table command (the rows made at run time,
    // such as the language, how-to and drive rows, are not here).
    const std::map<uint32_t, QList<QAction*>>& TableActions() const override { return actions_; }
    bool IsCommandEnabled(uint32_t id) const override;

    // Key-downs the views hand over; sender 1 or 2 tree and list, 3 track list.
    void OnViewKey(int key, Qt::KeyboardModifiers modifiers, int sender) override;
    void UpdateTitle() override;
    void RefreshMenus();
    void UpdatePasswordItems() override;
    int GetFocusedView() const;

    void SetPanes(IFramePanes* panes) override { panes_ = panes; }
    // The automation socket: it starts listening at the first paint (no
    // request can be answered sooner) or at this call, whichever comes first.
    AutomationChannel* Automation();
    CMainToolBars* ToolBars() const { return toolBars_; }
    CMainStatusBar* StatusBar() const { return statusBar_; }
    bool Busy() const { return busy_; }
    bool ToolBarFlag() const { return toolBarFlag_; }
    bool ExplorerBarFlag() const override { return explorerBarFlag_; }
    const std::u16string& TracingPath() const { return tracingPath_; }

    // IPaneHost
    QMainWindow* HostWindow() override { return this; }
    bool IsCommandChecked(uint32_t id) const override;
    bool IsCommandOffered(uint32_t id) const override;
    void RegisterPaneCommands(const void* owner, PaneCommands commands) override;
    void UnregisterPaneCommands(const void* owner) override;
    QLineEdit* AddressBox() const override;
    QIcon BarButtonIcon(const char* name, std::initializer_list<int> sides) const override;
    QPoint DropPointFor(uint32_t commandId) const override;

    // IDocumentWindowServices
    void ClearViews() override;
    void ShowDocument(image::ImageContext* ctx) override;
    void UpdateBarsForKind(bool force) override;
    void StopPlayer() override;
    void CancelCutTransfer(image::ImageContext* ctx) override;
    void ClearNavigationHistory() override;

    // image::IMainWindowServices
    void NotifyItemAddedOrRemoved(image::ImageContext* ctx, image::ImageFolder* folder, image::ImageItem* item,
                                  bool added) override;
    void BeginViewUpdate() override {
        if (panes_) panes_->BeginViewUpdate();
    }
    void EndViewUpdate() override {
        if (panes_) panes_->EndViewUpdate();
    }
    void DetachFromCutTransfer(image::ImageItem* item, image::ImageFolder* folder) override;
    void FillFileListWithFolder(image::ImageFolder* folder) override;
    void RefreshListItemDate(image::ImageContext* ctx, image::ImageFolder* folder, image::ImageItem* item) override {
        if (panes_ && ctx == image::g_CurrentDocument) panes_->RefreshListItemDate(folder, item);
    }
    void ShowNameChangedNotice(std::u16string_view oldName, std::u16string_view newName, bool isFolder) override;
    void AddRecentFile(std::u16string_view path) override;
    void RemoveRecentFile(std::u16string_view path) override;
    void RefreshAfterLanguageSwitch() override;

signals:
    // The first paint is over and the start-up action (if any) has run.
    void StartupFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildMenuBar();
    void CreateBars();
    QMenu* BuildPopup(const foundation::MenuTemplateNode& node, QWidget* parent);
    void BuildHowToPopup();
    void FillHowToPopup(QMenu* howTo);
    void OnFirstPaint();
    void RunFrameCommand(uint32_t id);
    bool FrameCommandEnabled(uint32_t id) const;
    bool FrameCommandChecked(uint32_t id) const;
    void StartTracing();
    void ScheduleStateRefresh();

    int argc_;
    char** argv_;
    std::map<uint32_t, QList<QAction*>> actions_;
    IFramePanes* panes_ = nullptr;
    AutomationChannel* automation_ = nullptr;
    PlayerCommands* player_ = nullptr;
    RecentFilesMenu* recentFiles_ = nullptr;
    CMainToolBars* toolBars_ = nullptr;
    CMainStatusBar* statusBar_ = nullptr;
    app::IDocumentWindowServices* previousDocumentWindow_ = nullptr;
    image::IMainWindowServices* previousMainWindow_ = nullptr;
    IPaneDialogServices* previousPaneDialogs_ = nullptr;
    bool toolBarFlag_ = true;
    bool explorerBarFlag_ = true;
    bool statusBarFlag_ = true;
    int appliedKind_ = -1;
    bool busy_ = false;
    bool painted_ = false;
    bool exitRequested_ = false;
    bool refreshPending_ = false;
    std::u16string tracingPath_;
};

// The frame while it exists, else null (the window side's g_MainFrame).
CMainFrame* MainFrame();

}  // namespace window
