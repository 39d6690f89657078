// Moving through an image in the window: the history behind Back and
// Forward, the address box, the keys, the state of the navigation buttons
// without any menu opened, folders deleted under the history and the list,
// the right-click menus per selection, the Action menu per document kind, and
// a file opened with the desktop's application (a recording stand-in for
// xdg-open on PATH).

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/document_lifecycle.h"
#include "foundation/messages_scripted.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/document/main_window_services.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/faces/menu_adapter.h"
#include "window/frame/main_frame.h"
#include "window/frame/main_toolbars.h"
#include "window/models/command_ids.h"
#include "window/panes/context_menus.h"
#include "window/panes/folder_navigation.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_list_model.h"
#include "window/panes/item_opening.h"
#include "window/panes/pane_layout.h"
#include "window/panes/slow_click_rename.h"
#include "window/panes/type_icons.h"
#include "window/frame/command_routes.h"
#include <QSplitter>
#include <QSignalSpy>
#include <QDialog>
#include <QTimer>
#include <QThread>

using namespace app;
using namespace window;

namespace {

// A fixture with a shown main frame over per-test configuration and runtime folders. Most tests
// build an ISO with OpenFixture and drive the frame's panes through commands, keys and the mouse.
// Message boxes go to the scripted UI services in ui.
class Navigation : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        // Both variables are set before the frame is created, so it already sees the temporary
        // folders.
        setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        frame->resize(1000, 700);
        frame->show();
        // Waiting for exposure gives the views real geometry, which visualRect and the mouse
        // events rely on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        panes = frame->findChild<FramePanes*>();
        ASSERT_NE(panes, nullptr);
    }
    void TearDown() override {
        // The document is closed while the frame still exists, then the frame goes. PATH is put
        // back only if InstallDesktopStandIns changed it.
        CloseDocument();
        frame.reset();
        unsetenv("QV_CONFIG_DIR");
        if (!oldPath.empty()) setenv("PATH", oldPath.c_str(), 1);
    }
    // Builds a source tree, makes nav.iso from it with Joliet and Rock Ridge names, and opens it.
    // Returns false when xorriso is absent or fails.
    bool OpenFixture() {
        if (qvtest::Run("command -v xorriso").exitCode != 0) return false;
        const std::string src = dir / "src";
        // The empty entry makes src itself first, and each parent is listed before its children,
        // so every mkdir finds its parent.
        for (const char* sub : {"", "/alpha", "/Beta", "/Beta/Inner", "/Beta/Inner/Deep", "/T&J"})
            mkdir((src + sub).c_str(), 0700);
        qvtest::WriteFileText(src + "/b.txt", "bb");
        qvtest::WriteFileText(src + "/Beta/Inner/note.txt", "a note\n");
        qvtest::WriteFileText(src + "/run.desktop", "[Desktop Entry]\n");
        qvtest::WriteFileText(src + "/Beta/tool.exe", "MZ tool\n");
        const qvtest::CommandResult made = qvtest::Run("xorriso -as mkisofs -quiet -J -R -V NAV -o " +
                                                       qvtest::ShellQuote(dir / "nav.iso") + " " + qvtest::ShellQuote(src));
        if (made.exitCode != 0) return false;
        return OpenFileCommand(platform::Utf8ToUtf16(dir / "nav.iso"));
    }
    // Events are processed after the jump so the list, tree and address box have caught up before
    // the test reads them.
    void Show(const QString& path) {
        ASSERT_TRUE(panes->Navigation()->GoToPath(path)) << path.toStdString();
        QApplication::processEvents();
    }
    // The folder shown is taken from the tree's current node, turned back into a path.
    QString Shown() const { return panes->Navigation()->PathOfNode(panes->TreeView()->currentIndex()); }
    // The navigation bar's button for id, as the user sees it (no menu opened).
    QAction* Button(uint32_t id) const {
        // Returns nullptr if the navigation bar has no action with that id.
        for (QAction* action : frame->ToolBars()->Bar(BarType::Navigation)->actions())
            if (window::CommandIdOf(action) == id) return action;
        return nullptr;
    }
    // Stand-ins for the desktop on PATH: every type has an application, and
    // xdg-open records what it was given with the file's contents.
    std::string InstallDesktopStandIns() {
        const std::string bin = dir / "bin";
        mkdir(bin.c_str(), 0700);
        const std::string record = dir / "opened";
        // xdg-mime answers text/plain for a filetype query and names a desktop file for anything
        // else, so every type appears to have an application.
        qvtest::WriteFileText(bin + "/xdg-mime",
                              "#!/bin/sh\ncase \"$2\" in filetype) echo text/plain;; *) echo x.desktop;; esac\n");
        // The record is written to a .tmp file and renamed into place, so WaitForRecord never
        // reads it half written. Its first line is the path and the rest is the file's contents.
        qvtest::WriteFileText(bin + "/xdg-open", "#!/bin/sh\n{ printf '%s\\n' \"$1\"; cat \"$1\"; } > " +
                                                     qvtest::ShellQuote(record) + ".tmp && mv " +
                                                     qvtest::ShellQuote(record) + ".tmp " + qvtest::ShellQuote(record) + "\n");
        chmod((bin + "/xdg-mime").c_str(), 0700);
        chmod((bin + "/xdg-open").c_str(), 0700);
        // The old PATH is kept for TearDown, and bin goes first so these scripts are found before
        // any real tools.
        oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
        return record;
    }
    // Polls for about five seconds, 100 rounds of 50 ms, processing events each round. Returns an
    // empty string if no record appeared.
    static std::string WaitForRecord(const std::string& record) {
        std::string opened;
        for (int i = 0; i < 100 && opened.empty(); ++i) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream in(record);
            std::stringstream text;
            text << in.rdbuf();
            opened = text.str();
        }
        return opened;
    }
    std::string oldPath;
    // The menu under the menu bar's third entry, read as the Action menu by
    // ActionMenuFollowsTheDocumentKind.
    QMenu* menuBarAction() const { return frame->menuBar()->actions().at(2)->menu(); }
    // Returns the row of the list item whose first column reads name, or -1.
    int RowNamed(const QString& name) const {
        for (int row = 0; row < panes->ListModel()->rowCount(); ++row)
            if (panes->ListModel()->index(row, 0).data().toString() == name) return row;
        return -1;
    }
    qvtest::TempDir config, runtime, dir;
    // ui records message boxes and hands back answers queued with QueueBoxAnswer.
    foundation::ScriptedUiServices ui;
    // uiInstalled is declared after ui, so ui is constructed before its address is installed.
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
    FramePanes* panes = nullptr;
};

TEST_F(Navigation, HistoryButtonsAndAddressFollowEveryMove) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    struct Row {
        const char* step;   // "show PATH", or a command
        uint32_t command;
        QString shown;
        bool back, forward, up;
    };
    // Going up adds a history entry, so after Forward to /Beta/Inner the Up to /Beta leaves
    // nothing forward. At / the Up button is disabled.
    const Row rows[] = {
        {"show /Beta", 0, QStringLiteral("/Beta"), true, false, true},
        {"show /Beta/Inner", 0, QStringLiteral("/Beta/Inner"), true, false, true},
        {"show /alpha", 0, QStringLiteral("/alpha"), true, false, true},
        {"back", kCmdBack, QStringLiteral("/Beta/Inner"), true, true, true},
        {"back", kCmdBack, QStringLiteral("/Beta"), true, true, true},
        {"forward", kCmdForward, QStringLiteral("/Beta/Inner"), true, true, true},
        {"up", kCmdUp, QStringLiteral("/Beta"), true, false, true},
        {"up", kCmdUp, QStringLiteral("/"), true, false, false},
        {"entry 2 of the history", kCmdFirstHistory + 2, QStringLiteral("/Beta/Inner"), false, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        // row.step + 5 skips the "show " prefix, leaving the path.
        if (row.command == 0) Show(QString::fromLatin1(row.step + 5));
        else ASSERT_TRUE(frame->ExecuteCommand(row.command));
        QApplication::processEvents();
        EXPECT_EQ(Shown(), row.shown);
        // The buttons are right at once: no menu had to open for them.
        EXPECT_EQ(Button(kCmdBack)->isEnabled(), row.back);
        EXPECT_EQ(Button(kCmdForward)->isEnabled(), row.forward);
        EXPECT_EQ(Button(kCmdUp)->isEnabled(), row.up);
        // The address box starts with the image name and the path, followed by a fixed run of
        // spaces and dashes.
        EXPECT_TRUE(frame->ToolBars()->AddressBox()->text().startsWith(QStringLiteral("nav.iso") + row.shown +
                                                                          QStringLiteral("      ----     ")));
    }
    // The totals: 4 files, 2 + 7 + 16 + 8 bytes, as find(1) counts the source.
    const qvtest::CommandResult found =
        qvtest::Run("find " + qvtest::ShellQuote(dir / "src") + " -type f -printf '%s\\n' | awk '{s+=$1; n++} END {print s, n}'");
    // find(1) checks the fixture's sizes independently of the program.
    EXPECT_EQ(found.output, "33 4\n");
    EXPECT_TRUE(frame->ToolBars()->AddressBox()->text().endsWith(
        QStringLiteral("Unpacked size 0.1 KB (33 bytes), total 4 files")))
        << frame->ToolBars()->AddressBox()->text().toStdString();

    // The window is saved as an image only when QV_SCREENSHOT_DIR is set.
    if (const char* shots = std::getenv("QV_SCREENSHOT_DIR"))
        frame->grab().save(QString::fromUtf8(shots) + "/window_data.png");

    // The Back drop-down lists the older folders, names shown as they are.
    Show(QStringLiteral("/T&J"));
    QMenu menu;
    // true fills the Back list; its first entry is /Beta/Inner, the folder shown just before /T&J.
    panes->Navigation()->FillHistoryMenu(&menu, true);
    QStringList texts;
    for (QAction* action : menu.actions()) texts << action->text();
    EXPECT_EQ(texts.front(), QStringLiteral("/Beta/Inner"));
    menu.actions().front()->trigger();
    EXPECT_EQ(Shown(), QStringLiteral("/Beta/Inner"));
    // Refilling the same menu with the Forward list replaces the Back entries, as the new first
    // entry shows.
    panes->Navigation()->FillHistoryMenu(&menu, false);
    ASSERT_FALSE(menu.actions().isEmpty());
    // The & in T&J is doubled so Qt shows it literally instead of taking it as a shortcut marker.
    EXPECT_EQ(menu.actions().front()->text(), QStringLiteral("/T&&J"));

    // A path typed into the address box; a path that is not there changes nothing.
    QLineEdit* box = frame->ToolBars()->AddressBox();
    box->setText(QStringLiteral("/Beta/Inner/Deep"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(Shown(), QStringLiteral("/Beta/Inner/Deep"));
    // An unknown path leaves the folder as it was, shows a message box and restores the box's text
    // to the current path.
    box->setText(QStringLiteral("/nowhere"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(Shown(), QStringLiteral("/Beta/Inner/Deep"));
    // Message boxes are recorded by the scripted services in ui instead of being shown.
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_NE(ui.Boxes().back().request.text.find(u"The folder does not exist."), std::u16string::npos);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("nav.iso/Beta/Inner/Deep")));

    // Another document starts with no history.
    ASSERT_TRUE(OpenFileCommand(platform::Utf8ToUtf16(dir / "nav.iso")));
    QApplication::processEvents();
    // A count of 1 means only the folder the new document opened at; Back is off for the same
    // reason.
    EXPECT_EQ(panes->Navigation()->History().Count(), 1);
    EXPECT_FALSE(Button(kCmdBack)->isEnabled());
}

TEST_F(Navigation, KeysMoveBetweenFolders) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    QTreeView* list = panes->DetailsView();
    list->setFocus();
    struct Row {
        const char* what;
        QString select;   // row to make current first, if any
        int key;
        Qt::KeyboardModifiers modifiers;
        QString shown;
    };
    // Backspace adds /Beta as a new entry after /Beta/Inner. That is why Alt+Left then returns to
    // /Beta/Inner and Alt+Right comes back to /Beta.
    const Row rows[] = {
        {"Enter opens a folder row", QStringLiteral("Beta"), Qt::Key_Return, Qt::NoModifier, QStringLiteral("/Beta")},
        {"Enter again, one level down", QStringLiteral("Inner"), Qt::Key_Enter, Qt::KeypadModifier,
         QStringLiteral("/Beta/Inner")},
        {"Backspace goes up", {}, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("/Beta")},
        {"Alt+Left goes back", {}, Qt::Key_Left, Qt::AltModifier, QStringLiteral("/Beta/Inner")},
        {"Alt+Right goes forward", {}, Qt::Key_Right, Qt::AltModifier, QStringLiteral("/Beta")},
        {"Alt+Up goes up", {}, Qt::Key_Up, Qt::AltModifier, QStringLiteral("/")},
        {"Alt+Up at the root stays", {}, Qt::Key_Up, Qt::AltModifier, QStringLiteral("/")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (!row.select.isEmpty()) {
            const int at = RowNamed(row.select);
            ASSERT_GE(at, 0);
            // Enter acts on the row made current here.
            list->setCurrentIndex(panes->ListModel()->index(at, 0));
        }
        // Keys go to the list view. Qt::Key_Enter with KeypadModifier is how the keypad's Enter
        // arrives, separately from Return.
        QTest::keyClick(list, static_cast<Qt::Key>(row.key), row.modifiers);
        QApplication::processEvents();
        EXPECT_EQ(Shown(), row.shown);
    }
}

TEST_F(Navigation, DeletedFoldersLeaveNoStaleView) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    image::ImageContext* doc = image::g_CurrentDocument;
    Show(QStringLiteral("/Beta/Inner/Deep"));
    Show(QStringLiteral("/alpha"));
    // Deep leaves while another folder is shown: Back to it says so and
    // forgets it, and stays where it was.
    image::ImageFolder* inner = panes->TreeModel()->FolderOf(panes->TreeModel()->FindByPath(QStringLiteral("/Beta/Inner")));
    image::ImageItem* deep = image::FindChildByName(inner, u"Deep");
    ASSERT_NE(deep, nullptr);
    // /alpha is shown, so Deep is only in the history. The removal is announced while deep still
    // exists, then its folder is deleted.
    image::NotifyItemAddedOrRemoved(doc, inner, deep, false);
    image::DeleteFolder(doc, deep->ownFolder);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdBack));
    EXPECT_EQ(Shown(), QStringLiteral("/alpha"));
    EXPECT_EQ(panes->Navigation()->History().Find(u"/Beta/Inner/Deep"), -1);
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_NE(ui.Boxes().back().request.text.find(u"The folder does not exist."), std::u16string::npos);

    // The shown folder's parent leaves: its own parent is shown first.
    Show(QStringLiteral("/Beta/Inner"));
    image::ImageFolder* beta = panes->TreeModel()->FolderOf(panes->TreeModel()->FindByPath(QStringLiteral("/Beta")));
    image::NotifyItemAddedOrRemoved(doc, doc->rootFolder, beta->ownItem, false);
    image::DeleteFolder(doc, beta);
    // Lets any queued view update run before the checks.
    QApplication::processEvents();
    EXPECT_EQ(Shown(), QStringLiteral("/"));
    EXPECT_EQ(panes->ListModel()->Folder(), doc->rootFolder);
    EXPECT_EQ(image::g_CurrentFolder, doc->rootFolder);
    EXPECT_EQ(RowNamed(QStringLiteral("Beta")), -1);
    // repaint() paints at once, so a row still referring to the deleted folder's items would be
    // drawn inside the test.
    panes->DetailsView()->viewport()->repaint();
}

// The totals in the address box follow a delete from the list, and a
// folder deleted from the tree, without the folder being shown again.
TEST_F(Navigation, AddressTotalsFollowDeletes) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    Show(QStringLiteral("/"));
    QLineEdit* box = frame->ToolBars()->AddressBox();
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("(33 bytes), total 4 files"))) << box->text().toStdString();
    const int row = RowNamed(QStringLiteral("b.txt"));
    ASSERT_GE(row, 0);
    panes->DetailsView()->setFocus();
    // ClearAndSelect with Rows makes b.txt the whole selection the delete acts on.
    panes->DetailsView()->selectionModel()->select(panes->ListModel()->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The delete asks for confirmation, so the Yes answer is queued before the command runs.
    ui.QueueBoxAnswer(foundation::kIdYes);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdDeleteItems));
    QApplication::processEvents();
    // 33 bytes minus the 2 of b.txt leave 31 bytes over 3 files.
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("(31 bytes), total 3 files"))) << box->text().toStdString();
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("nav.iso/"))) << box->text().toStdString();

    panes->TreeView()->setFocus();
    // Deleting /Beta from the tree removes note.txt (7 bytes) and tool.exe (8): 31 - 15 = 16
    // bytes, leaving run.desktop alone.
    panes->TreeView()->setCurrentIndex(panes->TreeModel()->FindByPath(QStringLiteral("/Beta")));
    QApplication::processEvents();
    ui.QueueBoxAnswer(foundation::kIdYes);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdDeleteItems));
    QApplication::processEvents();
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("(16 bytes), total 1 files"))) << box->text().toStdString();
}

TEST_F(Navigation, RightClickMenusListTheTableCommands) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    struct Row {
        ContextKind kind;
        std::vector<uint32_t> ids;   // top level, 0 a separator, submenus left out
    };
    const Row rows[] = {
        {ContextKind::FileRow,
         {kCmdViewItem, kCmdViewItemWith, kCmdViewItemDefault, kCmdExtractItems, kCmdItemInformation, 0, kCmdCopyItems,
          kCmdCutItems, kCmdPasteIntoFolder, 0, kCmdDeleteItems, kCmdRenameItem, 0, kCmdSelectAll, kCmdInvert}},
        {ContextKind::FolderRow,
         {kCmdViewItem, kCmdExtractItems, kCmdItemInformation, 0, kCmdCopyItems, kCmdCutItems, kCmdPasteIntoFolder, 0,
          kCmdDeleteItems, kCmdRenameItem, 0, kCmdSelectAll, kCmdInvert}},
        {ContextKind::ListSpace,
         {0, kCmdExtractItems, 0, kCmdCopyItems, kCmdCutItems, kCmdPasteItems, 0, kCmdAddFiles, kCmdNewFolder, 0,
          kCmdSelectAll, kCmdInvert}},
        {ContextKind::TreeNode,
         {kCmdOpenNode, 0, kCmdCopyItems, kCmdPasteItems, 0, kCmdDeleteItems, kCmdExtractItems, kCmdRenameItem, 0,
          kCmdItemInformation}},
        // Copy of tracks (nothing to hand over) and Audio Properties (a no-op) are not offered.
        {ContextKind::TrackRows,
         {kCmdViewTrack, kCmdExtractTracks, 0, kCmdTrackPaste, 0, kCmdDeleteTracks, 0, kCmdTrackSelectAll,
          kCmdInvertTracks}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.kind));
        QMenu menu;
        // The last two arguments are the view mode and the sort column checked in the submenus.
        // The call below passes 1 and 2 and expects Small Icons and sort by Type.
        BuildContextMenu(frame.get(), &menu, row.kind, 3, 0);
        std::vector<uint32_t> ids;
        for (QAction* action : menu.actions()) {
            if (action->menu()) continue;
            const uint32_t id = action->isSeparator() ? 0 : window::CommandIdOf(action);
            ids.push_back(id);
            // Enabled exactly as the frame's command table says.
            if (id != 0 && id != kCmdOpenNode) {
                EXPECT_EQ(action->isEnabled(), frame->IsCommandEnabled(id)) << id;
            }
        }
        EXPECT_EQ(ids, row.ids);
        if (row.kind != ContextKind::ListSpace) {
            // Except on empty space, the menu's default action is its first entry.
            EXPECT_EQ(menu.defaultAction(), menu.actions().front());
        }
    }
    if (const char* shots = std::getenv("QV_SCREENSHOT_DIR")) {
        for (ContextKind kind : {ContextKind::FileRow, ContextKind::ListSpace, ContextKind::TreeNode}) {
            QMenu shown;
            BuildContextMenu(frame.get(), &shown, kind, 3, 0);
            // popup shows the menu without blocking, so it can be grabbed and then closed.
            shown.popup(frame->mapToGlobal(QPoint(300, 200)));
            QApplication::processEvents();
            shown.grab().save(QString::fromUtf8(shots) + "/menu_" + QString::number(static_cast<int>(kind)) + ".png");
            shown.close();
        }
    }
    // On empty space: the mode and the sort column are checked in their submenus.
    QMenu space;
    BuildContextMenu(frame.get(), &space, ContextKind::ListSpace, 1, 2);
    std::vector<uint32_t> checked;
    for (QAction* top : space.actions())
        if (QMenu* sub = top->menu())
            for (QAction* action : sub->actions())
                if (action->isChecked()) checked.push_back(window::CommandIdOf(action));
    EXPECT_EQ(checked, (std::vector<uint32_t>{kCmdSmallIcon, kCmdSortType}));
    // A checked entry runs its command like the menu bar's.
    for (QAction* top : space.actions())
        if (QMenu* sub = top->menu())
            for (QAction* action : sub->actions())
                if (window::CommandIdOf(action) == kCmdList) action->trigger();
    // Triggering List from the submenu switches the panes to mode 2.
    EXPECT_EQ(panes->ViewMode(), 2);
}

TEST_F(Navigation, ActionMenuFollowsTheDocumentKind) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    // Collects the ids of the Action menu's visible entries, leaving out separators. Hiding
    // entries is how a document kind drops commands from this menu.
    auto visibleIds = [this] {
        std::vector<uint32_t> ids;
        QMenu* action = menuBarAction();
        for (QAction* item : action->actions())
            if (item->isVisible() && !item->isSeparator()) ids.push_back(window::CommandIdOf(item));
        return ids;
    };
    const std::vector<uint32_t> data = visibleIds();
    EXPECT_NE(std::find(data.begin(), data.end(), kCmdAddFiles), data.end());
    EXPECT_EQ(std::find(data.begin(), data.end(), kCmdAddMusicFiles), data.end());
    // An audio project: the music entries, no file editing; then data again.
    CloseDocument();
    // The audio project is made, then handed to the frame with ShowDocument before the menu is
    // read.
    ASSERT_GT(NewAudioCdDocument({}), 0);
    frame->ShowDocument(image::g_CurrentDocument);
    QApplication::processEvents();
    const std::vector<uint32_t> audio = visibleIds();
    EXPECT_NE(std::find(audio.begin(), audio.end(), kCmdAddMusicFiles), audio.end());
    EXPECT_EQ(std::find(audio.begin(), audio.end(), kCmdAddFiles), audio.end());
    CloseDocument();
    ASSERT_TRUE(OpenFileCommand(platform::Utf8ToUtf16(dir / "nav.iso")));
    QApplication::processEvents();
    // Reopening the ISO gives back exactly the data document's list.
    EXPECT_EQ(visibleIds(), data);
}

TEST(ItemOpening, WarningRulesAndTheWrittenFile) {
    using foundation::LaunchMode;
    const struct {
        std::u16string name;
        LaunchMode mode;
        int files, folders;
        bool asks;
    } rows[] = {
        {u"setup.exe", LaunchMode::Open, 1, 0, false},   // the only file: nothing else to extract
        {u"setup.EXE", LaunchMode::Open, 2, 0, true},
        {u"setup.exe", LaunchMode::Open, 1, 1, true},
        {u"run.desktop", LaunchMode::Open, 2, 0, true},
        {u"setup.exe", LaunchMode::OpenWith, 5, 5, false},
        {u"notes.txt", LaunchMode::Open, 5, 5, false},
        {u"exe", LaunchMode::Open, 5, 5, false},
    };
    // The rows show that the question is asked for .exe in any case and for .desktop, only with
    // Open, and only when the document holds more than the file itself. A bare "exe" has no
    // extension.
    for (const auto& row : rows) {
        EXPECT_EQ(AsksBeforeOpening(row.name, row.mode, row.files, row.folders), row.asks)
            << platform::Utf16ToUtf8(row.name);
    }

    qvtest::TempDir folder;
    // SingleFileIn gives a path only for a folder holding one file: none for an empty folder, and
    // none once a symbolic link is added beside the file.
    EXPECT_FALSE(SingleFileIn(platform::Utf8ToUtf16(folder.path())));
    qvtest::WriteFileText(folder / "one", "1");
    EXPECT_EQ(SingleFileIn(platform::Utf8ToUtf16(folder.path())), platform::Utf8ToUtf16(folder / "one"));
    symlink("/etc/passwd", (folder / "link").c_str());
    EXPECT_FALSE(SingleFileIn(platform::Utf8ToUtf16(folder.path())));
}

TEST_F(Navigation, DoubleClickedFileGoesToTheDesktopApplication) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    // The scripts on PATH make xdg-open write the record, so the test can see which path was
    // handed over and what it held.
    const std::string record = InstallDesktopStandIns();
    Show(QStringLiteral("/Beta/Inner"));
    const int row = RowNamed(QStringLiteral("note.txt"));
    ASSERT_GE(row, 0);
    QTreeView* list = panes->DetailsView();
    const QModelIndex at = panes->ListModel()->index(row, 0);
    list->setCurrentIndex(at);
    const QPoint centre = list->visualRect(at).center();
    // A double click is a click and a second press, as the mouse gives it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    // The record appears only after xdg-open has run, so it is polled.
    const std::string opened = WaitForRecord(record);
    // Any message box raised during the open counts as a failure.
    for (const auto& box : ui.Boxes()) ADD_FAILURE() << platform::Utf16ToUtf8(box.request.text);
    ASSERT_FALSE(opened.empty()) << "xdg-open was not started";
    const std::string path = opened.substr(0, opened.find('\n'));
    EXPECT_EQ(opened.substr(opened.find('\n') + 1), "a note\n");
    // In a folder of its own inside the private work folder.
    EXPECT_NE(path.find("/open-"), std::string::npos) << path;
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "note.txt");
    // The file and its folder: nobody else may read them.
    struct stat info {};
    ASSERT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

// A rename starts from a slow second click on the selected row only: the
// click before a double-click starts none, even when the item opened asks a
// question in a dialog that stays up longer than the double-click time; the
// keys typed afterwards do not rename the item.
TEST_F(Navigation, OpeningAnItemThroughADialogLeavesNoRenameEditor) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    Show(QStringLiteral("/Beta"));
    QTreeView* list = panes->DetailsView();
    // The rename editor is the first visible line edit inside the list view.
    const auto nameEditor = [list] {
        for (QLineEdit* edit : list->findChildren<QLineEdit*>())
            if (edit->isVisible()) return edit;
        return static_cast<QLineEdit*>(nullptr);
    };
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void and
    // this lambda returns a point.
    const auto centreOf = [&](const QString& name) {
        const int row = RowNamed(name);
        EXPECT_GE(row, 0) << name.toStdString();
        return list->visualRect(panes->ListModel()->index(row, 0)).center();
    };
    list->setFocus();
    QApplication::setActiveWindow(frame.get());

    // The run-program question for tool.exe (the document holds folders):
    // answered by the user only after twice the double-click time.
    bool asked = false;
    QTimer watch;
    watch.setInterval(10);
    // The timer keeps firing inside the modal question's nested event loop. The first modal widget
    // seen is answered once, after twice the double-click interval.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || asked) return;
        asked = true;
        // modal is the single shot's context object, so the reject is dropped if the dialog is
        // destroyed first.
        QTimer::singleShot(2 * QApplication::doubleClickInterval(), modal, [modal] {
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        });
    });
    watch.start();
    const QPoint tool = centreOf(QStringLiteral("tool.exe"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, tool);
    // One selected item confirms the click landed on the row.
    ASSERT_EQ(panes->SelectedItems().size(), 1u);
    // The row is selected now: a click and a double-click on it, as the mouse gives them.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, tool);
    // mouseDClick sends only the double-click. The open it starts asks the run-program question,
    // because the document holds more than tool.exe.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, tool);
    watch.stop();
    EXPECT_TRUE(asked) << "no question was asked on opening tool.exe";
    // The dialog stayed up past the double-click time: a rename timed from
    // the click would have opened its editor by now.
    SlowClickRename* renamer = list->findChild<SlowClickRename*>();
    ASSERT_NE(renamer, nullptr);
    // Waiting() is false, so no rename is pending from the click before the double-click.
    EXPECT_FALSE(renamer->Waiting());
    EXPECT_EQ(nameEditor(), nullptr);
    // Keys go to whatever has focus after the dialog, or to the list if nothing does. Escape ends
    // any editor that did open.
    QWidget* typing = QApplication::focusWidget() ? QApplication::focusWidget() : list;
    QTest::keyClicks(typing, QStringLiteral("zz"));
    QTest::keyClick(typing, Qt::Key_Escape);
    EXPECT_GE(RowNamed(QStringLiteral("tool.exe")), 0);
    EXPECT_LT(RowNamed(QStringLiteral("zz")), 0);

    // A slow second click on the selected row: its name's editor, once the
    // double-click time is over.
    QApplication::setActiveWindow(frame.get());
    list->setFocus();
    // Waits for focus to be back on the list before the slow click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
    ASSERT_EQ(panes->SelectedItems().size(), 1u);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, tool);
    EXPECT_TRUE(renamer->Waiting());
    EXPECT_EQ(nameEditor(), nullptr);   // not before the double-click time
    ASSERT_TRUE(QTest::qWaitFor([&] { return nameEditor() != nullptr; }));
    QTest::keyClick(nameEditor(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nameEditor() == nullptr; }));
    // A click on a row not selected before only selects it.
    const QPoint other = centreOf(QStringLiteral("Inner"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, other);
    EXPECT_FALSE(renamer->Waiting());
    EXPECT_EQ(nameEditor(), nullptr);
}

TEST_F(Navigation, ViewCommandsSetModesSortingAndTheTree) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    // A command counts as checked when its group's handler has a checked callback that returns
    // true for it.
    auto checked = [this](uint32_t id) {
        const CommandHandler* handler = HandlerOfGroup(GroupOfCommand(id));
        return handler && handler->checked && handler->checked(id);
    };
    struct Row {
        uint32_t command;
        int mode, sortColumn;
        bool ascending;
    };
    // Modes 0 to 3 are Large Icons, Small Icons, List and Details; sort columns are Name 0, Size 1
    // and Date 3. Size chosen twice flips to descending, a new column starts ascending, and a mode
    // change keeps the sort.
    const Row rows[] = {
        {kCmdLargeIcon, 0, 0, true}, {kCmdDetail, 3, 0, true},    {kCmdSortSize, 3, 1, true}, {kCmdSortSize, 3, 1, false},
        {kCmdSortDate, 3, 3, true},  {kCmdSmallIcon, 1, 3, true}, {kCmdSortName, 1, 0, true}, {kCmdList, 2, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        ASSERT_TRUE(frame->ExecuteCommand(row.command));
        EXPECT_EQ(panes->ViewMode(), row.mode);
        EXPECT_EQ(panes->ListModel()->SortColumn(), row.sortColumn);
        EXPECT_EQ(panes->ListModel()->SortAscending(), row.ascending);
        // Exactly one mode and one sort entry must be checked, each found by its offset from the
        // first id of its range.
        for (uint32_t id = kCmdFirstMode; id <= kCmdLastMode; ++id)
            EXPECT_EQ(checked(id), static_cast<int>(id - kCmdFirstMode) == row.mode);
        for (uint32_t id = kCmdSortName; id <= kCmdSortDate; ++id)
            EXPECT_EQ(checked(id), static_cast<int>(id - kCmdSortName) == row.sortColumn);
    }
    // The view bar's mode drop-down can be used.
    EXPECT_TRUE(frame->IsCommandEnabled(kCmdViewMenu));
    // The tree dragged shut is a hidden tree; the toggle shows it again.
    EXPECT_TRUE(checked(kCmdTree));
    QSplitter* browse = panes->BrowseSplitter();
    // A width of 0 for the tree pane is a tree dragged shut.
    browse->setSizes({0, browse->width()});
    // setSizes does not emit splitterMoved, so the signal is sent by hand as a drag would send it.
    emit browse->splitterMoved(0, 1);
    QApplication::processEvents();
    EXPECT_FALSE(checked(kCmdTree));
    ASSERT_TRUE(frame->ExecuteCommand(kCmdTree));
    EXPECT_TRUE(checked(kCmdTree));
    EXPECT_GT(browse->sizes().front(), 0);
}

TEST_F(Navigation, EditsRedrawOnceAndDatesFollow) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    // Nested begin and end pairs: drawing comes back with the last end only.
    image::BeginViewUpdate();
    image::BeginViewUpdate();
    image::EndViewUpdate();
    EXPECT_FALSE(panes->TreeView()->updatesEnabled());
    image::EndViewUpdate();
    EXPECT_TRUE(panes->TreeView()->updatesEnabled());
    EXPECT_TRUE(panes->DetailsView()->updatesEnabled());
    image::EndViewUpdate();   // one end too many changes nothing
    EXPECT_TRUE(panes->DetailsView()->updatesEnabled());

    // A date set in place shows at once in its row.
    const int row = RowNamed(QStringLiteral("b.txt"));
    ASSERT_GE(row, 0);
    image::ImageItem* item = panes->ListModel()->ItemAt(row);
    const QString before = panes->ListModel()->index(row, 3).data().toString();
    item->time = 915278400;   // 1999-01-02 12:00 UTC
    image::RefreshListItemDate(image::g_CurrentDocument, image::g_CurrentFolder, item);
    // The row is found by name again rather than reusing row.
    const QString after = panes->ListModel()->index(RowNamed(QStringLiteral("b.txt")), 3).data().toString();
    EXPECT_NE(after, before);
    // Noon UTC keeps the same calendar day for any offset within twelve hours of UTC.
    EXPECT_TRUE(after.startsWith(QStringLiteral("1999-01-02"))) << after.toStdString();
}

TEST_F(Navigation, AddedItemsShowOncePerEditAndFromWorkers) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    image::ImageContext* doc = image::g_CurrentDocument;
    image::ImageFolder* root = doc->rootFolder;
    const int before = panes->ListModel()->rowCount();
    // Each added item is 3 bytes, linked at the head of the root folder and announced to the views
    // as an addition.
    auto add = [&](const char16_t* name) {
        image::ImageItem* item = image::NewItem();
        item->name = name;
        item->size = 3;
        image::LinkItemAtHead(root, item);
        image::NotifyItemAddedOrRemoved(doc, root, item, true);
    };
    QSignalSpy resets(panes->ListModel(), &QAbstractItemModel::modelReset);
    image::BeginViewUpdate();
    for (const char16_t* name : {u"n1.txt", u"n2.txt", u"n3.txt"}) add(name);
    EXPECT_EQ(panes->ListModel()->rowCount(), before);   // nothing made while the edit runs
    image::EndViewUpdate();
    EXPECT_EQ(panes->ListModel()->rowCount(), before + 3);
    // One reset for three additions: the edit is shown in a single rebuild.
    EXPECT_EQ(resets.count(), 1);
    EXPECT_GE(RowNamed(QStringLiteral("n2.txt")), 0);

    // A worker's add reaches the views on their own thread.
    QThread* worker = QThread::create([&] { add(u"w.txt"); });
    worker->start();
    while (!worker->isFinished()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker->wait();
    // wait() joins the finished thread before it is deleted.
    delete worker;
    EXPECT_GE(RowNamed(QStringLiteral("w.txt")), 0);
}

TEST_F(Navigation, RightClickOnATreeNodeActsOnThatNode) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    QTreeView* tree = panes->TreeView();
    const QModelIndex beta = panes->TreeModel()->FindByPath(QStringLiteral("/Beta"));
    ASSERT_TRUE(beta.isValid());
    EXPECT_FALSE(tree->isExpanded(beta));
    QStringList shown;
    // The menu is modal: its "Open" is chosen once it is up.
    QTimer::singleShot(200, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions()) {
            shown << action->text();
            if (window::CommandIdOf(action) == kCmdOpenNode) action->trigger();
        }
        // The menu is closed whether or not Open was found, so the blocking call returns.
        menu->close();
    });
    panes->ShowContextMenu(tree, tree->viewport()->mapToGlobal(tree->visualRect(beta).center()));
    // "&Open" is the entry's text including its shortcut marker.
    EXPECT_EQ(shown.value(0), QStringLiteral("&Open"));
    EXPECT_EQ(Shown(), QStringLiteral("/Beta"));
    EXPECT_TRUE(tree->isExpanded(beta));
}

TEST_F(Navigation, AProgramIsOpenedAfterTheWarningWithEverythingBesideIt) {
    if (!OpenFixture()) FAIL() << "xorriso could not make the fixture";
    const std::string record = InstallDesktopStandIns();
    Show(QStringLiteral("/Beta"));
    const int row = RowNamed(QStringLiteral("tool.exe"));
    ASSERT_GE(row, 0);
    panes->DetailsView()->setCurrentIndex(panes->ListModel()->index(row, 0));
    QString asked;
    // The warning's own choice (extract everything first) is taken.
    QTimer::singleShot(200, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            asked = dialog->windowTitle();
            dialog->accept();
        }
    });
    panes->OpenSelection();
    const std::string opened = WaitForRecord(record);
    ASSERT_FALSE(opened.empty()) << "nothing was opened";
    EXPECT_FALSE(asked.isEmpty());
    const std::string path = opened.substr(0, opened.find('\n'));
    EXPECT_EQ(opened.substr(opened.find('\n') + 1), "MZ tool\n");
    // The whole document went out: the program's folder holds its neighbours.
    ASSERT_GE(path.size(), std::string("/Beta/tool.exe").size());
    // "/Beta/tool.exe" is 14 characters; what comes before it is the folder the whole document was
    // extracted to.
    EXPECT_EQ(path.substr(path.size() - 14), "/Beta/tool.exe");
    const std::string top = path.substr(0, path.size() - 14);
    EXPECT_EQ(qvtest::Run("test -f " + qvtest::ShellQuote(top + "/Beta/Inner/note.txt")).exitCode, 0) << top;
    EXPECT_EQ(qvtest::Run("test -f " + qvtest::ShellQuote(top + "/b.txt")).exitCode, 0) << top;
}

TEST(TypeIcons, EveryNameGetsAnIcon) {
    // A QApplication must exist before icons are made.
    qvtest::EnsureApplication();
    // The names include control characters, a leading dot and the empty name, and every one must
    // still get a non-null icon.
    for (const char* name : {"a.txt", "song.mp3", "film.mkv", "disc.iso", "pack.zip", "noextension", "\x01odd\n.",
                             ".hidden", ""})
        EXPECT_FALSE(TypeIconForName(QString::fromUtf8(name)).isNull()) << name;
}

}  // namespace
