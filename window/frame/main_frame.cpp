/*
 * Implements the main window: it builds the menu bar from the main menu template, installs the
 * command modules, routes each command id by its group and keeps the actions' enabled and check
 * states current. The constructor registers the frame as the global main frame and as document,
 * window and pane-dialog services, keeping the previous services, which the destructor restores.
 * Create must follow construction; it builds the menus first because BuildHowToPopup and
 * UpdatePasswordItems look up actions made with them. ExecuteCommand runs frame commands itself
 * and other groups through the registered handlers, then schedules one idle refresh of every
 * action. Start-up actions wait for the first paint, with the window disabled while they run.
 */
#include "window/frame/main_frame.h"

#include "window/frame/about_command.h"
#include "window/frame/audio_extract_command.h"
#include "window/frame/drive_menu.h"
#include "window/frame/edit_commands.h"
#include "window/frame/help_command.h"
#include "window/frame/recent_files_menu.h"
#include "window/frame/archive_sheet_commands.h"
#include "window/frame/item_view_commands.h"
#include "window/frame/music_add_command.h"
#include "window/frame/video_cd_commands.h"
#include "window/frame/track_delete_command.h"
#include "window/frame/password_commands.h"
#include "window/frame/clipboard_commands.h"
#include "window/dialogs/notice_dialog.h"
#include "window/dialogs/pane_dialogs.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include "app/save_engine.h"
#include "app/startup_state.h"
#include "window/frame/automation.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_menu.h"
#include "window/frame/main_status_bar.h"
#include "window/frame/main_toolbars.h"
#include "window/models/command_ids.h"
#include "window/panes/pane_layout.h"
#include "window/panes/player_bar.h"
#include "window/frame/player_commands.h"
#include "foundation/diagnostic_log.h"
#include "foundation/language.h"
#include "foundation/language_texts.h"
#include "window/faces/language_ui.h"
#include "foundation/names.h"
#include "foundation/programs.h"
#include "foundation/settings.h"
#include "window/faces/icons.h"
#include "window/faces/menu_adapter.h"
#include "window/faces/qt_text.h"
#include "window/faces/window_placement.h"
#include "foundation/work_folder.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"

namespace window {

namespace {

// Set by the constructor and cleared by the destructor of that same frame; MainFrame returns null
// before and after.
CMainFrame* g_mainFrame = nullptr;

// Language string ids of the password items' texts; the English texts are given beside them in
// UpdatePasswordItems.
constexpr uint32_t kStrChangePassword = 920, kStrAddPassword = 930, kStrRemovePassword = 940;

// Compared with GetFocusedView and with OnViewKey's sender; a sender of 0 is the frame's own key
// handler.
enum : int { kViewTree = 1, kViewList = 2, kViewTracks = 3 };

}  // namespace

CMainFrame* MainFrame() { return g_mainFrame; }

// Each Set call returns the service it replaces; the destructor puts those back.
CMainFrame::CMainFrame(int argc, char** argv) : argc_(argc), argv_(argv) {
    g_mainFrame = this;
    SetPaneHost(this);
    setWindowIcon(window::ProgramIcon());
    setObjectName(QStringLiteral("CMainFrame"));
    previousDocumentWindow_ = app::SetDocumentWindowServices(this);
    previousMainWindow_ = image::SetMainWindowServices(this);
    previousPaneDialogs_ = SetPaneDialogServices(&dialogs::PaneDialogs());
}

CMainFrame::~CMainFrame() {
    // The panes go first, while the frame they talk to is still whole.
    delete findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly);
    // The player and recent-files menu go before the services are restored; the pointers are
    // nulled because members such as AddRecentFile test them and may still be called during
    // teardown.
    delete player_;
    player_ = nullptr;
    delete recentFiles_;
    recentFiles_ = nullptr;
    // Nothing may reach the frame once it is going.
    window::RegisterMenuTemplate(foundation::kMainMenuId, nullptr);
    app::SetDocumentWindowServices(previousDocumentWindow_);
    image::SetMainWindowServices(previousMainWindow_);
    SetPaneDialogServices(previousPaneDialogs_);
    // Cleared only when still this frame, so a newer frame's registration is not undone.
    if (g_mainFrame == this) g_mainFrame = nullptr;
    if (PaneHost() == this) SetPaneHost(nullptr);
}

bool CMainFrame::Create() {
    // The menus come first: the later steps add to the menu bar or look up its actions through
    // actions_.
    BuildMenuBar();
    auto* panes = new FramePanes(this);
    player_ = new PlayerCommands(this);
    InstallEditCommands(this);   // before the audio one, which passes other documents on to it
    InstallTrackDeleteCommand(this);
    InstallMusicAddCommand(this);
    InstallVideoCdCommands(this);
    InstallPasswordCommands(this);
    InstallItemViewCommands(this);
    InstallArchiveSheetCommands(this);
    InstallClipboardCommands(this);
    InstallAudioExtractCommand(this);
    InstallAboutCommand(this);
    // The bars are made after the command installers and before TakeFileDropsOn and the connect
    // below, since AddressBox is null and statusBar_ unset until CreateBars runs.
    CreateBars();
    // Files dropped on the address box are added as on the rest of the frame.
    TakeFileDropsOn(this, AddressBox());
    connect(panes, &FramePanes::ContentChanged, statusBar_, &CMainStatusBar::StartTimer);
    // Ctrl+X belongs to the window: the rename and address boxes keep their own Cut.
    auto* cut = new QAction(this);
    cut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    cut->setShortcutContext(Qt::WindowShortcut);
    // Cut is skipped while the track view has focus.
    connect(cut, &QAction::triggered, this, [this] {
        if (GetFocusedView() != kViewTracks) ExecuteCommand(kCmdCutItems);
    });
    addAction(cut);
    // Ctrl+Shift+F8 starts the trace log through StartTracing.
    auto* tracing = new QAction(this);
    tracing->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F8));
    tracing->setShortcutContext(Qt::WindowShortcut);
    connect(tracing, &QAction::triggered, this, &CMainFrame::StartTracing);
    addAction(tracing);

    // The work folder now; the document icon's registration (drawn, packed
    // and written) waits for the first paint.
    foundation::PrepareTempWorkFolder();
    ClearNavigationHistory();
    // Start-up arguments are parsed only when g_ExitAfterStartup is 0.
    if (!app::g_ExitAfterStartup) app::StartupActionServices().ParseStartupArguments(argc_, argv_);
    window::BuildLanguageMenu(menuBar());
    BuildHowToPopup();
    // The password items get their texts before any menu is first shown.
    UpdatePasswordItems();
    recentFiles_ = new RecentFilesMenu(this);

    // Listening waits for the first paint: making the socket costs the window's start time.
    automation_ = new AutomationChannel(this);

    // With a start-up action, and g_ExitAfterStartup other than 1, no default document is made
    // here; OnFirstPaint runs the action. Otherwise a default document is made and marked
    // unmodified, and kReadyMark is added to the ready counter; OnFirstPaint adds 1 more later.
    if (app::StartupActionServices().HasStartupAction() && app::g_ExitAfterStartup != 1) return true;
    app::NewDefaultDocument();
    app::ClearDocumentModified();
    app::g_ReadyCounter += app::kReadyMark;
    if (app::g_ExitAfterStartup == 1) exitRequested_ = true;
    UpdateTitle();
    return true;
}

void CMainFrame::BuildMenuBar() {
    // Registered under the main menu id; the destructor registers null there. Each top-level child
    // becomes one popup in template order, which BuildHowToPopup relies on to find Help.
    window::RegisterMenuTemplate(foundation::kMainMenuId, &MainMenuTemplate());
    for (const foundation::MenuTemplateNode& node : MainMenuTemplate().children) {
        QMenu* popup = BuildPopup(node, menuBar());
        menuBar()->addMenu(popup);
    }
}

void CMainFrame::CreateBars() {
    toolBars_ = new CMainToolBars(this);
    statusBar_ = new CMainStatusBar(this);
    setStatusBar(statusBar_);
    // The lock pane's menu borrows the first Set and Clear Password actions of the menus, so it
    // shows their texts; the states are refreshed just before the menu opens so it matches the
    // document now.
    connect(statusBar_, &CMainStatusBar::LockPaneClicked, this, [this](QPoint at) {
        QMenu menu(this);
        for (uint32_t id : {kCmdSetPassword, kCmdClearPassword})
            if (const QList<QAction*> found = ActionsOf(id); !found.isEmpty()) menu.addAction(found.front());
        UpdateCommandStates();
        menu.exec(at);
    });
}

// Builds recursively: a popup child becomes a submenu, a command id of 0 a separator, any other
// child an action tagged with its id and recorded in actions_. One id can appear in several menus,
// so actions_ keeps a list per id. Each popup refreshes all states when about to show.
QMenu* CMainFrame::BuildPopup(const foundation::MenuTemplateNode& node, QWidget* parent) {
    auto* menu = new QMenu(ToQString(node.text), parent);
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandStates);
    for (const foundation::MenuTemplateNode& child : node.children) {
        if (child.popup) {
            menu->addMenu(BuildPopup(child, menu));
        } else if (child.commandId == 0) {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(ToQString(child.text));
            action->setProperty(kCommandIdProperty, child.commandId);
            const uint32_t id = child.commandId;
            connect(action, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
            actions_[id].push_back(action);
        }
    }
    return menu;
}

void CMainFrame::BuildHowToPopup() {
    // Help is the sixth popup; its placeholder becomes "How to...".
    const QList<QAction*> top = menuBar()->actions();
    // Index 5 is the sixth top-level popup; with fewer popups nothing happens.
    QMenu* help = top.size() > 5 ? top[5]->menu() : nullptr;
    if (!help) return;
    QAction* placeholder = nullptr;
    for (QAction* action : help->actions())
        if (window::CommandIdOf(action) == kHowToPlaceholder) placeholder = action;
    QMenu* howTo = help->findChild<QMenu*>(QStringLiteral("howTo"), Qt::FindDirectChildrenOnly);
    // On the first call the placeholder action is replaced by a submenu named "howTo"; later calls
    // find that submenu by name and only clear it. With neither submenu nor placeholder the call
    // does nothing.
    if (!howTo) {
        if (!placeholder) return;
        howTo = new QMenu(QStringLiteral("How to..."), help);
        howTo->setObjectName(QStringLiteral("howTo"));
        help->insertMenu(placeholder, howTo);
        help->removeAction(placeholder);
        // The placeholder leaves actions_ so ActionsOf and UpdatePasswordItems never touch the
        // deleted action.
        actions_.erase(kHowToPlaceholder);
        placeholder->deleteLater();
        // Its 26 rows (no keys, run by id) are made when it first opens:
        // making them cost the window's first paint.
        connect(howTo, &QMenu::aboutToShow, this, [this, howTo] {
            if (howTo->isEmpty()) FillHowToPopup(howTo);
        });
    }
    // Made again in the current language when next opened.
    howTo->clear();
}

// An empty row text makes a separator; any other row gets the id kFirstHowTo + row, so row 3 runs
// kFirstHowTo + 3. These actions are not put in actions_; ActionsOf and UpdateCommandStates find
// them by their id property.
void CMainFrame::FillHowToPopup(QMenu* howTo) {
    for (int row = 0; row < kHowToRows; ++row) {
        const HowToRow& entry = HowTo(row);
        if (entry.text.empty()) {
            howTo->addSeparator();
            continue;
        }
        const uint32_t id = kFirstHowTo + static_cast<uint32_t>(row);
        QAction* action = howTo->addAction(ToQString(entry.text));
        action->setProperty(kCommandIdProperty, id);
        connect(action, &QAction::triggered, this, [this, id] { ExecuteCommand(id); });
    }
}

// Returns the recorded actions plus any action under the menu bar carrying the id, without
// duplicates; the menu bar is searched on every call.
QList<QAction*> CMainFrame::ActionsOf(uint32_t id) const {
    auto found = actions_.find(id);
    QList<QAction*> result = found == actions_.end() ? QList<QAction*>() : found->second;
    // Actions made at run time (language rows, how-to rows) carry their id too.
    for (QAction* action : menuBar()->findChildren<QAction*>())
        if (window::CommandIdOf(action) == id && !result.contains(action)) result.push_back(action);
    return result;
}

// None gives false; NoAction counts as handled without running anything; frame commands run only
// when enabled but count as handled either way; other groups are handled only when a handler is
// registered. Every call, handled or not, schedules a state refresh.
bool CMainFrame::ExecuteCommand(uint32_t id) {
    const CommandGroup group = GroupOfCommand(id);
    bool handled = false;
    switch (group) {
    case CommandGroup::None: break;
    case CommandGroup::NoAction: handled = true; break;
    case CommandGroup::Frame:
        if (FrameCommandEnabled(id)) RunFrameCommand(id);
        handled = true;
        break;
    default:
        if (HasCommandHandler(id)) {
            RunCommand(id);
            handled = true;
        }
        break;
    }
    ScheduleStateRefresh();
    return handled;
}

// Follows the same group split as ExecuteCommand, so a command shows enabled exactly when
// ExecuteCommand would run it.
bool CMainFrame::IsCommandEnabled(uint32_t id) const {
    const CommandGroup group = GroupOfCommand(id);
    switch (group) {
    case CommandGroup::None: return false;
    case CommandGroup::NoAction: return true;
    case CommandGroup::Frame: return FrameCommandEnabled(id);
    default: return CommandEnabled(id);
    }
}

bool CMainFrame::IsCommandChecked(uint32_t id) const { return CommandChecked(id); }

// Every id except the NoAction group is offered.
bool CMainFrame::IsCommandOffered(uint32_t id) const { return GroupOfCommand(id) != CommandGroup::NoAction; }

// The pane's owns predicate and its run, enabled and checked functions go to the command routes
// under owner; UnregisterPaneCommands removes them with the same owner.
void CMainFrame::RegisterPaneCommands(const void* owner, PaneCommands commands) {
    RegisterCommands(owner, commands.owns,
                     {std::move(commands.run), std::move(commands.enabled), std::move(commands.checked)});
}

void CMainFrame::UnregisterPaneCommands(const void* owner) { UnregisterCommands(owner); }

QLineEdit* CMainFrame::AddressBox() const { return toolBars_ ? toolBars_->AddressBox() : nullptr; }

QIcon CMainFrame::BarButtonIcon(const char* name, std::initializer_list<int> sides) const {
    return BarIcon(name, sides);
}

QPoint CMainFrame::DropPointFor(uint32_t commandId) const { return window::DropPointFor(this, commandId); }

void CMainFrame::UpdateCommandStates() {
    // The flag is cleared first, so a command run from inside this pass can schedule another
    // refresh.
    refreshPending_ = false;
    // The menus' and the tool bars' actions follow the same rules.
    for (QAction* action : findChildren<QAction*>()) {
        const uint32_t id = window::CommandIdOf(action);
        if (id == 0) continue;
        action->setEnabled(IsCommandEnabled(id));
        const CommandGroup group = GroupOfCommand(id);
        bool checked = false;
        bool checkable = false;
        if (group == CommandGroup::Frame) {
            checkable = id == kCmdToolBar || id == kCmdExplorerBar || id == kCmdStatusBar ||
                        (id >= kCmdFirstLanguage && id <= kCmdLastLanguage);
            checked = FrameCommandChecked(id);
        } else if (CommandCheckable(id)) {
            checkable = true;
            checked = CommandChecked(id);
        }
        // Only an item that is or was checked shows a check mark.
        if (checkable && (checked || action->isCheckable())) {
            // For example, an item that was checked and now is not stays checkable and shows
            // unchecked, while one never checked stays a plain item.
            action->setCheckable(true);
            action->setChecked(checked);
        }
    }
    // The password texts follow the document after every pass.
    UpdatePasswordItems();
}

void CMainFrame::ScheduleStateRefresh() {
    // Many commands in a row refresh the states once, when the loop is idle.
    if (refreshPending_) return;
    // UpdateCommandStates clears the flag, so three commands run before the loop is idle cause one
    // refresh.
    refreshPending_ = true;
    QTimer::singleShot(0, this, &CMainFrame::UpdateCommandStates);
}

bool CMainFrame::FrameCommandEnabled(uint32_t id) const {
    // busy_ is set while Open or the start-up action runs, which disables every frame command.
    if (busy_) return false;
    // Save writes changes back: a read-only or unchanged document has none.
    if (id == kCmdSave) return image::g_CurrentDocument && !image::g_CurrentDocument->readOnly &&
                               image::g_CurrentDocument->modified != 0;
    if (id == kCmdSaveAs) return image::g_CurrentDocument != nullptr;
    // A language id is enabled only when its offset is below the table's row count: with 3 rows
    // only the first three language ids are enabled.
    if (id >= kCmdFirstLanguage && id <= kCmdLastLanguage)
        return static_cast<size_t>(id - kCmdFirstLanguage) < foundation::GetLanguageTable().rows.size();
    // A how-to id needs a row in range with text; separator rows stay disabled.
    if (id >= kFirstHowTo && id <= kCmdLastHowTo)
        return static_cast<int>(id - kFirstHowTo) < kHowToRows && !HowTo(static_cast<int>(id - kFirstHowTo)).text.empty();
    return true;
}

bool CMainFrame::FrameCommandChecked(uint32_t id) const {
    if (id == kCmdToolBar) return toolBarFlag_;
    if (id == kCmdExplorerBar) return explorerBarFlag_;
    if (id == kCmdStatusBar) return statusBarFlag_;
    if (id >= kCmdFirstLanguage && id <= kCmdLastLanguage)
        return static_cast<int>(id - kCmdFirstLanguage) == foundation::GetLanguageTable().currentIndex;
    return false;
}

void CMainFrame::RunFrameCommand(uint32_t id) {
    switch (id) {
    case kCmdNewZip:
    // New and the zip variant run the same document maker.
    case kCmdNew: app::NewCommand([] { return app::NewArchiveDocument({}, 1); }); break;
    case kCmdNew7z: app::NewCommand([] { return app::NewArchiveDocument({}, 2); }); break;
    case kCmdNewMzp: app::NewCommand([] { return app::NewMountableArchive({}); }); break;
    case kCmdNewIso: app::NewCommand([] { return app::NewImageDocument({}, 0); }); break;
    case kCmdNewIsoPreset: app::NewCommand([] { return app::NewImageDocument({}, 1); }); break;
    case kCmdNewXdi: app::NewCommand([] { return app::NewXdiDocument(); }); break;
    case kCmdNewVideoCd: app::NewCommand([] { return app::NewVideoCdDocument({}, 1); }); break;
    case kCmdNewSuperVideoCd: app::NewCommand([] { return app::NewVideoCdDocument({}, 2); }); break;
    case kCmdClose: app::NewCommand([] { return app::NewDefaultDocument(); }); break;
    case kCmdOpen:
        // busy_ spans the open so frame commands and closing the window are refused meanwhile.
        busy_ = true;
        app::OpenCommand();
        busy_ = false;
        app::g_AutomationDone = 0;
        break;
    case kCmdSave: app::SaveCommand(); break;
    case kCmdSaveAs:
        app::SaveAsCommand();
        app::g_AutomationDone = 0;
        break;
    case kCmdExit: close(); break;
    case kCmdToolBar:
        toolBarFlag_ = !toolBarFlag_;
        // The bars are reapplied with force because the document kind has not changed.
        UpdateBarsForKind(true);
        break;
    case kCmdExplorerBar:
        explorerBarFlag_ = !explorerBarFlag_;
        UpdateBarsForKind(true);
        break;
    case kCmdStatusBar:
        statusBarFlag_ = !statusBarFlag_;
        statusBar()->setVisible(statusBarFlag_);
        break;
    case kCmdHelpContents: OpenHelpContents(); break;
    case kCmdOnlineHelp: OpenHelpLink(foundation::GetWebLink(7)); break;
    case kCmdSupport: OpenHelpLink(u"mailto:" + foundation::GetWebLink(3)); break;
    case kCmdHomePage: OpenHelpLink(foundation::GetWebLink(1)); break;
    case kCmdDriveHelper: OfferDriveHelper(*this); break;
    default:
        if (id >= kCmdFirstLanguage && id <= kCmdLastLanguage) {
            // The id's offset from the first language id is the table row to switch to.
            window::SwitchLanguage(static_cast<int>(id - kCmdFirstLanguage));
        } else if (id >= kFirstHowTo && id <= kCmdLastHowTo) {
            const int row = static_cast<int>(id - kFirstHowTo);
            if (row < kHowToRows && !HowTo(row).text.empty()) {
                // The site's root (link 6): the home page link of some languages names its page.
                std::u16string site = foundation::GetWebLink(6);
                // A trailing slash is dropped so a root of "root/" gives "root/tutorials/"
                // followed by the row's page, not a doubled slash.
                if (!site.empty() && site.back() == u'/') site.pop_back();
                OpenHelpLink(site + u"/tutorials/" + std::u16string(HowTo(row).page));
            }
        }
        break;
    }
}

void CMainFrame::OnViewKey(int key, Qt::KeyboardModifiers modifiers, int sender) {
    // Only Shift is excluded, so Ctrl with Alt still matches. A, C and V map to the track commands
    // when the track view sent the key; Open and Save do not depend on the sender.
    const bool control = modifiers & Qt::ControlModifier;
    if (control && !(modifiers & Qt::ShiftModifier)) {
        switch (key) {
        case Qt::Key_A: ExecuteCommand(sender == kViewTracks ? kCmdTrackSelectAll : kCmdSelectAll); return;
        case Qt::Key_C: ExecuteCommand(sender == kViewTracks ? kCmdTrackCopy : kCmdCopyItems); return;
        case Qt::Key_V: ExecuteCommand(sender == kViewTracks ? kCmdTrackPaste : kCmdPasteItems); return;
        case Qt::Key_O: ExecuteCommand(kCmdOpen); return;
        case Qt::Key_S: ExecuteCommand(kCmdSave); return;
        default: break;
        }
    }
    // Delete reaches the delete command only from the tree or the list; the frame itself (sender
    // 0) and the track view do not delete with it.
    if (key == Qt::Key_Delete && (sender == kViewTree || sender == kViewList)) ExecuteCommand(kCmdDeleteItems);
}

void CMainFrame::keyPressEvent(QKeyEvent* event) {
    // Keys no view took come here; the views hand theirs over with their mark.
    OnViewKey(event->key(), event->modifiers(), 0);
    // The base handler still receives the event after the frame's own mapping.
    QMainWindow::keyPressEvent(event);
}

void CMainFrame::StartTracing() {
    // Once per run: while a log path is kept the key does nothing.
    if (!tracingPath_.empty()) return;
    // The path is fetched before tracing starts; when StartTracingMode fails, tracingPath_ stays
    // empty and the key can try again.
    const std::u16string path = foundation::TraceLogPath();
    if (!foundation::StartTracingMode()) return;
    tracingPath_ = path;
}

// -1 when no panes are set.
int CMainFrame::GetFocusedView() const { return panes_ ? panes_->FocusedView() : -1; }

void CMainFrame::UpdateTitle() {
    // Without a document the title is only the program prefix; with one it adds the display name
    // built from the document's paths and drive letter, and a trailing asterisk when modified.
    QString title = QStringLiteral("Quendravine - ");
    if (const image::ImageContext* ctx = image::g_CurrentDocument) {
        foundation::ImageNameFacts facts;
        facts.hasImage = !ctx->imagePath.empty() || ctx->sourceDriveLetter != 0;
        facts.driveLetter = ctx->sourceDriveLetter;
        facts.openedThroughSheet = !ctx->sheetPath.empty();
        facts.sheetPath = ctx->sheetPath;
        facts.imagePath = ctx->imagePath;
        const std::u16string newName = app::NewDocumentName();
        facts.documentTitle = newName;
        title += ToQString(foundation::GetImageDisplayName(facts));
        if (ctx->modified) title += u'*';
    }
    // The window manager's placeholder "[*]" must show as written.
    title.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    setWindowTitle(title);
}

void CMainFrame::RefreshMenus() {
    // Retranslates the bar, clears the how-to rows so they are remade in the new language, resets
    // the password texts and rebuilds the reopen menu.
    window::TranslateMenuBar(menuBar(), foundation::kMainMenuId, false);
    BuildHowToPopup();
    UpdatePasswordItems();
    if (recentFiles_) recentFiles_->BuildReopenMenu();
}

void CMainFrame::UpdatePasswordItems() {
    const image::ImageContext* ctx = image::g_CurrentDocument;
    // Either password flag makes the first item read Change Password rather than Add Password.
    const bool hasPassword = ctx && (ctx->passwordEnabled || ctx->passwordSet);
    const std::u16string change = hasPassword ? foundation::GetLangString(kStrChangePassword, u"Change Password...")
                                              : foundation::GetLangString(kStrAddPassword, u"Add Password...");
    // The two items are made with the menu bar (the bars and the lock pane's
    // menu show the same actions): no pass over every menu, which this runs
    // after each command.
    const QList<QAction*> none;
    // Returns a reference, to the recorded list or to the empty local list, so nothing is copied;
    // the local outlives both loops.
    const auto of = [&](uint32_t id) -> const QList<QAction*>& {
        auto found = actions_.find(id);
        return found == actions_.end() ? none : found->second;
    };
    for (QAction* action : of(kCmdSetPassword)) action->setText(ToQString(change));
    for (QAction* action : of(kCmdClearPassword))
        action->setText(ToQString(foundation::GetLangString(kStrRemovePassword, u"Remove Password...")));
}

void CMainFrame::RefreshAfterLanguageSwitch() {
    // Menus first, then title, bar captions, pane texts and the status bar's timer, each skipped
    // when not yet made.
    RefreshMenus();
    UpdateTitle();
    if (toolBars_) toolBars_->SetButtonCaptions();
    if (panes_) panes_->RefreshTexts();
    if (statusBar_) statusBar_->StartTimer();
}

void CMainFrame::ClearViews() {
    if (panes_) panes_->ClearViews();
}

void CMainFrame::ShowDocument(image::ImageContext* ctx) {
    if (panes_) panes_->ShowDocument(ctx);
}

void CMainFrame::UpdateBarsForKind(bool force) {
    const int kind = static_cast<int>(app::CurrentDocumentKind());
    // Skipped when not forced, a kind was applied before (-1 means none yet), a document is open
    // and its kind is unchanged.
    if (!force && appliedKind_ != -1 && image::g_CurrentDocument && kind == appliedKind_) return;
    appliedKind_ = kind;
    // An audio CD has no folders: no navigation, address or view bar. The
    // explorer bar switch takes the player bar with the others.
    if (toolBars_)
        toolBars_->ApplyFlags(toolBarFlag_, explorerBarFlag_ && kind != static_cast<int>(app::DocumentKind::AudioCd));
    // The player bar follows the explorer switch alone, audio CD or not.
    if (auto* player = findChild<CPlayerBar*>()) player->setVisible(explorerBarFlag_);
    ScheduleStateRefresh();
}

void CMainFrame::StopPlayer() {
    if (player_) player_->StopPlayer();
}

void CMainFrame::CancelCutTransfer(image::ImageContext* ctx) { ForgetClipboardItemsOf(ctx); }

void CMainFrame::DetachFromCutTransfer(image::ImageItem* item, image::ImageFolder* folder) {
    ReleaseClipboardEntry(item, folder);
}

void CMainFrame::ClearNavigationHistory() {
    if (panes_) panes_->ClearNavigationHistory();
}

void CMainFrame::NotifyItemAddedOrRemoved(image::ImageContext* ctx, image::ImageFolder* folder,
                                          image::ImageItem* item, bool added) {
    if (panes_) panes_->NotifyItemAddedOrRemoved(ctx, folder, item, added);
}

void CMainFrame::FillFileListWithFolder(image::ImageFolder* folder) {
    // The current folder is set even when no panes exist.
    image::g_CurrentFolder = folder;
    if (panes_) panes_->FillFileListWithFolder(folder);
}

void CMainFrame::ShowNameChangedNotice(std::u16string_view oldName, std::u16string_view newName, bool isFolder) {
    window::dialogs::ShowNameChangeNotice(this, oldName, newName, isFolder);
}

void CMainFrame::AddRecentFile(std::u16string_view path) {
    if (recentFiles_) recentFiles_->AddRecentFile(path);
}

void CMainFrame::RemoveRecentFile(std::u16string_view path) {
    if (recentFiles_) recentFiles_->RemoveRecentFile(path);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Qt delivers a close to a disabled window too: while the start-up action
    // or a command runs, closing would free the document under it.
    if (!isEnabled() || busy_) {
        event->ignore();
        return;
    }
    // A false ExitCommand keeps the window open; the placement is saved only when closing goes
    // ahead.
    if (!app::ExitCommand()) {
        event->ignore();
        return;
    }
    window::SavePlacementOf(*this);
    event->accept();
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Watching the native window catches its first Expose; paintEvent schedules OnFirstPaint too,
    // and painted_ makes only the first of these calls act.
    if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (!painted_ && event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed())
        QTimer::singleShot(0, this, &CMainFrame::OnFirstPaint);
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    if (!painted_) QTimer::singleShot(0, this, &CMainFrame::OnFirstPaint);
}

AutomationChannel* CMainFrame::Automation() {
    // Without the socket only automation is missing.
    if (automation_ && !automation_->Listening()) automation_->Listen();
    return automation_;
}

// Runs once: starts listening, prepares the temporary folder and document icon and adds 1 to the
// ready counter. Without a start-up action it accepts drops and signals that start-up finished at
// once.
void CMainFrame::OnFirstPaint() {
    if (painted_) return;
    painted_ = true;
    Automation();
    const QByteArray icon = window::DocumentIconFile();
    foundation::PrepareTempFolderAndIcon(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(icon.constData()), static_cast<size_t>(icon.size())));
    app::g_ReadyCounter += 1;
    if (!app::StartupActionServices().HasStartupAction()) {
        setAcceptDrops(true);
        emit StartupFinished();
        return;
    }
    setEnabled(false);
    // The action runs from a timer with the window disabled and busy_ set, so close events are
    // refused. An exit code of 0 or more quits the program with it; a negative one re-enables the
    // window, accepts drops, updates the title and states, and signals that start-up finished.
    QTimer::singleShot(10, this, [this] {
        busy_ = true;
        const int exitCode = app::StartupActionServices().RunStartupAction();
        busy_ = false;
        if (exitCode >= 0) {
            QCoreApplication::exit(exitCode);
            return;
        }
        setEnabled(true);
        setAcceptDrops(true);
        UpdateTitle();
        ScheduleStateRefresh();
        emit StartupFinished();
    });
}

}  // namespace window
