// Adding disk folders to an open ISO on a worker under the adding dialog: a
// folder of thousands of files added whole, the status bar recounted and the
// saved image listed by isoinfo; Enter does nothing, and Escape (Cancel)
// answered Yes stops the add with what was added kept (and saved
// consistently), answered No lets it finish; the worker has the window
// refreshed, the file list only until it holds 2000 rows; the walk's own stop
// within 17 items of a cancel; a file removed while the walk runs is named and
// left out while the rest is added.

#include "window/frame/add_with_progress.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/disk_add_run.h"
#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "app/save_engine.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "foundation/services.h"
#include "image/build/disk_add_services.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/add_progress_dialog.h"
#include "window/frame/main_frame.h"
#include "window/frame/main_status_bar.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_list_model.h"
#include "window/panes/pane_layout.h"

namespace window {
namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

// Files (not folders) below a folder of the tree.
int64_t FilesBelow(const image::ImageFolder* folder) {
    int64_t files = 0;
    std::vector<const image::ImageFolder*> work{folder};
    while (!work.empty()) {
        const image::ImageFolder* at = work.back();
        work.pop_back();
        for (const image::ImageItem* item = at->firstItem; item; item = item->next) {
            if (image::IsDotOrDotDot(item)) continue;
            if (item->ownFolder) work.push_back(item->ownFolder);
            else ++files;
        }
    }
    return files;
}

// Forwards to the add's run, doing something of the test's at one item.
class HookedServices final : public image::IDiskAddServices {
public:
    HookedServices(app::DiskAddRun& run, int atItem, std::function<void()> hook)
        : run_(run), atItem_(atItem), hook_(std::move(hook)) {}
    int ItemAdded(image::ImageContext* ctx, image::ImageItem* item) override {
        if (++items_ == atItem_) hook_();
        return run_.ItemAdded(ctx, item);
    }
    int ReadEntryStatus(const std::string& path, bool follow, image::DiskEntryStatus& status) override {
        return run_.ReadEntryStatus(path, follow, status);
    }

private:
    app::DiskAddRun& run_;
    int atItem_;
    std::function<void()> hook_;
    int items_ = 0;
};

// The window side as the run sees it: how often it was asked to refresh,
// and the rows the list would hold (the shown folder's entries).
class CountingView final : public app::IDiskAddView {
public:
    explicit CountingView(image::ImageFolder* shown) : shown_(shown) {}
    int64_t RefreshFileList(bool fileList) override {
        ++calls;
        if (!fileList) return 0;
        int64_t rows = 0;
        for (const image::ImageItem* item = shown_->firstItem; item; item = item->next) ++rows;
        listRows.push_back(rows);
        return rows;
    }
    int calls = 0;
    std::vector<int64_t> listRows;

private:
    image::ImageFolder* shown_;
};

class AddWithProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
        app::g_ExitAfterStartup = 0;
        app::InstallReaders();
        RunOk("cd " + ShellQuote(dir.path()) + " && mkdir -p src many/deep && echo a > src/a.txt" +
              " && genisoimage -quiet -J -R -o in.iso src && cd many && seq 1 6000 | xargs touch" +
              " && seq 1 100 | sed 's/^/d/' | (cd deep && xargs touch)");
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        frame->resize(800, 500);
        frame->show();
        panes = frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(panes, nullptr);
        app::CloseDocument();
        ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(dir / "in.iso")));
        root = image::g_CurrentDocument->rootFolder;
    }
    void TearDown() override {
        app::CloseDocument();
        frame.reset();
        foundation::ResetLanguageStateForTests();
        unsetenv("QV_CONFIG_DIR");
    }
    // Presses Enter (which does nothing) and then Escape (Cancel) on the
    // adding dialog as soon as it is up.
    static void CancelWhenShown() {
        QTimer::singleShot(0, [] {
            auto* dialog = qobject_cast<window::dialogs::CAddProgressDlg*>(QApplication::activeModalWidget());
            if (!dialog) return CancelWhenShown();
            if (const char* shots = std::getenv("QV_SHOT_DIR"))
                dialog->grab().save(QString::fromUtf8(shots) + "/add_progress.png");
            QTest::keyClick(dialog, Qt::Key_Return);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
    }
    // isoinfo's count of the files of a saved image below /many.
    int64_t SavedFiles() {
        const std::string out = dir / "out.iso";
        EXPECT_EQ(app::SaveDocument(platform::Utf8ToUtf16(out), -1), 0);
        return std::stoll(RunOk("isoinfo -J -f -i " + ShellQuote(out) + " | grep -c '^/many/.*[0-9]$' || true"));
    }

    qvtest::TempDir config, install, runtime, dir;
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
    FramePanes* panes = nullptr;
    image::ImageFolder* root = nullptr;
};

TEST_F(AddWithProgressTest, AFolderOfThousandsOfFilesIsAddedWholeAndSavesAsIsoinfoReads) {
    const int recounts = frame->StatusBar()->Recounts();
    ASSERT_TRUE(AddPathsWithProgress(frame.get(), root, {platform::Utf8ToUtf16(dir / "many")}));
    image::ImageItem* many = image::FindChildByName(root, u"many");
    ASSERT_NE(many, nullptr);
    ASSERT_NE(many->ownFolder, nullptr);
    EXPECT_EQ(FilesBelow(many->ownFolder), 6100);
    EXPECT_NE(image::g_CurrentDocument->modified, 0);
    EXPECT_GE(panes->ListModel()->RowOf(many), 0);
    // The tree has the new folders, put in on the window thread.
    EXPECT_TRUE(panes->TreeModel()->IndexOfFolder(many->ownFolder).isValid());
    image::ImageItem* deep = image::FindChildByName(many->ownFolder, u"deep");
    ASSERT_NE(deep, nullptr);
    EXPECT_TRUE(panes->TreeModel()->IndexOfFolder(deep->ownFolder).isValid());
    EXPECT_GT(frame->StatusBar()->Recounts(), recounts);
    EXPECT_EQ(SavedFiles(), 6100);
}

TEST_F(AddWithProgressTest, CancelAnsweredYesKeepsWhatWasAddedAndNoLetsTheAddFinish) {
    struct Row {
        const char* name;
        int answer;
        bool stops;
    };
    for (const Row& row : {Row{"no: the add goes on", foundation::kIdNo, false},
                           Row{"yes: the add stops", foundation::kIdYes, true}}) {
        SCOPED_TRACE(row.name);
        app::CloseDocument();
        ASSERT_TRUE(app::OpenDocument(platform::Utf8ToUtf16(dir / "in.iso")));
        root = image::g_CurrentDocument->rootFolder;
        const size_t boxes = ui.Boxes().size();
        ui.QueueBoxAnswer(row.answer);
        CancelWhenShown();
        const bool added = AddPathsWithProgress(frame.get(), root, {platform::Utf8ToUtf16(dir / "many")});
        ASSERT_EQ(ui.Boxes().size(), boxes + 1);
        EXPECT_EQ(ui.Boxes().back().request.text, u"Are you sure to cancel?");
        image::ImageItem* many = image::FindChildByName(root, u"many");
        if (!row.stops) {
            ASSERT_TRUE(added && many);
            EXPECT_EQ(FilesBelow(many->ownFolder), 6100);
            continue;
        }
        // What was added before the stop stays, whole: the image saves and
        // lists exactly those files.
        ASSERT_TRUE(added && many);
        const int64_t kept = FilesBelow(many->ownFolder);
        EXPECT_LT(kept, 6100);
        EXPECT_NE(image::g_CurrentDocument->modified, 0);
        EXPECT_EQ(SavedFiles(), kept);
    }
}

// A program being ended from outside (a termination signal) has nobody to
// answer "Are you sure to cancel?": the cancel stops the add at once.
TEST_F(AddWithProgressTest, CancelWhileTheProgramIsBeingEndedStopsWithoutAQuestion) {
    app::SetProgramEnding();
    const size_t boxes = ui.Boxes().size();
    CancelWhenShown();
    ASSERT_TRUE(AddPathsWithProgress(frame.get(), root, {platform::Utf8ToUtf16(dir / "many")}));
    EXPECT_EQ(ui.Boxes().size(), boxes);
    image::ImageItem* many = image::FindChildByName(root, u"many");
    ASSERT_NE(many, nullptr);
    EXPECT_LT(FilesBelow(many->ownFolder), 6100);
}

TEST_F(AddWithProgressTest, TheWorkerHasTheWindowRefreshedWhileItAdds) {
    const int recounts = frame->StatusBar()->Recounts();
    if (const char* shots = std::getenv("QV_SHOT_DIR")) {
        // The dialog half-way, and the whole screen with the window behind it.
        const QString folder = QString::fromUtf8(shots);
        QTimer::singleShot(400, [folder] {
            if (QWidget* dialog = QApplication::activeModalWidget()) dialog->grab().save(folder + "/add_counting.png");
            if (std::getenv("DISPLAY"))
                QProcess::execute(QStringLiteral("import"), {"-window", "root", folder + "/add_screen.png"});
        });
    }
    ASSERT_TRUE(AddPathsWithProgress(frame.get(), root, {platform::Utf8ToUtf16(dir / "many")},
                                     {std::chrono::milliseconds(0), std::chrono::milliseconds(0)}));
    // Every 17th item the worker waited for a recount on the window thread.
    EXPECT_GT(frame->StatusBar()->Recounts() - recounts, 6100 / 17 - 10);
    EXPECT_EQ(FilesBelow(image::FindChildByName(root, u"many")->ownFolder), 6100);
}

TEST_F(AddWithProgressTest, TheFileListIsRefreshedOnlyUntilItHoldsTwoThousandRows) {
    // Files added one by one into the shown folder, each a row of the list.
    std::vector<std::u16string> paths;
    for (int n = 1; n <= 3000; ++n) paths.push_back(platform::Utf8ToUtf16(dir / ("many/" + std::to_string(n))));
    ASSERT_EQ(image::g_CurrentFolder, root);
    CountingView view(root);
    app::DiskAddRun run(root, paths, &view, 1, {std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
    foundation::ScopedServices<image::SetDiskAddServices> installed(&run);
    panes->HoldViews();
    run.Run();
    panes->ReleaseViews();
    EXPECT_EQ(run.FinalCounts().files, 3000);
    EXPECT_TRUE(run.AddedIntoShownFolder());
    ASSERT_FALSE(view.listRows.empty());
    // The last refresh of the list is the first that found 2000 rows or more;
    // the status counts go on being refreshed.
    EXPECT_GE(view.listRows.back(), 2000);
    EXPECT_LT(view.listRows.back(), 2000 + app::DiskAddRun::kCallsPerCheck + 1);
    EXPECT_GT(view.calls, int(view.listRows.size()) + 40);
    EXPECT_GE(panes->ListModel()->RowOf(image::FindChildByName(root, u"3000")), 0);
}

TEST_F(AddWithProgressTest, TheWalkStopsWithinSeventeenItemsOfACancel) {
    app::DiskAddRun run(root, {platform::Utf8ToUtf16(dir / "many")}, nullptr, 0);
    HookedServices hooked(run, 5, [&run] {
        run.BeginCancelQuestion();
        run.EndCancelQuestion(true);
    });
    foundation::ScopedServices<image::SetDiskAddServices> installed(&hooked);
    run.Run();
    const int64_t files = FilesBelow(image::FindChildByName(root, u"many")->ownFolder);
    EXPECT_GE(files, 4);
    EXPECT_LE(files, 5 + app::DiskAddRun::kCallsPerCheck);
    EXPECT_EQ(run.FinalCounts().files, files);
    EXPECT_TRUE(run.CancelRequested());
}

TEST_F(AddWithProgressTest, AFileRemovedDuringTheWalkIsNamedAndTheRestAdded) {
    RunOk("mkdir " + ShellQuote(dir / "van") + " && cd " + ShellQuote(dir / "van") + " && touch a b c y z");
    app::DiskAddRun run(root, {platform::Utf8ToUtf16(dir / "van")}, nullptr, 0);
    const std::string gone = dir / "van/y";
    HookedServices hooked(run, 2, [gone] { ::unlink(gone.c_str()); });
    foundation::ScopedServices<image::SetDiskAddServices> installed(&hooked);
    ui.QueueBoxAnswer(foundation::kIdYes);   // "Do you want to continue?"
    const size_t boxes = ui.Boxes().size();
    run.Run();
    image::ImageItem* van = image::FindChildByName(root, u"van");
    ASSERT_NE(van, nullptr);
    EXPECT_EQ(image::FindChildByName(van->ownFolder, u"y"), nullptr);
    for (const char16_t* name : {u"a", u"b", u"c", u"z"})
        EXPECT_NE(image::FindChildByName(van->ownFolder, name), nullptr) << platform::Utf16ToUtf8(name);
    ASSERT_EQ(ui.Boxes().size(), boxes + 1);
    EXPECT_NE(ui.Boxes().back().request.text.find(platform::Utf8ToUtf16(gone)), std::u16string::npos);
}

}  // namespace
}  // namespace window
