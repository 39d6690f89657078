// The Action menu's View and Information commands on a real frame: the
// enable rules by selection and focused view; the Information dialog's texts
// for files, folders and the tree against what genisoimage was given (sizes
// from the files, dates set by touch); dates stored from the dialog; Split
// settings reaching its dialog; View with Default Viewer handing a stub
// viewer the extracted file, equal to what xorriso extracts.

#include "window/frame/item_view_commands.h"

#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <sys/stat.h>

#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "foundation/registry.h"
#include "foundation/settings.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/information_dialog.h"
#include "window/dialogs/split_archive_dialog.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_list_model.h"
#include "window/panes/pane_layout.h"

namespace window {
namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

// Runs check on the next modal dialog of type T, then answers it.
template <typename T>
void OnNextDialog(std::function<void(T*)> check) {
    // Polls every 20 ms until a modal widget of type T is active; a miss re-arms the timer by
    // calling OnNextDialog again, with no limit on the number of tries.
    QTimer::singleShot(20, [check] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog) {
            OnNextDialog<T>(check);
            return;
        }
        check(dialog);
        // A dialog the check left open is rejected so the modal loop inside ExecuteCommand can
        // return; if the check accepted the dialog, this step is skipped.
        if (dialog->isVisible()) dialog->reject();
    });
}

QString Field(window::dialogs::CInformationDlg* dialog, int id) {
    auto* field = dialog->ControlAs<QLineEdit>(id);
    // A missing line edit yields the text <missing>, so a wrong id shows up as a readable mismatch
    // instead of a null dereference.
    return field ? field->text() : QStringLiteral("<missing>");
}

class ItemViewCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        // Dates are shown and stored in UTC, matching the Z times given to touch, so the year
        // checks do not depend on the machine's zone.
        setenv("TZ", "UTC", 1);
        tzset();
        qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
        app::g_ExitAfterStartup = 0;
        app::InstallReaders();
        // Two text files of one type on different days, a folder of two files
        // and one subfolder.
        RunOk("cd " + ShellQuote(dir.path()) + " && mkdir -p src/sub/deeper && seq 1 3000 > src/a.txt" +
              " && seq 5 900 > src/b.txt && printf 12345 > src/sub/c.bin && printf 1234567 > src/sub/deeper/d.bin" +
              " && touch -d 2020-01-02T03:04:05Z src/a.txt && touch -d 2021-06-07T08:09:10Z src/b.txt" +
              " && genisoimage -quiet -J -R -o in.iso src");
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        // The frame is sized and shown so that its views can take focus and selections.
        frame->resize(900, 600);
        frame->show();
        // FindDirectChildrenOnly limits the search to the frame's own children.
        panes = frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(panes, nullptr);
        // Any current document is closed first, so the one opened next is the only document in
        // play.
        app::CloseDocument();
        ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(dir / "in.iso")));
        ASSERT_NE(image::g_CurrentDocument, nullptr);
        // Lets the panes fill from the new document before tests look up rows in them.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // The document is closed while the frame still exists; the frame is destroyed afterwards.
        app::CloseDocument();
        frame.reset();
        foundation::ResetLanguageStateForTests();
        unsetenv("QV_CONFIG_DIR");
        unsetenv("TZ");
        tzset();
    }
    // Looks up name in folder, or in the document's root when no folder is given; the tests check
    // the result for null before using it.
    image::ImageItem* Child(std::u16string_view name, image::ImageFolder* folder = nullptr) {
        return image::FindChildByName(folder ? folder : image::g_CurrentDocument->rootFolder, name);
    }
    // After a dialog the frame is made active again before the focus moves.
    void Activate() {
        frame->activateWindow();
        QApplication::setActiveWindow(frame.get());
        QCoreApplication::processEvents();
    }
    // Focusing the details view makes the list the focused view; the selection is cleared first,
    // so an empty vector leaves nothing selected, and each item is selected as a whole row.
    void SelectInList(const std::vector<image::ImageItem*>& items) {
        Activate();
        panes->DetailsView()->setFocus();
        QItemSelectionModel* selection = panes->DetailsView()->selectionModel();
        selection->clear();
        for (image::ImageItem* item : items) {
            const int row = panes->ListModel()->RowOf(item);
            // An ASSERT here returns only from this helper, not from the calling test.
            ASSERT_GE(row, 0);
            selection->select(panes->ListModel()->index(row, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Focuses the tree and makes folder its current index, so that Information acts on that folder
    // whatever the list holds.
    void FocusTreeOn(image::ImageFolder* folder) {
        Activate();
        panes->TreeView()->setFocus();
        panes->TreeView()->setCurrentIndex(panes->TreeModel()->IndexOfFolder(folder));
    }

    qvtest::TempDir config, install, runtime, dir;
    foundation::ScriptedUiServices ui;
    // Declared after ui, so the services are installed after ui is built and removed before ui is
    // destroyed.
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
    FramePanes* panes = nullptr;
};

TEST_F(ItemViewCommandsTest, EnableRulesFollowTheSelection) {
    image::ImageItem* a = Child(u"a.txt");
    image::ImageItem* b = Child(u"b.txt");
    image::ImageItem* sub = Child(u"sub");
    ASSERT_TRUE(a && b && sub);
    struct Row {
        const char* name;
        std::vector<image::ImageItem*> selection;
        bool view, viewWith, information;
    };
    // View needs exactly one item, View With and the Default Viewer command need one file, and
    // Information needs at least one selected item.
    const Row rows[] = {
        {"nothing selected", {}, false, false, false},
        {"one file", {a}, true, true, true},
        {"one folder", {sub}, true, false, true},
        {"two files", {a, b}, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SelectInList(row.selection);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdViewItem), row.view);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdViewItemWith), row.viewWith);
        // The Default Viewer command follows the same rule as View With.
        EXPECT_EQ(frame->IsCommandEnabled(kCmdViewItemDefault), row.viewWith);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdItemInformation), row.information);
        // No tracks here; the password commands of the group still answer.
        EXPECT_FALSE(frame->IsCommandEnabled(kCmdViewTrack));
        EXPECT_TRUE(frame->IsCommandEnabled(kCmdSetPassword));
    }
    // The tree focused: Information on its folder, whatever the list holds.
    FocusTreeOn(image::g_CurrentDocument->rootFolder);
    EXPECT_TRUE(frame->IsCommandEnabled(kCmdItemInformation));
    EXPECT_TRUE(frame->IsCommandEnabled(kCmdSplitSettings));
    // Split settings are disabled on a read-only document; the flag is restored before the test
    // ends.
    image::g_CurrentDocument->readOnly = true;
    EXPECT_FALSE(frame->IsCommandEnabled(kCmdSplitSettings));
    image::g_CurrentDocument->readOnly = false;
}

TEST_F(ItemViewCommandsTest, InformationShowsTheSelectionAsItWasMade) {
    image::ImageItem* a = Child(u"a.txt");
    image::ImageItem* b = Child(u"b.txt");
    image::ImageItem* sub = Child(u"sub");
    ASSERT_TRUE(a && b && sub);
    const qint64 aBytes = static_cast<qint64>(std::filesystem::file_size(dir / "src/a.txt"));
    const qint64 bBytes = static_cast<qint64>(std::filesystem::file_size(dir / "src/b.txt"));
    struct Row {
        const char* name;
        std::vector<image::ImageItem*> selection;
        QString shownName, type, include, sizeBytes, location;
        bool dateDiffers;
    };
    // In the third row, sub plus a.txt counts c.bin, d.bin and a.txt as 3 files and sub and deeper
    // as 2 folders, with 5 + 7 + aBytes bytes.
    const Row rows[] = {
        {"two text files", {a, b}, "<Different Names>", "", "2 Files, 0 Folders",
         QString::number(aBytes + bBytes), "/", true},
        {"one folder", {sub}, "sub", "", "2 Files, 1 Folders", "12", "/", false},
        {"two folders' worth", {sub, a}, "<Different Names>", "<Different Types>", "3 Files, 2 Folders",
         QString::number(12 + aBytes), "/", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SelectInList(row.selection);
        bool seen = false;
        OnNextDialog<window::dialogs::CInformationDlg>([&](window::dialogs::CInformationDlg* dialog) {
            seen = true;
            EXPECT_EQ(Field(dialog, 1019), row.shownName);
            // An empty type in a row only rules out <Different Types>: the two text files share a
            // type, and a lone folder has just one.
            if (!row.type.isEmpty()) EXPECT_EQ(Field(dialog, 1020), row.type);
            else EXPECT_NE(Field(dialog, 1020), "<Different Types>");
            EXPECT_EQ(Field(dialog, 1023), row.include);
            // Commas are removed because sizes are grouped, so "(1,234 bytes)" becomes "(1234
            // bytes)" before it is compared.
            EXPECT_TRUE(Field(dialog, 1022).remove(QLatin1Char(',')).contains("(" + row.sizeBytes + " bytes)"))
                << Field(dialog, 1022).toStdString();
            EXPECT_EQ(Field(dialog, 1021), row.location);
            // a.txt and b.txt carry different dates; a single folder shows one date.
            EXPECT_EQ(Field(dialog, 1024) == "<Different Date>", row.dateDiffers) << Field(dialog, 1024).toStdString();
        });
        ASSERT_TRUE(frame->ExecuteCommand(kCmdItemInformation));
        EXPECT_TRUE(seen);
    }
    // One file: its own name and the date touch gave it.
    SelectInList({a});
    OnNextDialog<window::dialogs::CInformationDlg>([&](window::dialogs::CInformationDlg* dialog) {
        EXPECT_EQ(Field(dialog, 1019), "a.txt");
        if (const char* shots = std::getenv("QV_SHOT_DIR"))
            dialog->grab().save(QString::fromUtf8(shots) + "/information.png");
        // With TZ set to UTC, the 2020-01-02 touch date shows up as a date in 2020.
        EXPECT_TRUE(Field(dialog, 1024).contains("2020")) << Field(dialog, 1024).toStdString();
    });
    ASSERT_TRUE(frame->ExecuteCommand(kCmdItemInformation));
    // The tree's root: "\" and everything below it.
    FocusTreeOn(image::g_CurrentDocument->rootFolder);
    // 1 means the tree has the focus; later, 2 means the list.
    ASSERT_EQ(frame->GetFocusedView(), 1);
    bool seen = false;
    OnNextDialog<window::dialogs::CInformationDlg>([&](window::dialogs::CInformationDlg* dialog) {
        seen = true;
        EXPECT_EQ(Field(dialog, 1019), "/");   // the root, named as the system names it
        // The whole tree holds a.txt, b.txt, c.bin and d.bin plus sub and deeper, and its size
        // includes all 12 bytes from sub.
        EXPECT_EQ(Field(dialog, 1023), "4 Files, 2 Folders");
        EXPECT_TRUE(Field(dialog, 1022).remove(QLatin1Char(',')).contains(QString::number(aBytes + bBytes + 12)));
    });
    ASSERT_TRUE(frame->ExecuteCommand(kCmdItemInformation));
    EXPECT_TRUE(seen);
}

TEST_F(ItemViewCommandsTest, DatesStoredFromTheDialogMarkTheDocumentOnlyWhenWritable) {
    image::ImageItem* sub = Child(u"sub");
    ASSERT_NE(sub, nullptr);
    image::ImageItem* c = Child(u"c.bin", sub->ownFolder);
    ASSERT_NE(c, nullptr);
    // c must start with a non-zero time, so that a 0 afterwards can only come from the dialog.
    ASSERT_NE(c->time, 0u);
    // Read-only: the dialog only shows; nothing stored.
    image::g_CurrentDocument->readOnly = true;
    SelectInList({sub});
    OnNextDialog<window::dialogs::CInformationDlg>([](window::dialogs::CInformationDlg* dialog) {
        // On a read-only document, radio button 1338 is disabled and accepting the dialog stores
        // nothing.
        EXPECT_FALSE(dialog->ControlAs<QRadioButton>(1338)->isEnabled());
        dialog->accept();
    });
    ASSERT_TRUE(frame->ExecuteCommand(kCmdItemInformation));
    EXPECT_NE(c->time, 0u);
    EXPECT_EQ(image::g_CurrentDocument->modified, 0);
    // Writable: "the original file's date" with the children stores 0 below too.
    image::g_CurrentDocument->readOnly = false;
    SelectInList({sub});
    ASSERT_EQ(frame->GetFocusedView(), 2);
    OnNextDialog<window::dialogs::CInformationDlg>([](window::dialogs::CInformationDlg* dialog) {
        // Chooses radio button 1338 and ticks box 1150 so the change reaches the items below sub.
        dialog->ControlAs<QRadioButton>(1338)->setChecked(true);
        dialog->ControlAs<QCheckBox>(1150)->setChecked(true);
        dialog->accept();
    });
    ASSERT_TRUE(frame->ExecuteCommand(kCmdItemInformation));
    EXPECT_EQ(sub->time, 0u);
    EXPECT_EQ(c->time, 0u);
    // A write through the dialog must mark the document as modified.
    EXPECT_NE(image::g_CurrentDocument->modified, 0);
}

TEST_F(ItemViewCommandsTest, SplitSettingsOpensItsDialog) {
    bool seen = false;
    OnNextDialog<window::dialogs::CSplitArchiveDlg>([&](window::dialogs::CSplitArchiveDlg*) { seen = true; });
    ASSERT_TRUE(frame->ExecuteCommand(kCmdSplitSettings));
    EXPECT_TRUE(seen);
}

TEST_F(ItemViewCommandsTest, ViewWithDefaultViewerHandsTheExtractedFileOver) {
    // A stub viewer records the path it was given and copies the file.
    const std::string log = dir / "viewer.log";
    const std::string viewer = dir / "viewer.sh";
    {
        std::ofstream script(viewer);
        // The script writes its first argument to the log and copies that file to seen.txt.
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" > " << ShellQuote(log) << "\ncp \"$1\" "
               << ShellQuote(dir / "seen.txt") << "\n";
    }
    // 0700 makes the script executable so it can be started as the viewer.
    chmod(viewer.c_str(), 0700);
    foundation::WriteSettingString(u"DefaultViewer", platform::Utf8ToUtf16(viewer));
    SelectInList({Child(u"b.txt")});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdViewItemDefault));
    // Waits up to 200 times 20 ms, about 4 seconds, for the viewer to finish, processing events
    // meanwhile so that any work the frame left queued can run.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir / "seen.txt"); ++i) {
        QCoreApplication::processEvents();
        usleep(20000);
    }
    // xorriso extracts b.txt independently, giving the reference for the byte comparison.
    RunOk("xorriso -osirrox on -indev " + ShellQuote(dir / "in.iso") + " -extract /b.txt " +
          ShellQuote(dir / "ref.txt") + " 2>/dev/null");
    RunOk("cmp " + ShellQuote(dir / "seen.txt") + " " + ShellQuote(dir / "ref.txt"));
    std::ifstream in(log);
    std::string path;
    std::getline(in, path);
    // The path handed to the viewer has to contain the item's name b.txt.
    EXPECT_NE(path.find("b.txt"), std::string::npos) << path;
}

}  // namespace
}  // namespace window
