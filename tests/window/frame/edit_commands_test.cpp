// The Action menu's editing commands on a real frame: the enable rules by
// document and selection; an ISO made by genisoimage edited (two new folders,
// refused and accepted renames, a delete from the list, the shown folder
// deleted from the tree, a new label) and saved, then read by isoinfo,
// checked by isovfy and its label read by xorriso; a zip made by zip edited
// and saved passes `7z t` and lists the edit; a FAT image made by mkfs.fat
// edited with the same commands and Copy/Paste, saved with File / Save,
// passes `fsck.fat -n` and `mdir` lists the edits. The Enter that ends a
// rename only renames; a folder renamed in one view is renamed in the other
// and in the address box.

#include "window/frame/edit_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>
#include <QComboBox>
#include <QTimer>
#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTest>
#include <QLineEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/document_edits.h"
#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "app/rename_services.h"
#include "app/save_engine.h"
#include "app/startup_state.h"
#include "image/build/add_disk_files.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "foundation/registry.h"
#include "foundation/settings.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"
#include "tests/support/window/extract_answer.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/extract_dialog.h"
#include "window/frame/clipboard_commands.h"
#include "window/frame/main_frame.h"
#include "window/frame/main_toolbars.h"
#include "window/models/command_ids.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_list_model.h"
#include "window/panes/pane_layout.h"

namespace window {
namespace {

using qvtest::AnswerExtractDialog;
using qvtest::RunOk;
using qvtest::ShellQuote;

// Fixture for every test here: SetUp gives each test its own program folders, a fresh source tree
// under dir and a shown 900 by 600 main frame, and TearDown closes the document before the frame
// goes away; the helpers select, focus and look up items through the panes the frame owns.
class EditCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application has to exist before any widget is made, so it comes ahead of the frame
        // built below.
        qvtest::EnsureApplication();
        qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
        app::g_ExitAfterStartup = 0;
        app::InstallReaders();
        RunOk("cd " + ShellQuote(dir.path()) + " && mkdir -p src/sub && seq 1 3000 > src/a.txt && seq 5 900 > src/b.txt" +
              " && echo c > src/sub/c.txt && touch -d 2020-01-01T00:00:00Z src/* src/sub/*");
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        frame->resize(900, 600);
        frame->show();
        // The panes are looked up only among the frame's direct children, and a null result ends
        // SetUp with a fatal failure.
        panes = frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(panes, nullptr);
    }
    void TearDown() override {
        // The document is closed while the frame that shows it still exists; only then is the
        // frame destroyed and the language state and config variable reset.
        app::CloseDocument();
        frame.reset();
        foundation::ResetLanguageStateForTests();
        unsetenv("QV_CONFIG_DIR");
    }

    // Any open document is closed first, so each call starts from one document; on failure the
    // text of the last message box the scripted UI recorded is printed, and queued events run
    // before the caller looks at the views.
    void Open(const std::string& path) {
        app::CloseDocument();
        ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(path)))
            << (ui.Boxes().empty() ? std::string() : platform::Utf16ToUtf8(ui.Boxes().back().request.text));
        ASSERT_NE(image::g_CurrentDocument, nullptr);
        QCoreApplication::processEvents();
    }
    // With no folder given, the name is looked up in the current document's root at call time; the
    // tests read a null result as the item being absent.
    image::ImageItem* Child(std::u16string_view name, image::ImageFolder* folder = nullptr) {
        return image::FindChildByName(folder ? folder : image::g_CurrentDocument->rootFolder, name);
    }
    // Selects these items of the shown folder in the list and gives it the focus.
    void SelectInList(const std::vector<image::ImageItem*>& items) {
        panes->DetailsView()->setFocus();
        // The old selection is cleared first, so an empty vector leaves nothing selected; an item
        // not shown as a row of the list fails the ASSERT, which ends only this helper, so callers
        // wrap it in ASSERT_NO_FATAL_FAILURE when they need to stop.
        QItemSelectionModel* selection = panes->DetailsView()->selectionModel();
        selection->clear();
        for (image::ImageItem* item : items) {
            const int row = panes->ListModel()->RowOf(item);
            ASSERT_GE(row, 0);
            selection->select(panes->ListModel()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    void FocusTreeOn(image::ImageFolder* folder) {
        // The focus goes to the tree before its current index is set, so the frame counts the tree
        // as the focused view.
        panes->TreeView()->setFocus();
        panes->TreeView()->setCurrentIndex(panes->TreeModel()->IndexOfFolder(folder));
    }
    void CloseEditors() {
        // New Folder leaves the name being edited; take it as it is.
        if (QWidget* editor = QApplication::focusWidget(); editor && editor != panes->DetailsView() &&
                                                          editor != panes->TreeView())
            QTest::keyClick(editor, Qt::Key_Escape);
    }

    // config, install and runtime become the private program folders; dir holds the sources,
    // images and every output the peer tools read.
    qvtest::TempDir config, install, runtime, dir;
    foundation::ScriptedUiServices ui;
    // Declared after ui, this is destroyed first, so the scripted services are removed before the
    // object they point to goes away.
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
    // Points into the frame, which owns it; null until SetUp finds it.
    FramePanes* panes = nullptr;
};

TEST_F(EditCommandsTest, EnableRulesFollowTheDocumentAndTheSelection) {
    RunOk("cd " + ShellQuote(dir / "src") + " && zip -qr ../in.zip .");
    ASSERT_NO_FATAL_FAILURE(Open(dir / "in.zip"));
    image::ImageItem* a = Child(u"a.txt");
    image::ImageItem* b = Child(u"b.txt");
    ASSERT_TRUE(a && b);
    // One case of the table: the list selection, the read-only flag and the expected state of six
    // commands; delete needs a selection, rename exactly one item, and read-only turns off every
    // edit while Extract stays on.
    struct Row {
        const char* name;
        std::vector<image::ImageItem*> selection;
        bool readOnly;
        bool add, newFolder, label, del, rename, extract;
    };
    const Row rows[] = {
        {"nothing selected", {}, false, true, true, true, false, false, true},
        {"one selected", {a}, false, true, true, true, true, true, true},
        {"two selected", {a, b}, false, true, true, true, true, false, true},
        {"read-only, one selected", {a}, true, false, false, false, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        image::g_CurrentDocument->readOnly = row.readOnly;
        SelectInList(row.selection);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdAddFiles), row.add);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdNewFolder), row.newFolder);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdChangeLabel), row.label);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdDeleteItems), row.del);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdRenameItem), row.rename);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdExtractItems), row.extract);
    }
    // Restored so the document is writable again before it is closed.
    image::g_CurrentDocument->readOnly = false;
    // An empty document has nothing to extract.
    app::CloseDocument();
    // A new empty document is reported as 1; with no items Extract is off while New Folder stays
    // on.
    ASSERT_EQ(app::NewDefaultDocument(), 1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->IsCommandEnabled(kCmdExtractItems));
    EXPECT_TRUE(frame->IsCommandEnabled(kCmdNewFolder));
}

TEST_F(EditCommandsTest, AnIsoEditedInTheWindowSavesAsThePeersRead) {
    // -J and -R add Joliet and Rock Ridge names, and -V sets the label that is replaced later.
    RunOk("genisoimage -quiet -J -R -V OLDLABEL -o " + ShellQuote(dir / "in.iso") + " " + ShellQuote(dir / "src"));
    ASSERT_NO_FATAL_FAILURE(Open(dir / "in.iso"));
    image::ImageFolder* root = image::g_CurrentDocument->rootFolder;

    SelectInList({});
    // Each New Folder leaves its name editor open, so CloseEditors runs before the next command;
    // the second folder is named New Folder(2) because New Folder is taken.
    ASSERT_TRUE(frame->ExecuteCommand(kCmdNewFolder));
    CloseEditors();
    ASSERT_TRUE(frame->ExecuteCommand(kCmdNewFolder));
    CloseEditors();
    ASSERT_NE(Child(u"New Folder"), nullptr);
    ASSERT_NE(Child(u"New Folder(2)"), nullptr);

    image::ImageItem* a = Child(u"a.txt");
    ASSERT_NE(a, nullptr);
    // One rename tried on a.txt: the new name, the expected result (0 done, -1 refused) and how
    // many message boxes it adds.
    struct Rename {
        std::u16string name;
        int result;
        size_t boxes;   // messages shown for it
    };
    // The rows run in order on the same item, so a is still a.txt until the last row; empty, dot,
    // dot-dot, a slash and a newline are each refused with a message, A.TXT is refused with none,
    // and B.txt is refused with a message because b.txt is already present.
    const Rename renames[] = {
        {u"", -1, 1},     {u".", -1, 1},     {u"..", -1, 1},    {u"a/b", -1, 1},
        {u"a\nb", -1, 1}, {u"A.TXT", -1, 0}, {u"B.txt", -1, 1}, {u"renamed.txt", 0, 0},
    };
    for (const Rename& row : renames) {
        const size_t before = ui.Boxes().size();
        EXPECT_EQ(app::RenameServices().RenameListItem(a, row.name), row.result) << platform::Utf16ToUtf8(row.name);
        EXPECT_EQ(ui.Boxes().size() - before, row.boxes) << platform::Utf16ToUtf8(row.name);
    }
    // renamed.txt adds no box, so the last box is the one from B.txt, and a find result of 0 means
    // its text begins with the name and the clash message.
    EXPECT_EQ(ui.Boxes().back().request.text.find(u"B.txt\r\n\r\nThe same name already exists."), 0u);
    EXPECT_EQ(a->name.view(), u"renamed.txt");

    // With QV_SHOT_DIR set, the Action menu with a selection is saved there to be looked at.
    SelectInList({Child(u"b.txt")});
    if (const char* shots = std::getenv("QV_SHOT_DIR")) {
        // The Action menu is found as the first object the first Extract action is attached to;
        // with none the pointer stays null and the ASSERT below stops the test.
        QMenu* action = frame->ActionsOf(kCmdExtractItems).front()->associatedObjects().isEmpty()
                            ? nullptr
                            : qobject_cast<QMenu*>(frame->ActionsOf(kCmdExtractItems).front()->associatedObjects().front());
        ASSERT_NE(action, nullptr);
        // The states are refreshed before the popup, so the grabbed picture shows them for the
        // current selection.
        frame->UpdateCommandStates();
        action->popup(frame->mapToGlobal(QPoint(40, 30)));
        QCoreApplication::processEvents();
        action->grab().save(QString::fromUtf8(shots) + "/action-menu.png");
        action->hide();
        SelectInList({Child(u"b.txt")});
    }
    // The list's Delete, answered Yes.
    ui.QueueBoxAnswer(foundation::kIdYes);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdDeleteItems));
    EXPECT_EQ(Child(u"b.txt"), nullptr);
    // The list still shows renamed.txt after the delete, so the remaining rows stay listed.
    EXPECT_EQ(panes->ListModel()->RowOf(Child(u"renamed.txt")) >= 0, true);

    // The shown folder deleted from the tree: the views move to its parent first.
    image::ImageFolder* sub = Child(u"sub")->ownFolder;
    // sub is shown in the list and is also current in the focused tree; a focused view of 1 is the
    // tree.
    frame->FillFileListWithFolder(sub);
    FocusTreeOn(sub);
    ASSERT_EQ(frame->GetFocusedView(), 1);
    ui.QueueBoxAnswer(foundation::kIdYes);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdDeleteItems));
    EXPECT_EQ(Child(u"sub"), nullptr);
    // With sub gone, both the current folder and the list are back on the root.
    EXPECT_EQ(image::g_CurrentFolder, root);
    EXPECT_EQ(panes->ListModel()->Folder(), root);

    // Setting a new label reports true; setting the same label again reports false, as nothing
    // changes.
    EXPECT_TRUE(app::RenameServices().SetVolumeLabel(u"NEWLABEL"));
    EXPECT_FALSE(app::RenameServices().SetVolumeLabel(u"NEWLABEL"));
    EXPECT_NE(image::g_CurrentDocument->modified, 0);

    const std::string out = dir / "out.iso";
    // A save to the new path reports 0 on success.
    ASSERT_EQ(app::SaveDocument(platform::Utf8ToUtf16(out), -1), 0);
    // isoinfo -f lists each full path on its own line using the Joliet names; /sub does not
    // appear, and so neither does /sub/c.txt, and /a.txt is gone because it was renamed.
    const std::string listing = RunOk("isoinfo -J -f -i " + ShellQuote(out));
    for (const char* present : {"/New Folder\n", "/New Folder(2)\n", "/renamed.txt\n"})
        EXPECT_NE(listing.find(present), std::string::npos) << present << listing;
    for (const char* absent : {"/b.txt", "/sub", "/a.txt"})
        EXPECT_EQ(listing.find(absent), std::string::npos) << absent << listing;
    // isovfy's output is read with stderr joined in.
    const std::string verify = RunOk("isovfy " + ShellQuote(out) + " 2>&1");
    EXPECT_NE(verify.find("No errors found"), std::string::npos) << verify;
    // xorriso -pvd_info prints the primary volume descriptor, whose volume id has to be the new
    // label.
    EXPECT_NE(RunOk("xorriso -indev " + ShellQuote(out) + " -pvd_info 2>&1").find("Volume Id    : NEWLABEL"),
              std::string::npos);
    // renamed.txt is extracted and ends with cmp, whose exit status is nonzero if its bytes differ
    // from src/a.txt.
    RunOk("isoinfo -J -i " + ShellQuote(out) + " -x /renamed.txt > " + ShellQuote(dir / "r.txt") + " && cmp " +
          ShellQuote(dir / "r.txt") + " " + ShellQuote(dir / "src/a.txt"));
}

TEST_F(EditCommandsTest, AZipEditedInTheWindowPassesItsPeer) {
    RunOk("cd " + ShellQuote(dir / "src") + " && zip -qr ../in.zip .");
    ASSERT_NO_FATAL_FAILURE(Open(dir / "in.zip"));
    SelectInList({});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdNewFolder));
    CloseEditors();
    ASSERT_EQ(app::RenameServices().RenameListItem(Child(u"a.txt"), u"first.txt"), 0);
    SelectInList({Child(u"b.txt")});
    ui.QueueBoxAnswer(foundation::kIdYes);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdDeleteItems));
    const std::string out = dir / "out.zip";
    ASSERT_EQ(app::SaveDocument(platform::Utf8ToUtf16(out), -1), 0);
    // 7z t tests every entry of the archive.
    RunOk("7z t " + ShellQuote(out));
    // -slt prints one Path = line for each entry, so sub/c.txt shows that the untouched folder
    // kept its file.
    const std::string listing = RunOk("7z l -slt " + ShellQuote(out));
    for (const char* present : {"Path = first.txt", "Path = New Folder", "Path = sub/c.txt"})
        EXPECT_NE(listing.find(present), std::string::npos) << present;
    // b.txt must not appear anywhere in the listing, not even inside a longer path.
    EXPECT_EQ(listing.find("b.txt"), std::string::npos);
    // 7z e -so writes first.txt to stdout, and cmp - compares that stream with the source.
    RunOk("cd " + ShellQuote(dir.path()) + " && 7z e -so out.zip first.txt | cmp - src/a.txt");
}

// Started with "-auto", Add shows no chooser: the entries of the folder a
// driving program handed over are added (hidden ones too), and the saved zip
// lists them to 7z. A handed-over file is added alone; nothing handed, nothing.
TEST_F(EditCommandsTest, InAutoModeAddTakesTheHandedFolderWithoutAChooser) {
    RunOk("cd " + ShellQuote(dir.path()) + " && echo x > x.txt && zip -q in.zip x.txt && echo h > src/.hidden");
    ASSERT_NO_FATAL_FAILURE(Open(dir / "in.zip"));
    // Auto mode with no handed path: Add still succeeds, opens no modal chooser and adds nothing,
    // so a.txt stays absent.
    app::g_AutoMode = 1;
    app::g_AutomationPath.clear();
    ASSERT_TRUE(frame->ExecuteCommand(kCmdAddFiles));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(Child(u"a.txt"), nullptr);
    // A handed folder adds its entries, .hidden among them, at the shown folder; the folder src
    // itself is not added.
    app::g_AutomationPath = platform::Utf8ToUtf16(dir / "src");
    ASSERT_TRUE(frame->ExecuteCommand(kCmdAddFiles));
    const std::string out = dir / "out.zip";
    RunOk("mkdir " + ShellQuote(dir / "other") + " && echo y > " + ShellQuote(dir / "other/y.txt"));
    // A handed file is added alone, without its parent folder other.
    app::g_AutomationPath = platform::Utf8ToUtf16(dir / "other/y.txt");
    ASSERT_TRUE(frame->ExecuteCommand(kCmdAddFiles));
    // Both globals are cleared again so the automation state does not outlast the adds.
    app::g_AutoMode = 0;
    app::g_AutomationPath.clear();
    for (std::u16string_view name : {u"a.txt", u"b.txt", u"sub", u".hidden", u"y.txt", u"x.txt"})
        EXPECT_NE(Child(name), nullptr) << platform::Utf16ToUtf8(std::u16string(name));
    EXPECT_EQ(Child(u"src"), nullptr);
    EXPECT_EQ(Child(u"other"), nullptr);
    ASSERT_EQ(app::SaveDocument(platform::Utf8ToUtf16(out), -1), 0);
    const std::string listing = RunOk("7z l -slt " + ShellQuote(out));
    for (const char* present : {"Path = a.txt", "Path = sub/c.txt", "Path = .hidden", "Path = y.txt", "Path = x.txt"})
        EXPECT_NE(listing.find(present), std::string::npos) << present;
}

TEST_F(EditCommandsTest, AFatImageEditedThroughTheWindowsCommandsPassesFsck) {
    // mkfs.fat -C creates a new 1440 KiB FAT12 image with a fixed volume id; MTOOLS_SKIP_CHECK=1
    // stops mtools refusing the image over its sanity checks while files and sub are put in.
    RunOk("cd " + ShellQuote(dir.path()) + " && mkfs.fat -C -F 12 -i 1 f.img 1440 >/dev/null && echo outside > out.txt"
          " && export MTOOLS_SKIP_CHECK=1 && mcopy -i f.img src/a.txt src/b.txt ::/ && mmd -i f.img ::/sub"
          " && mcopy -i f.img src/sub/c.txt ::/sub/");
    ASSERT_NO_FATAL_FAILURE(Open(dir / "f.img"));
    // A FAT image opens with fatState set.
    ASSERT_TRUE(image::g_CurrentDocument->fatState);
    image::ImageFolder* root = image::g_CurrentDocument->rootFolder;
    // New Folder; a rename typed in the list (F2); Delete.
    SelectInList({});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdNewFolder));
    CloseEditors();
    ASSERT_NE(Child(u"New Folder"), nullptr);
    // A rename made with setData and the edit role, as when F2 is typed in the list; the new name
    // has a space and lower case, so it needs a long name on FAT.
    ASSERT_TRUE(panes->ListModel()->setData(panes->ListModel()->index(panes->ListModel()->RowOf(Child(u"a.txt")), 0),
                                            QStringLiteral("First one.txt"), Qt::EditRole));
    SelectInList({Child(u"b.txt")});
    ui.QueueBoxAnswer(foundation::kIdYes);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdDeleteItems));
    // Copy and Paste inside the volume, and a file pasted from elsewhere.
    frame->FillFileListWithFolder(Child(u"sub")->ownFolder);
    SelectInList({Child(u"c.txt", Child(u"sub")->ownFolder)});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdCopyItems));
    frame->FillFileListWithFolder(Child(u"New Folder")->ownFolder);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
    // A text/uri-list entry ends in CRLF as that format requires; the clipboard takes ownership of
    // the data, so it is not deleted here.
    auto* foreign = new QMimeData;
    foreign->setData(QStringLiteral("text/uri-list"),
                     QUrl::fromLocalFile(QString::fromStdString(dir / "out.txt")).toEncoded() + "\r\n");
    QGuiApplication::clipboard()->setMimeData(foreign);
    frame->FillFileListWithFolder(root);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteItems));
    // File / Save writes the disk image in place.
    ASSERT_TRUE(frame->ExecuteCommand(kCmdSave));
    EXPECT_EQ(image::g_CurrentDocument->modified, 0);

    const std::string img = ShellQuote(dir / "f.img");
    // fsck.fat -n checks the file system without changing it.
    RunOk("fsck.fat -n " + img);
    // mdir -/ lists recursively and -b gives bare full paths such as ::/sub/c.txt.
    const std::string listing = RunOk("MTOOLS_SKIP_CHECK=1 mdir -/ -b -i " + img + " ::");
    for (const char* present : {"::/First one.txt", "::/New Folder/c.txt", "::/sub/c.txt", "::/out.txt"})
        EXPECT_NE(listing.find(present), std::string::npos) << present << "\n" << listing;
    EXPECT_EQ(listing.find("b.txt"), std::string::npos) << listing;
    // mtype writes each file to stdout, so cmp checks the renamed, the copied and the pasted files
    // byte for byte.
    RunOk("cd " + ShellQuote(dir.path()) + " && export MTOOLS_SKIP_CHECK=1 && mtype -i f.img '::/First one.txt' | cmp - src/a.txt"
          " && mtype -i f.img '::/New Folder/c.txt' | cmp - src/sub/c.txt && mtype -i f.img ::/out.txt | cmp - out.txt");
}

TEST_F(EditCommandsTest, ExtractRunsTheDialogOnTheSelectionOrTheChosenFolder) {
    RunOk("genisoimage -quiet -J -R -o " + ShellQuote(dir / "in.iso") + " " + ShellQuote(dir / "src"));
    ASSERT_NO_FATAL_FAILURE(Open(dir / "in.iso"));
    // One case: whether the tree focused on sub or the list selection is extracted, the names
    // selected, and the find listing of the destination.
    struct Row {
        const char* name;
        bool tree;                          // the tree focused on "sub", else the list's selection
        std::vector<std::u16string> chosen;
        const char* expected;               // `find` listing of the destination
    };
    const Row rows[] = {
        {"a list selection", false, {u"a.txt"}, "a.txt\n"},
        {"the tree's folder", true, {}, "sub\nsub/c.txt\n"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // n is incremented first, so the cases extract into x1 and x2.
        const std::string destination = dir / ("x" + std::to_string(++n));
        if (row.tree) {
            panes->TreeView()->setFocus();
            panes->TreeView()->expand(panes->TreeModel()->RootIndex());
            // The row count is discarded; it is asked only before the index of sub is looked up in
            // the tree model.
            panes->TreeModel()->rowCount(panes->TreeModel()->RootIndex());
            panes->TreeView()->setCurrentIndex(panes->TreeModel()->IndexOfFolder(Child(u"sub")->ownFolder));
            // The closed dialog hands the window back.
            QApplication::setActiveWindow(frame.get());
            QCoreApplication::processEvents();
            panes->TreeView()->setFocus();
            ASSERT_EQ(frame->GetFocusedView(), 1);
        } else {
            std::vector<image::ImageItem*> items;
            for (const std::u16string& name : row.chosen) items.push_back(Child(name));
            SelectInList(items);
        }
        // Extract has to be on in both cases, once for a selection and once for the tree's folder
        // alone.
        ASSERT_TRUE(frame->IsCommandEnabled(kCmdExtractItems));
        // The answer is set before the command, so the dialog it opens extracts into destination.
        AnswerExtractDialog(destination);
        ASSERT_TRUE(frame->ExecuteCommand(kCmdExtractItems));
        // -mindepth 1 leaves out the destination itself, sed strips the leading ./ and sort fixes
        // the order; from the tree the folder sub is extracted with its file, not just its
        // contents.
        EXPECT_EQ(RunOk("cd " + ShellQuote(destination) + " && find . -mindepth 1 | sed 's|^./||' | sort"), row.expected);
    }
    RunOk("cmp " + ShellQuote(dir / "x1/a.txt") + " " + ShellQuote(dir / "src/a.txt"));
    RunOk("cmp " + ShellQuote(dir / "x2/sub/c.txt") + " " + ShellQuote(dir / "src/sub/c.txt"));
}

TEST_F(EditCommandsTest, DeletingAHundredThousandSelectedItemsStaysLinear) {
    app::CloseDocument();
    // A new empty image document is reported as 1.
    ASSERT_EQ(app::NewImageDocument({}, 0), 1);
    image::ImageContext* ctx = image::g_CurrentDocument;
    QCoreApplication::processEvents();
    // Filled behind the list's back, then shown once.
    panes->ListModel()->Clear();
    for (int n = 0; n < 100000; ++n)
        ASSERT_NE(image::AddPlaceholderItem(ctx, ctx->rootFolder, u"f" + platform::Utf8ToUtf16(std::to_string(n)), 1, 0),
                  nullptr);
    // The folder is shown once, after all 100000 items exist, rather than row by row.
    panes->ShowFolder(ctx->rootFolder);
    panes->DetailsView()->setFocus();
    ASSERT_TRUE(frame->ExecuteCommand(kCmdSelectAll));
    // Select All in the focused list has to reach every one of the 100000 rows.
    ASSERT_EQ(panes->SelectedItems().size(), 100000u);
    ui.QueueBoxAnswer(foundation::kIdYes);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdDeleteItems));
    // Both the first name and the last one are gone, and the list has no rows left.
    EXPECT_EQ(Child(u"f0"), nullptr);
    EXPECT_EQ(Child(u"f99999"), nullptr);
    EXPECT_EQ(panes->ListModel()->rowCount(), 0);
}

TEST_F(EditCommandsTest, TheEnterThatEndsARenameOnlyRenames) {
    RunOk("cd " + ShellQuote(dir / "src") + " && zip -qr ../in.zip .");
    ASSERT_NO_FATAL_FAILURE(Open(dir / "in.zip"));
    image::ImageFolder* root = image::g_CurrentDocument->rootFolder;
    // One case: whether the name editor comes from New Folder or from Rename on sub, and the text
    // typed into it before Return.
    struct Row {
        const char* name;
        bool newFolder;   // else the folder "sub" is renamed with Rename
        std::u16string typed;
    };
    const Row rows[] = {
        {"a new folder named", true, u"Fresh"},
        {"a folder renamed", false, u"sub2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.newFolder) {
            SelectInList({});
            ASSERT_TRUE(frame->ExecuteCommand(kCmdNewFolder));
        } else {
            SelectInList({Child(u"sub")});
            ASSERT_TRUE(frame->ExecuteCommand(kCmdRenameItem));
        }
        // The open name editor is the line edit inside the details view; without one the ASSERT
        // stops the case.
        auto* editor = panes->DetailsView()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        // The editor has the focus, as in a window the user works in.
        QApplication::setActiveWindow(frame.get());
        editor->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), editor);
        // Selecting all first makes the typed text replace the old name instead of adding to it.
        editor->selectAll();
        QTest::keyClicks(editor, QString::fromStdU16String(row.typed));
        QTest::keyClick(editor, Qt::Key_Return);
        // QTRY_VERIFY polls until the editor has closed, then pending events run before the name
        // is checked.
        QTRY_VERIFY(panes->DetailsView()->findChildren<QLineEdit*>().isEmpty());
        QCoreApplication::processEvents();
        ASSERT_NE(Child(row.typed), nullptr);
        // Renamed, not entered: the list and the tree stay on the root.
        EXPECT_EQ(image::g_CurrentFolder, root);
        EXPECT_EQ(panes->ListModel()->Folder(), root);
        EXPECT_EQ(panes->TreeModel()->FolderOf(panes->TreeView()->currentIndex()), root);
    }
}

TEST_F(EditCommandsTest, AFolderRenamedInOneViewIsRenamedInTheOtherAndTheAddressBox) {
    RunOk("cd " + ShellQuote(dir / "src") + " && zip -qr ../in.zip .");
    ASSERT_NO_FATAL_FAILURE(Open(dir / "in.zip"));
    image::ImageFolder* sub = Child(u"sub")->ownFolder;
    // The address box of the toolbars shows the path of the folder shown in the list.
    QLineEdit* address = frame->ToolBars()->AddressBox();
    ASSERT_NE(address, nullptr);
    // The root is expanded so the tree has a node for sub whose text can be read.
    panes->TreeView()->expand(panes->TreeModel()->RootIndex());
    const auto nodeText = [&] { return panes->TreeModel()->IndexOfFolder(sub).data().toString(); };
    // Empty when sub is not a row of the folder the list shows.
    const auto rowText = [&] {
        const int row = panes->ListModel()->RowOf(sub->ownItem);
        return row < 0 ? QString() : panes->ListModel()->index(row, 0).data().toString();
    };

    // In the list: the tree's node follows; shown, the folder's path is the new one.
    const int row = panes->ListModel()->RowOf(sub->ownItem);
    ASSERT_GE(row, 0);
    // setData with no role given uses the edit role, as a rename typed in the list does.
    ASSERT_TRUE(panes->ListModel()->setData(panes->ListModel()->index(row, 0), QStringLiteral("inner")));
    EXPECT_EQ(nodeText(), QStringLiteral("inner"));
    // Showing sub puts its path in the address box, which must already carry the new name.
    frame->FillFileListWithFolder(sub);
    EXPECT_TRUE(address->text().contains(QStringLiteral("/inner"))) << address->text().toStdString();

    // In the tree, while shown: the address box names it at once.
    ASSERT_TRUE(panes->TreeModel()->setData(panes->TreeModel()->IndexOfFolder(sub), QStringLiteral("deeper")));
    EXPECT_TRUE(address->text().contains(QStringLiteral("/deeper"))) << address->text().toStdString();
    EXPECT_FALSE(address->text().contains(QStringLiteral("/inner")));

    // In the tree, while its parent is shown: the list's row follows.
    frame->FillFileListWithFolder(image::g_CurrentDocument->rootFolder);
    ASSERT_TRUE(panes->TreeModel()->setData(panes->TreeModel()->IndexOfFolder(sub), QStringLiteral("last")));
    EXPECT_EQ(rowText(), QStringLiteral("last"));
    EXPECT_EQ(nodeText(), QStringLiteral("last"));
}

}  // namespace
}  // namespace window
