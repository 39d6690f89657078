/*
 * Runs a worker callback on its own thread under the progress dialog and checks what the dialog
 * shows and does as that worker reports, logs, asks questions, is paused or cancelled, or fails to
 * start. Each test builds a CProgressDlg, gives it a worker lambda through SetWorker, then shows
 * it, which starts the worker, and waits for QDialog::finished or for Closing(). The worker
 * reports through ProgressCallbacks and through the process-wide foundation::OperationStatus,
 * which the fixture resets before each test. Latches, atomics and signal spies hand control back
 * and forth between the worker and the test's window thread.
 */
#include "window/dialogs/progress_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <thread>

#include "window/dialogs/progress_prompts.h"
#include "foundation/messages.h"
#include "foundation/messages_scripted.h"
#include "foundation/operation_status.h"
#include "foundation/prompts.h"
#include "foundation/scripted_prompts.h"
#include "image/document/pause_cancel.h"
#include "tests/support/window/qt_application.h"

namespace {

using window::dialogs::CProgressDlg;
using foundation::ProgressCallbacks;

// Shows the dialog (which starts the worker) and waits until it ended.
bool RunToEnd(CProgressDlg& dlg, int timeoutMs = 10000) {
    // The spy exists before show, so a finished signal sent while showing is counted. The count
    // check covers a dialog that already ended, because wait only sees emissions that come after
    // it starts.
    QSignalSpy ended(&dlg, &QDialog::finished);
    // A test that already showed the dialog, as AnimationStandsStillWhileHeld does, only waits
    // here.
    if (!dlg.isVisible()) dlg.show();
    return ended.count() > 0 || ended.wait(timeoutMs);
}

// Tries the control as a label, then as a push button. Any other widget type or an unknown id
// gives an empty string, so assertions can compare against the expected text directly.
QString Text(CProgressDlg& dlg, int id) {
    if (auto* label = dlg.ControlAs<QLabel>(id)) return label->text();
    if (auto* button = dlg.ControlAs<QPushButton>(id)) return button->text();
    return {};
}

class ProgressDialogTest : public ::testing::Test {
protected:
    // Every widget needs a QApplication first. The status is cleared because workers write into it
    // and an earlier test may have left it cancelled or failed.
    void SetUp() override {
        qvtest::EnsureApplication();
        foundation::ResetOperationStatus();
    }
};

TEST_F(ProgressDialogTest, FinishedWorkerEndsTheDialogAfterItReturned) {
    struct Case {
        const char* what;
        bool callFinish;
        bool finishTwice;
    } cases[] = {{"finish once", true, false}, {"finish twice", true, true}, {"no finish", false, false}};
    // Callbacks().finished must read 1 in all three cases: a second Finish is not counted again,
    // and a worker that never calls Finish is still counted once it returns.
    for (const Case& c : cases) {
        CProgressDlg dlg;
        dlg.SetKind(window::dialogs::ProgressKind::Compress);
        dlg.SetItemPath(QStringLiteral("/tmp/disc.iso"));
        dlg.SetTitle(QStringLiteral("Compressing"));
        std::atomic<int> stage{0};
        // A total of 1000 with 1000 done must end at "100%" and a full bar. The sleep after Finish
        // makes the dialog wait for the return, not for Finish.
        dlg.SetWorker([&](ProgressCallbacks* progress) -> int32_t {
            progress->SetTotal(1000);
            progress->SetCurrentItem(u"/tmp/disc.iso");
            progress->AddDone(1000);
            if (c.callFinish) progress->Finish();
            if (c.finishTwice) progress->Finish();
            // Work after Finish still counts: the caller must see this result.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // stage only becomes 2 after the sleep, so seeing 2 once the dialog ended proves it
            // did not close at Finish.
            stage = 2;
            return 42;
        });
        ASSERT_TRUE(RunToEnd(dlg)) << c.what;
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.what;
        EXPECT_TRUE(dlg.WorkerReturned()) << c.what;
        EXPECT_EQ(stage.load(), 2) << c.what;
        EXPECT_EQ(dlg.WorkerResult(), 42) << c.what;
        EXPECT_EQ(dlg.Callbacks().finished.load(), 1) << c.what;
        EXPECT_EQ(Text(dlg, 1423), QStringLiteral("100%")) << c.what;
        // The current item was given as a full path, but only its last component, "disc.iso", is
        // expected on screen.
        EXPECT_EQ(Text(dlg, 1429), QStringLiteral("disc.iso")) << c.what;
        EXPECT_EQ(dlg.ControlAs<QProgressBar>(1043)->value(), dlg.ControlAs<QProgressBar>(1043)->maximum());
        // Once the dialog has ended, no dialog is left registered as the current one.
        EXPECT_EQ(CProgressDlg::Current(), nullptr);
    }
}

TEST_F(ProgressDialogTest, TheBarEndsWhereTheWorkEndedAfterACancelOrAFailure) {
    // The last count comes right after the one before, inside the refresh
    // pacing: it is shown only because the worker returned.
    struct Row {
        const char* what;
        int64_t done;
        int32_t result;
        int32_t status;
        const char* percent;
    } rows[] = {
        {"cancelled part way", 400, 0, foundation::kStatusCancelled, "40%"},
        {"failed part way", 730, -1, foundation::kStatusFailed, "73%"},
        {"finished", 1000, 1, foundation::kStatusNone, "100%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each worker writes OperationStatus, so the next row's dialog would otherwise start with
        // the previous row's cancel or failure.
        foundation::ResetOperationStatus();
        CProgressDlg dlg;
        dlg.SetKind(window::dialogs::ProgressKind::Extract);
        dlg.SetWorker([&row](ProgressCallbacks* progress) -> int32_t {
            progress->SetTotal(1000);
            progress->AddDone(100);
            // Done reaches row.done in two steps: 100, then the rest. For the failed row that is
            // 100 + 630 = 730 of 1000.
            progress->AddDone(row.done - 100);
            // The bar's final value is checked under a cancel, a failure and a plain status alike.
            foundation::OperationStatus = row.status;
            return row.result;
        });
        ASSERT_TRUE(RunToEnd(dlg));
        const QProgressBar* bar = dlg.ControlAs<QProgressBar>(1043);
        ASSERT_GT(bar->maximum(), 0);
        // Compared as a ratio, so the check does not depend on the range the bar uses. For
        // example, 730 of 1000 must show within 0.01 of 0.73, and the text must read "73%".
        EXPECT_NEAR(double(bar->value()) / bar->maximum(), double(row.done) / 1000, 0.01);
        EXPECT_EQ(Text(dlg, 1423), QString::fromLatin1(row.percent));
    }
    // Leaves no cancel or failure behind for the tests that follow.
    foundation::ResetOperationStatus();
}

TEST_F(ProgressDialogTest, LogLinesKeepTheDialogOpenWithClose) {
    // A line logged just before the end must still keep the dialog open.
    for (int round = 0; round < 100; ++round) {
        CProgressDlg dlg;
        // Round 0 logs a second entry that holds a CR LF of its own; the other 99 rounds log a
        // single line, then Finish and return at once.
        dlg.SetWorker([round](ProgressCallbacks* progress) -> int32_t {
            window::dialogs::AddProgressLogLine(u"first 100% \"done\"");
            if (round == 0) window::dialogs::AddProgressLogLine(u"second\r\nline");
            progress->Finish();
            return 1;
        });
        QSignalSpy ended(&dlg, &QDialog::finished);
        dlg.show();
        // Because log lines keep the dialog open, the test waits for the closing state, not for
        // finished, which must not have fired yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Closing(); }, 10000)) << round;
        EXPECT_EQ(ended.count(), 0);
        if (round == 0) {
            EXPECT_EQ(dlg.LogLineCount(), 2);
            // The embedded line break does not split the entry, so the count stays 2. The text
            // joins the entries with a CR LF after each one, and quotes and the percent sign are
            // kept as written.
            EXPECT_EQ(dlg.LogText(), QStringLiteral("first 100% \"done\"\r\nsecond\r\nline\r\n"));
            dlg.CopyLogToClipboard();
            EXPECT_EQ(QApplication::clipboard()->text(), dlg.LogText());
            // Control 2 now reads "Close", and the two other buttons are disabled. One of them is
            // the button that reads "Continue" while paused.
            EXPECT_EQ(Text(dlg, 2), QStringLiteral("Close"));
            EXPECT_FALSE(dlg.ControlAs<QPushButton>(1146)->isEnabled());
            EXPECT_FALSE(dlg.ControlAs<QPushButton>(1421)->isEnabled());
            dlg.accept();   // Enter does nothing
            EXPECT_EQ(ended.count(), 0);
        }
        // Only reject ends the dialog in this state, with exactly one finished signal.
        dlg.reject();       // Close
        EXPECT_EQ(ended.count(), 1);
    }
}

TEST_F(ProgressDialogTest, CancelAndPauseReachTheWorker) {
    struct Case {
        const char* what;
        bool pauseFirst;
        int cancels;
        // The window thread runs the dialog under an operation record of its
        // own: the worker shares it, and nothing reaches the process's.
        bool ownRecord;
    } cases[] = {{"cancel", false, 1, false},
                 {"cancel twice", false, 2, false},
                 {"pause then cancel", true, 1, false},
                 {"cancel under an operation's own record", false, 1, true}};
    for (const Case& c : cases) {
        foundation::ResetOperationStatus();
        // The scope is emplaced only in the own-record case and lives until it is reset, after the
        // dialog has ended.
        std::optional<foundation::OperationScope> operation;
        if (c.ownRecord) operation.emplace();
        CProgressDlg dlg;
        std::latch started(1);
        std::atomic<bool> release{false};
        std::atomic<int> steps{0};
        dlg.SetWorker([&](ProgressCallbacks* progress) -> int32_t {
            // 1 << 20 = 1048576 one-millisecond steps, far more than the test waits for, so only a
            // cancel can end the loop.
            progress->SetTotal(1 << 20);
            // The worker signals that it started, then spins until released, so the pause and the
            // cancels are applied before any step is taken.
            started.count_down();
            while (!release.load()) std::this_thread::yield();
            for (;;) {
                // The loop ends when WaitIfPaused returns 0. With a pause first, steps must stay
                // 0, so a paused then cancelled worker stops at its first call.
                if (image::WaitIfPaused(progress) == 0) break;
                progress->AddDone(1);
                ++steps;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            progress->Finish();
            return 0;
        });
        QSignalSpy ended(&dlg, &QDialog::finished);
        dlg.show();
        started.wait();
        if (c.pauseFirst) {
            // The pause is shown in two places, the button text and the tray menu, both as
            // "Continue".
            dlg.TogglePause();
            EXPECT_EQ(Text(dlg, 1421), QStringLiteral("Continue"));
            EXPECT_TRUE(dlg.TrayMenuTexts().contains(QStringLiteral("Continue")));
        }
        // One or two cancels must not end the dialog, because the worker has not returned yet.
        for (int i = 0; i < c.cancels; ++i) dlg.reject();
        EXPECT_EQ(ended.count(), 0) << c.what;   // only the worker ends the operation
        // Releasing the spin lets the worker reach WaitIfPaused, see the cancel, call Finish and
        // return, which ends the dialog.
        release = true;
        ASSERT_TRUE(ended.count() > 0 || ended.wait(10000)) << c.what;
        EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusCancelled) << c.what;
        if (c.pauseFirst) {
            EXPECT_EQ(steps.load(), 0) << c.what;
        }
        // Ending the scope first shows that the cancel stayed in the operation's own record:
        // afterwards the process's status must still read none.
        operation.reset();
        if (c.ownRecord) {
            EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusNone) << c.what;
        }
    }
}

// Records on which thread each question was shown, and answers from a script.
class ThreadRecordingPrompts final : public foundation::IPromptServices {
public:
    // Notes the thread before passing the request to the scripted answers, so the test can check
    // where each question ran.
    void Show(foundation::UserPromptRequest& request) override {
        threads.push_back(QThread::currentThread());
        scripted.Show(request);
    }
    // Answers are taken in the order PushAnswer queued them.
    foundation::ScriptedPrompts scripted;
    std::vector<QThread*> threads;
};

TEST_F(ProgressDialogTest, WorkerQuestionsAreAskedOnTheWindowThread) {
    foundation::ScriptedUiServices inner;
    // ProgressUiServices wraps the scripted services and is installed for the test's length.
    // Message boxes reach inner through it.
    window::dialogs::ProgressUiServices faces(inner);
    foundation::ScopedServices<foundation::SetUiServices> uiScope(&faces);
    ThreadRecordingPrompts prompts;
    foundation::ScopedServices<foundation::SetPromptServices> promptScope(&prompts);
    // One queued answer for the file-exists question and one for the message box. The test expects
    // each to be used exactly once.
    prompts.scripted.PushAnswer(foundation::overwrite_answer::kYesToAll);
    inner.QueueBoxAnswer(foundation::kIdYes);

    CProgressDlg dlg;
    std::atomic<int32_t> answer{-1};
    std::atomic<int> box{0};
    std::atomic<bool> sawDialogOpen{false};
    dlg.SetWorker([&](ProgressCallbacks* progress) -> int32_t {
        // Read on the worker while the dialog runs. It must be true here and false on the window
        // thread after the end.
        sawDialogOpen = foundation::CurrentUiServices().ProgressDialogOpen();
        static const char16_t name[] = u"a.txt";
        int32_t a = -1;
        // The item name is passed as an intptr_t to a static UTF-16 string, so it outlives the
        // call.
        foundation::RunUserPrompt(foundation::prompt_kind::kFileExists, 0, u"exists", reinterpret_cast<intptr_t>(name),
                                  nullptr, &a, nullptr);
        answer = a;
        box = foundation::AppMessageBox(u"Go on?", foundation::kMbYesNo);
        progress->Finish();
        return 0;
    });
    ASSERT_TRUE(RunToEnd(dlg));
    EXPECT_TRUE(sawDialogOpen.load());
    EXPECT_FALSE(foundation::CurrentUiServices().ProgressDialogOpen());   // on the window thread
    EXPECT_EQ(answer.load(), foundation::overwrite_answer::kYesToAll);
    EXPECT_EQ(box.load(), foundation::kIdYes);
    ASSERT_EQ(prompts.threads.size(), 1u);
    // The worker asked the question, yet it was shown on the application's main thread.
    EXPECT_EQ(prompts.threads[0], QCoreApplication::instance()->thread());
    ASSERT_EQ(inner.Boxes().size(), 1u);
}

TEST_F(ProgressDialogTest, ClosingAnswersPendingQuestionsWithCancel) {
    foundation::ScriptedUiServices inner;
    window::dialogs::ProgressUiServices faces(inner);
    foundation::ScopedServices<foundation::SetUiServices> uiScope(&faces);
    std::atomic<int32_t> answer{-1};
    {
        // Held in a unique_ptr so the dialog can be destroyed while its worker still waits for an
        // answer.
        auto dlg = std::make_unique<CProgressDlg>();
        std::latch asking(1);
        dlg->SetWorker([&](ProgressCallbacks*) -> int32_t {
            static const char16_t name[] = u"a.txt";
            int32_t a = -1;
            asking.count_down();
            foundation::RunUserPrompt(foundation::prompt_kind::kFileExists, 0, u"exists",
                                      reinterpret_cast<intptr_t>(name), nullptr, &a, nullptr);
            answer = a;
            return 0;
        });
        dlg->show();
        asking.wait();
        // Give the question time to be queued; the window never gets to run it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Destroying the dialog must answer the pending question with cancel. Only then does the
        // worker return and store the answer.
        dlg.reset();   // torn down with the question unanswered
    }
    EXPECT_EQ(answer.load(), foundation::overwrite_answer::kCancel);
}

TEST_F(ProgressDialogTest, AThreadThatCannotStartEndsAtOnce) {
    CProgressDlg dlg;
    std::atomic<bool> ran{false};
    dlg.SetWorker([&](ProgressCallbacks*) -> int32_t {
        ran = true;
        return 0;
    });
    // The next thread start is made to fail, so Run returns Rejected without running the worker,
    // sets the status to failed and reports -1 as the worker result.
    CProgressDlg::FailNextThreadStartForTests();
    EXPECT_EQ(dlg.Run(), QDialog::Rejected);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(foundation::OperationStatus.load(), foundation::kStatusFailed);
    EXPECT_EQ(dlg.WorkerResult(), -1);
}

// The name is written into the tip as plain text. % sequences and CR LF stay as they are, and a
// 10000-character name is cut so that the whole tip stays within 127 characters.
TEST_F(ProgressDialogTest, TrayTipsTakeNamesAsText) {
    struct Case {
        QString path;
        QString tipStart;
    } cases[] = {
        {QStringLiteral("/x/a%sb%d.iso"), QStringLiteral("Extracting archive 'a%sb%d.iso'")},
        {QStringLiteral("/x/cr\r\nlf.iso"), QStringLiteral("Extracting archive 'cr\r\nlf.iso'")},
        {QStringLiteral("/x/") + QString(10000, QLatin1Char('n')), QStringLiteral("Extracting archive 'nnn")},
    };
    for (const Case& c : cases) {
        CProgressDlg dlg;
        dlg.SetKind(window::dialogs::ProgressKind::Extract);
        dlg.SetItemPath(c.path);
        dlg.SetTargetFolder(QStringLiteral("/tmp/out"));
        dlg.SetWorker([](ProgressCallbacks*) -> int32_t { return 1; });
        ASSERT_TRUE(RunToEnd(dlg));
        EXPECT_TRUE(dlg.TrayTip().startsWith(c.tipStart)) << dlg.TrayTip().toStdString();
        EXPECT_LE(dlg.TrayTip().size(), 127);
        // The target-folder line and the folder itself are filled from SetTargetFolder.
        EXPECT_EQ(Text(dlg, 1426), QStringLiteral("Extracting archive to:"));
        EXPECT_EQ(Text(dlg, 1427), QStringLiteral("/tmp/out"));
    }
}

TEST_F(ProgressDialogTest, AnimationStandsStillWhileHeld) {
    CProgressDlg dlg;
    std::latch done(1);
    dlg.SetWorker([&](ProgressCallbacks*) -> int32_t {
        done.wait();
        return 0;
    });
    dlg.show();
    // Offscreen there is no notification area: Background must not hide the
    // dialog for good.
    dlg.GoToBackground();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.InBackground());
    // While a message box is open, ticks leave the animation where it is: two ticks keep it at
    // frame 0.
    foundation::MessageBoxOpen = true;
    dlg.TimerTick();
    dlg.TimerTick();
    EXPECT_EQ(dlg.Animation().Frame(), 0);
    // Once cleared, each tick advances one frame, so two ticks reach frame 2.
    foundation::MessageBoxOpen = false;
    dlg.TimerTick();
    dlg.TimerTick();
    EXPECT_EQ(dlg.Animation().Frame(), 2);
    // Releasing the worker lets it return, so RunToEnd can finish the dialog.
    done.count_down();
    ASSERT_TRUE(RunToEnd(dlg));
}

}  // namespace

namespace {

// Saves a picture of the widget when QV_SCREENSHOT_DIR names a folder (a look
// under Xvfb); the pixel checks run either way.
void MaybeSave(QWidget& widget, const char* name) {
    // Nothing is saved unless the variable is set. The grab is taken either way by the caller.
    if (const char* dir = std::getenv("QV_SCREENSHOT_DIR"))
        widget.grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name));
}

TEST_F(ProgressDialogTest, LooksRightMidWay) {
    CProgressDlg dlg;
    dlg.SetKind(window::dialogs::ProgressKind::Extract);
    dlg.SetItemPath(QStringLiteral("/home/user/images/holiday-2026.iso"));
    dlg.SetTargetFolder(QStringLiteral("/home/user/Extracted/holiday-2026"));
    std::latch shot(1);
    std::atomic<bool> reported{false};
    dlg.SetWorker([&](ProgressCallbacks* progress) -> int32_t {
        // A total of 1 << 30 bytes with 24 steps of 12 MiB gives 288 MiB done, about 28%. The 60
        // ms pauses give the dialog elapsed time to estimate the time left from.
        progress->SetTotal(int64_t(1) << 30);
        progress->SetCurrentItem(u"VIDEO_TS/VTS_01_1.VOB");
        for (int i = 0; i < 24; ++i) {
            progress->AddDone(int64_t(12) << 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        window::dialogs::AddProgressLogLine(u"AUDIO_TS/broken.aob: a read error; the file was skipped.");
        reported = true;
        // The worker holds here, so the dialog stays mid-way while its picture is taken.
        shot.wait();
        progress->Finish();
        return 1;
    });
    QSignalSpy ended(&dlg, &QDialog::finished);
    dlg.show();
    // Waits until the worker has logged and the line has reached the dialog on the window thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported.load() && dlg.LogLineCount() == 1; }, 20000));
    // Five ticks and a short wait let the texts refresh and the window repaint before the grab.
    for (int i = 0; i < 5; ++i) dlg.TimerTick();
    QTest::qWait(50);
    EXPECT_FALSE(Text(dlg, 1008).isEmpty());    // time left
    EXPECT_EQ(Text(dlg, 1429), QStringLiteral("VIDEO_TS/VTS_01_1.VOB"));
    const QImage picture = dlg.grab().toImage();
    MaybeSave(dlg, "progress_dialog.png");
    // The shared look: the gradient's first and last rows at the dialog's edge.
    EXPECT_EQ(QColor(picture.pixel(2, 0)), QColor(252, 252, 254));
    EXPECT_EQ(QColor(picture.pixel(2, picture.height() - 1)), QColor(240, 240, 240));
    // Lets the worker Finish. The logged line then keeps the dialog in the closing state until
    // reject.
    shot.count_down();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.Closing(); }, 10000));
    dlg.reject();
    EXPECT_EQ(ended.count(), 1);
}

}  // namespace
