// Music added to an audio CD project from the window, over sox-made WAV
// files: the tool bar's Add there adds music through the file dialog, and
// Paste in the track list adds the files another program put on the
// clipboard as tracks; on an archive both stay with the file commands.

#include "window/frame/music_add_command.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/document_lifecycle.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "tests/support/test_support.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/window/qt_application.h"
#include "window/frame/main_frame.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace app::ui {
namespace {

constexpr uint32_t kCmdAddPopup = 33211, kCmdPasteTracks = 33220;

class MusicAdd : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        qvtest::UsePrivateProgramFolders(config.path(), runtime.path(), install.path());
        g_ExitAfterStartup = 0;
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                      " && sox -n -r 44100 -c 2 -b 16 a.wav synth 1 sine 440 vol 0.5"
                      " && sox -n -r 44100 -c 2 -b 16 b.wav synth 1 sine 660 vol 0.5");
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        panes = frame->findChild<FramePanes*>(QString(), Qt::FindDirectChildrenOnly);
    }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        CloseDocument();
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
        ClearDocumentModified();   // the last row's tracks are not kept
        if (row.audio) ASSERT_EQ(NewCommand([] { return NewAudioCdDocument({}); }), 1);
        else ASSERT_EQ(NewCommand([] { return NewArchiveDocument({}, 1); }), 1);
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
    ASSERT_EQ(NewCommand([] { return NewAudioCdDocument({}); }), 1);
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
    ClearDocumentModified();
    ASSERT_EQ(NewCommand([] { return NewArchiveDocument({}, 1); }), 1);
    EXPECT_TRUE(frame->IsCommandEnabled(kCmdAddPopup));
    EXPECT_EQ(Tracks(), 0);
}

}  // namespace
}  // namespace app::ui
