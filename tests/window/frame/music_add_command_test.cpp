// Music added to an audio CD project from the window, over sox-made WAV
// files: the tool bar's Add there adds music through the file dialog, and
// Paste in the track list adds the files another program put on the
// clipboard as tracks; on an archive both stay with the file commands. The
// files are probed on a worker under the adding dialog, whose counts and the
// track list move while it runs; a cancel keeps the tracks finished before it.

#include "window/frame/music_add_command.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "app/document_lifecycle.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/add_progress_dialog.h"
#include "window/frame/main_frame.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace window {
namespace {

constexpr uint32_t kCmdAddPopup = 33211, kCmdPasteTracks = 33220;

// Holds the worker at the question about a file added again until the test
// answers it; every other box is answered from the queue.
class HeldDuplicateQuestion final : public foundation::ScriptedUiServices {
public:
    int ShowMessageBox(const foundation::MessageBoxRequest& request) override {
        if (request.text.find(u"add the file again") == std::u16string::npos)
            return foundation::ScriptedUiServices::ShowMessageBox(request);
        std::unique_lock<std::mutex> guard(lock_);
        asked_ = true;
        answered_.wait(guard, [this] { return answer_ != 0; });
        return answer_;
    }
    bool Asked() {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_;
    }
    void Answer(int answer) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            answer_ = answer;
        }
        answered_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable answered_;
    bool asked_ = false;
    int answer_ = 0;
};

class MusicAdd : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
        app::g_ExitAfterStartup = 0;
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                      " && sox -n -r 44100 -c 2 -b 16 a.wav synth 1 sine 440 vol 0.5"
                      " && sox -n -r 44100 -c 2 -b 16 b.wav synth 1 sine 660 vol 0.5"
                      " && sox -n -r 44100 -c 2 -b 16 c.flac synth 2 sine 550 vol 0.5"
                      " && ln a.wav again.wav");
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        panes = frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly);
    }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        app::CloseDocument();
        frame.reset();
        foundation::ResetLanguageStateForTests();
        unsetenv("QV_CONFIG_DIR");
    }
    int Tracks() const {
        const image::ImageContext* doc = image::g_CurrentDocument;
        return doc && doc->trackList ? doc->trackList->trackCount : 0;
    }
    // Files on the clipboard as a file manager puts them there.
    void CopyFiles(const std::vector<std::string>& names) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const std::string& name : names) urls << QUrl::fromLocalFile(QString::fromStdString(dir / name));
        data->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(data);
    }

    qvtest::TempDir config, install, runtime, dir;
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
    FramePanes* panes = nullptr;
};

TEST_F(MusicAdd, PastedFilesBecomeTracksOfAnAudioCdOnly) {
    struct Row {
        const char* name;
        bool audio;
        std::vector<std::string> copied;
        bool paste;
        int tracks;
    };
    const Row rows[] = {
        {"two files on an audio CD", true, {"a.wav", "b.wav"}, true, 2},
        {"nothing copied", true, {}, false, 0},
        {"an archive takes no tracks", false, {"a.wav"}, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        app::ClearDocumentModified();   // the last row's tracks are not kept
        if (row.audio) ASSERT_EQ(app::NewCommand([] { return app::NewAudioCdDocument({}); }), 1);
        else ASSERT_EQ(app::NewCommand([] { return app::NewArchiveDocument({}, 1); }), 1);
        QGuiApplication::clipboard()->clear();
        if (!row.copied.empty()) CopyFiles(row.copied);
        EXPECT_EQ(frame->IsCommandEnabled(kCmdPasteTracks), row.paste);
        frame->ExecuteCommand(kCmdPasteTracks);
        EXPECT_EQ(Tracks(), row.tracks);
        EXPECT_EQ(panes->TracksModel()->rowCount(), row.tracks);
        EXPECT_EQ(image::g_CurrentDocument->modified != 0, row.tracks > 0);
    }
}

TEST_F(MusicAdd, TheToolBarsAddOnAnAudioCdAddsMusic) {
    ASSERT_EQ(app::NewCommand([] { return app::NewAudioCdDocument({}); }), 1);
    ASSERT_TRUE(frame->IsCommandEnabled(kCmdAddPopup));
    const QString chosen = QString::fromStdString(dir / "b.wav");
    bool answered = false;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!files) return;
        files->selectFile(chosen);
        answered = true;
        static_cast<QDialog*>(files)->accept();   // as its Open button does
    });
    answerer.start(20);
    ASSERT_TRUE(frame->ExecuteCommand(kCmdAddPopup));
    answerer.stop();
    EXPECT_TRUE(answered);
    EXPECT_EQ(Tracks(), 1);
    // On an archive the same button adds files and folders (the editing command).
    app::ClearDocumentModified();
    ASSERT_EQ(app::NewCommand([] { return app::NewArchiveDocument({}, 1); }), 1);
    EXPECT_TRUE(frame->IsCommandEnabled(kCmdAddPopup));
    EXPECT_EQ(Tracks(), 0);
}

TEST_F(MusicAdd, TheAddRunsUnderTheAddingDialogAndACancelKeepsTheTracksFinished) {
    struct Row {
        const char* name;
        bool cancel;
        int tracks;
    };
    // The worker stops at the second file (the first one again) until the
    // test answers: by then the first track is in the list and counted. The
    // answer lets that track finish; after a cancel nothing more is added.
    for (const Row& row : {Row{"the add runs to its end", false, 4}, Row{"cancel: the tracks finished stay", true, 2}}) {
        SCOPED_TRACE(row.name);
        app::ClearDocumentModified();
        ASSERT_EQ(app::NewCommand([] { return app::NewAudioCdDocument({}); }), 1);
        CopyFiles({"a.wav", "again.wav", "b.wav", "c.flac"});
        HeldDuplicateQuestion held;
        foundation::ScopedServices<foundation::SetUiServices> heldInstalled{&held};
        QString midCounts, endCounts;
        int midRows = -1;
        bool cancelled = false, watching = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<window::dialogs::CAddProgressDlg*>(QApplication::activeModalWidget());
            if (!dialog) return;
            auto* counts = qobject_cast<QLabel*>(dialog->Control(window::dialogs::CAddProgressDlg::kCountsText));
            if (!watching) {
                watching = true;
                QObject::connect(dialog, &QDialog::finished, [&endCounts, counts] { endCounts = counts->text(); });
            }
            if (!held.Asked() || midRows >= 0 || panes->TracksModel()->rowCount() < 1) return;
            midRows = panes->TracksModel()->rowCount();
            midCounts = counts->text();
            if (const char* shots = std::getenv("QV_SHOT_DIR"))
                dialog->grab().save(QString::fromUtf8(shots) + "/add_music_progress.png");
            if (row.cancel) {
                held.QueueBoxAnswer(foundation::kIdYes);
                QTest::keyClick(dialog, Qt::Key_Escape);
                cancelled = dialog->Cancelled();
            }
            held.Answer(foundation::kIdYes);
        });
        watcher.start(10);
        ASSERT_TRUE(frame->ExecuteCommand(kCmdPasteTracks));
        watcher.stop();
        EXPECT_EQ(midRows, 1);
        EXPECT_EQ(midCounts, QStringLiteral("0 Folder(s), 1 File(s)"));
        EXPECT_EQ(cancelled, row.cancel);
        EXPECT_EQ(Tracks(), row.tracks);
        EXPECT_EQ(panes->TracksModel()->rowCount(), row.tracks);
        EXPECT_NE(image::g_CurrentDocument->modified, 0);
        EXPECT_EQ(endCounts, QStringLiteral("0 Folder(s), %1 File(s)").arg(row.tracks));
        if (!row.cancel) {
            // In the order of the files, the FLAC file's two seconds last.
            const image::TrackList& list = *image::g_CurrentDocument->trackList;
            EXPECT_EQ(list.tracks[3].fileName, platform::Utf8ToUtf16(dir / "c.flac"));
            EXPECT_EQ(list.tracks[3].length, 150);
            EXPECT_EQ(list.tracks[0].length, 75);
        }
    }
}

}  // namespace
}  // namespace window
