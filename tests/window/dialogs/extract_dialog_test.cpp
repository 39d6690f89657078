// The Extract dialog's answers and history, and the job run under the
// progress dialog against an image made by xorriso, compared with 7z.

#include "window/dialogs/extract_dialog.h"
#include "window/dialogs/run_exe_warning_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/open_document.h"
#include "app/startup_state.h"
#include "window/dialogs/progress_prompts.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "foundation/scripted_prompts.h"
#include "foundation/work_folder.h"
#include "image/document/document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

namespace {

using window::dialogs::CExtractDlg;
using qvtest::RunOk;
using qvtest::ShellQuote;

// Notes the thread of each prompt before passing it to the scripted answers, so the job test can
// check which thread the worker's overwrite question arrives on.
class RecordingPrompts final : public foundation::IPromptServices {
public:
    void Show(foundation::UserPromptRequest& request) override {
        threads.push_back(QThread::currentThread());
        scripted.Show(request);
    }
    foundation::ScriptedPrompts scripted;
    std::vector<QThread*> threads;
};

// Members are built in the order they are declared: inner_ before faces_, which wraps it, and each
// object before the scope that installs it. They are destroyed in reverse, so each scope is
// removed before the object it installed.
class ExtractDialogTest : public ::testing::Test {
protected:
    ExtractDialogTest() : faces_(inner_), uiScope_(&faces_), promptScope_(&prompts_) {
        ::setenv("QV_CONFIG_DIR", config_.path().c_str(), 1);
        qvtest::EnsureApplication();
        // The operation status and the standing overwrite answer are reset, so nothing a previous
        // test left in them decides this test's outcome.
        foundation::ResetOperationStatus();
        foundation::StandingOverwriteAnswer = -1;
    }
    ~ExtractDialogTest() override { ::unsetenv("QV_CONFIG_DIR"); }

    qvtest::TempDir config_;
    qvtest::TempDir dir_;
    foundation::ScriptedUiServices inner_;
    window::dialogs::ProgressUiServices faces_;
    foundation::ScopedServices<foundation::SetUiServices> uiScope_;
    RecordingPrompts prompts_;
    foundation::ScopedServices<foundation::SetPromptServices> promptScope_;
};

// A path of spaces only is refused. accept leaves the dialog visible and not Accepted, and exactly
// one message box shows the reason.
TEST_F(ExtractDialogTest, EmptyPathIsRefusedAndTheDialogStays) {
    CExtractDlg dlg(false);
    dlg.show();
    dlg.ControlAs<QComboBox>(1017)->setEditText(QStringLiteral("   "));
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(inner_.Boxes().size(), 1u);
    EXPECT_EQ(inner_.Boxes()[0].request.text, u"The extract path can not be empty.");
}

TEST_F(ExtractDialogTest, AnswersAndHistory) {
    const QString home = QDir::homePath();
    struct Case {
        QString typed;
        bool nothingSelected;
        bool pickAll;
        bool openAfter;
        bool overwrite;
        QString destination;
        bool allFiles;
    } cases[] = {
        {QStringLiteral("  /tmp/out  "), false, false, true, false, QStringLiteral("/tmp/out"), false},
        {QStringLiteral("/tmp/out/../two/"), false, true, false, true, QStringLiteral("/tmp/two"), true},
        {QStringLiteral("~/x"), true, false, false, false, home + QStringLiteral("/x"), true},
        // A file manager's address of a local folder is that folder.
        {QStringLiteral("file:///tmp/a%20b"), false, false, false, false, QStringLiteral("/tmp/a b"), false},
    };
    for (const Case& c : cases) {
        CExtractDlg dlg(c.nothingSelected);
        EXPECT_EQ(dlg.ControlAs<QRadioButton>(1020)->isEnabled(), !c.nothingSelected);
        EXPECT_EQ(dlg.ControlAs<QRadioButton>(1021)->isChecked(), c.nothingSelected);
        dlg.ControlAs<QComboBox>(1017)->setEditText(c.typed);
        if (c.pickAll) dlg.ControlAs<QRadioButton>(1021)->setChecked(true);
        dlg.ControlAs<QCheckBox>(1150)->setChecked(c.openAfter);
        dlg.ControlAs<QCheckBox>(1460)->setChecked(c.overwrite);
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        const app::ExtractRequest& r = dlg.Request();
        EXPECT_EQ(QString::fromStdU16String(r.destination), c.destination);
        EXPECT_EQ(r.allFiles, c.allFiles);
        EXPECT_EQ(r.openFolderAfter, c.openAfter);
        EXPECT_EQ(r.options.overwriteWithoutAsking, c.overwrite);
        // No case sets overwriteSilently; only the check box 1460 maps to overwriteWithoutAsking.
        EXPECT_FALSE(r.options.overwriteSilently);
    }
    // The next dialog offers the destinations, newest first and selected.
    CExtractDlg next(false);
    QComboBox* combo = next.ControlAs<QComboBox>(1017);
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("/tmp/a b"));
    EXPECT_EQ(combo->itemText(3), QStringLiteral("/tmp/out"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("/tmp/a b"));
    // Under automation ("-auto") the history is offered, none chosen.
    app::g_AutoMode = 1;
    CExtractDlg automated(false);
    app::g_AutoMode = 0;
    EXPECT_EQ(automated.ControlAs<QComboBox>(1017)->count(), 4);
    EXPECT_EQ(automated.ControlAs<QComboBox>(1017)->currentText(), QString());
}

// A box that names no folder of this computer (a relative path, another
// computer's address, any other address, an address a drop appended to the
// folder there) is refused with the reason: the dialog stays, and the
// command extracts nothing.
TEST_F(ExtractDialogTest, ABoxThatNamesNoLocalFolderIsRefused) {
    // Each refusal message must begin with the typed text and contain the reason, which names the
    // part that was refused.
    const struct {
        QString typed;
        std::u16string reason;
    } rows[] = {
        {QStringLiteral("rel"), u"This is not a whole path."},
        {QStringLiteral("file://elsewhere/tmp/x"), u"another computer (\"elsewhere\")"},
        {QStringLiteral("http://example.org/x"), u"This is an address (\"http:\")"},
        {QStringLiteral("/home/user/Extractedfile:///tmp/x"), u"holds an address (\"://\")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        // Boxes pile up across rows, so each row checks only the one box it added.
        const size_t before = inner_.Boxes().size();
        CExtractDlg dlg(true);
        dlg.show();
        QComboBox* box = dlg.ControlAs<QComboBox>(1017);
        box->setEditText(row.typed);
        dlg.accept();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        const std::vector<foundation::ScriptedUiServices::ShownBox> boxes = inner_.Boxes();
        ASSERT_EQ(boxes.size(), before + 1);
        const std::u16string& text = boxes.back().request.text;
        EXPECT_TRUE(text.starts_with(row.typed.toStdU16String())) << platform::Utf16ToUtf8(text);
        EXPECT_NE(text.find(row.reason), std::u16string::npos) << platform::Utf16ToUtf8(text);
    }
    // The whole command: the refused box extracts nothing until the user
    // names a folder or cancels.
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir -p src && echo one > src/a.txt"
          " && SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -J -R -V T -o t.iso src");
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir_ / "t.iso"), false, true, false));
    ASSERT_TRUE(doc);
    const size_t before = inner_.Boxes().size();
    // The zero-delay timer runs once the modal dialog's event loop is spinning. The foreign
    // address is refused (one box), then reject closes the dialog, so RunExtractDialog returns no
    // request.
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<CExtractDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->ControlAs<QComboBox>(1017)->setEditText(QStringLiteral("file://elsewhere/x"));
        dlg->accept();
        dlg->reject();
    });
    EXPECT_FALSE(window::dialogs::RunExtractDialog(nullptr, doc.get(), doc->rootFolder, {}).has_value());
    EXPECT_EQ(inner_.Boxes().size(), before + 1);
    // No folder named "file:" may appear under the home folder or the working directory, so
    // nothing at all was extracted for the refused address.
    EXPECT_FALSE(QDir(QDir::homePath() + QStringLiteral("/file:")).exists());
    EXPECT_FALSE(QDir(QDir::currentPath() + QStringLiteral("/file:")).exists());
}

// The tree mixes nested folders and 300000 random bytes. 7z extracts the same image into "ref",
// and an empty "diff -r" output means the two trees match file for file.
TEST_F(ExtractDialogTest, JobUnderTheProgressDialogMatches7z) {
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && mkdir -p src/sub/deeper && head -c 300000 /dev/urandom > src/sub/big.bin"
          " && echo one > src/a.txt && echo two > src/sub/deeper/b.txt"
          " && SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -J -R -V T -o t.iso src");
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir_ / "t.iso"), false, true, false));
    ASSERT_TRUE(doc);
    RunOk("7z x -y -o" + ShellQuote(dir_ / "ref") + " " + ShellQuote(dir_ / "t.iso") + " >/dev/null");

    app::ExtractRequest request;
    request.destination = platform::Utf8ToUtf16(dir_ / "ours");
    request.allFiles = true;
    // The job returns 1 when the extraction completes; the Cancel run below expects 0.
    EXPECT_EQ(window::dialogs::RunExtractJob(nullptr, doc.get(), doc->rootFolder, {}, request), 1);
    EXPECT_EQ(RunOk("diff -r " + ShellQuote(dir_ / "ours") + " " + ShellQuote(dir_ / "ref")), "");

    // Again over the same files: the worker asks once on the window thread,
    // and "yes to all" answers the rest.
    prompts_.scripted.PushAnswer(foundation::overwrite_answer::kYesToAll);
    EXPECT_EQ(window::dialogs::RunExtractJob(nullptr, doc.get(), doc->rootFolder, {}, request), 1);
    ASSERT_EQ(prompts_.threads.size(), 1u);
    EXPECT_EQ(prompts_.threads[0], QCoreApplication::instance()->thread());
    EXPECT_EQ(RunOk("diff -r " + ShellQuote(dir_ / "ours") + " " + ShellQuote(dir_ / "ref")), "");

    // "Cancel" to the question: the job stops, nothing of the old files lost.
    prompts_.scripted.PushAnswer(foundation::overwrite_answer::kCancel);
    // The standing answer is cleared again, so the "yes to all" from the run above cannot answer
    // this question in place of the queued Cancel.
    foundation::StandingOverwriteAnswer = -1;
    EXPECT_EQ(window::dialogs::RunExtractJob(nullptr, doc.get(), doc->rootFolder, {}, request), 0);
    EXPECT_EQ(RunOk("diff -r " + ShellQuote(dir_ / "ours") + " " + ShellQuote(dir_ / "ref")), "");
}

}  // namespace

namespace {

TEST_F(ExtractDialogTest, LooksRight) {
    CExtractDlg dlg(false);
    dlg.ControlAs<QComboBox>(1017)->setEditText(QStringLiteral("/home/user/Extracted"));
    dlg.show();
    // The short wait lets the show and paint events be processed before the grab.
    QTest::qWait(20);
    const QImage picture = dlg.grab().toImage();
    if (const char* dir = std::getenv("QV_SCREENSHOT_DIR")) picture.save(QString::fromUtf8(dir) + "/extract_dialog.png");
    // With styles active, the top row of the dialog is a near-white shade and the bottom row is
    // 240, 240, 240.
    EXPECT_EQ(QColor(picture.pixel(2, 0)), QColor(252, 252, 254));
    EXPECT_EQ(QColor(picture.pixel(2, picture.height() - 1)), QColor(240, 240, 240));
    // Without the look, the plain dialog face.
    window::dialogs::CAppDialog::SetStylesActive(false);
    const QImage plain = dlg.grab().toImage();
    // Styles are switched back on before the check below, so a failure there does not leave them
    // off for later tests.
    window::dialogs::CAppDialog::SetStylesActive(true);
    EXPECT_EQ(QColor(plain.pixel(2, 0)), dlg.palette().color(QPalette::Window));
}

}  // namespace

namespace {

// Both runs start with 1192 checked and the file name read-only. Choice returns the id of the
// button checked at accept: 1192 by default, 1191 once picked. The screenshot is taken only in the
// default case.
TEST_F(ExtractDialogTest, RunExecutableWarningDefaultsToExtractingFirst) {
    for (bool pickDirect : {false, true}) {
        window::dialogs::CRunExeWarningDlg dlg(QStringLiteral("setup.exe"));
        EXPECT_EQ(dlg.ControlAs<QLineEdit>(1078)->text(), QStringLiteral("setup.exe"));
        EXPECT_TRUE(dlg.ControlAs<QLineEdit>(1078)->isReadOnly());
        EXPECT_TRUE(dlg.ControlAs<QRadioButton>(1192)->isChecked());
        if (pickDirect) dlg.ControlAs<QRadioButton>(1191)->setChecked(true);
        if (const char* dir = std::getenv("QV_SCREENSHOT_DIR"); dir && !pickDirect) {
            dlg.show();
            dlg.grab().save(QString::fromUtf8(dir) + "/run_exe_warning.png");
        }
        dlg.accept();
        EXPECT_EQ(dlg.Choice(), pickDirect ? 1191 : 1192);
    }
}

}  // namespace

namespace {

// Items handed to another program, under the progress dialog: written into
// the work folder (compared with 7z), their paths returned; rendered again,
// a folder's earlier copy is replaced whole.
TEST_F(ExtractDialogTest, TransferRenderUnderTheProgressDialog) {
    RunOk("cd " + ShellQuote(dir_.path()) +
          " && mkdir -p src/sub && echo one > src/a.txt && echo two > src/sub/b.txt"
          " && SOURCE_DATE_EPOCH=1700000000 xorriso -as mkisofs -quiet -J -R -V T -o t.iso src");
    image::DocumentPtr doc(app::OpenImageByPath(platform::Utf8ToUtf16(dir_ / "t.iso"), false, true, false));
    ASSERT_TRUE(doc);
    // The folder comes first and the file second, and the returned paths follow that order, so
    // paths[0] is the copy of "sub".
    std::vector<image::ImageItem*> items{image::FindChildByName(doc->rootFolder, u"sub"),
                                         image::FindChildByName(doc->rootFolder, u"a.txt")};
    ASSERT_TRUE(items[0] && items[1]);
    std::vector<std::u16string> paths;
    ASSERT_EQ(window::dialogs::RunTransferRender(nullptr, doc.get(), doc->rootFolder, items, paths), 1);
    ASSERT_EQ(paths.size(), 2u);
    const std::string sub = platform::Utf16ToUtf8(paths[0]);
    RunOk("7z x -y -o" + ShellQuote(dir_ / "ref") + " " + ShellQuote(dir_ / "t.iso") + " >/dev/null");
    EXPECT_EQ(RunOk("diff -r " + ShellQuote(sub) + " " + ShellQuote(dir_ / "ref/sub")), "");
    EXPECT_EQ(RunOk("cmp " + ShellQuote(platform::Utf16ToUtf8(paths[1])) + " " + ShellQuote(dir_ / "ref/a.txt")), "");
    // The stale file is added to the rendered folder; the second render must replace the folder
    // whole, so "diff -r" against the reference again prints nothing.
    qvtest::WriteFileText(sub + "/stale.txt", "x");
    ASSERT_EQ(window::dialogs::RunTransferRender(nullptr, doc.get(), doc->rootFolder, items, paths), 1);
    EXPECT_EQ(RunOk("diff -r " + ShellQuote(sub) + " " + ShellQuote(dir_ / "ref/sub")), "");
    // The work folder is removed at the end, so its copies do not remain after the test.
    foundation::DeleteTempWorkFolder();
}

}  // namespace
