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
#include <QTreeView>
#include <QDropEvent>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <mutex>

#include "app/document_lifecycle.h"
#include "app/startup_state.h"
#include "foundation/language.h"
#include "foundation/messages_scripted.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sectors/sector_io.h"
#include "image/sheets/track_list.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/under_x.h"
#include "tests/support/window/program_folders.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/add_progress_dialog.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace window {
namespace {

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
    // The track holds the file's samples, read through the image core as a
    // burner reads them (sox gives the samples).
    void ExpectTrackIs(int32_t index, const std::string& wav) {
        image::ImageContext* doc = image::g_CurrentDocument;
        ASSERT_TRUE(doc && doc->trackList && index < doc->trackList->trackCount);
        const image::TrackEntry& track = doc->trackList->tracks[size_t(index)];
        EXPECT_EQ(track.fileName, platform::Utf8ToUtf16(dir / wav));
        const std::string raw = dir / (wav + ".raw");
        qvtest::RunOk("sox " + qvtest::ShellQuote(dir / wav) + " -t raw -e signed -b 16 -c 2 -r 44100 " +
                      qvtest::ShellQuote(raw));
        const std::vector<uint8_t> pcm = qvtest::ReadFileBytes(raw);
        ASSERT_EQ(track.length, int32_t((pcm.size() + 2351) / 2352));
        std::vector<uint8_t> sectors(size_t(track.length) * 2352);
        ASSERT_EQ(image::ReadRawSectors(*doc, track.startSector, sectors.data(), track.length), track.length);
        sectors.resize(pcm.size());
        EXPECT_TRUE(sectors == pcm);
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
        EXPECT_EQ(frame->IsCommandEnabled(kCmdTrackPaste), row.paste);
        frame->ExecuteCommand(kCmdTrackPaste);
        EXPECT_EQ(Tracks(), row.tracks);
        EXPECT_EQ(panes->TracksModel()->rowCount(), row.tracks);
        EXPECT_EQ(image::g_CurrentDocument->modified != 0, row.tracks > 0);
    }
}

// Music dropped from another program on the track list: as the window
// system hands it over (the list itself takes no drops, the frame does), a
// copy the dragging program is told of, the new track before the row under
// the drop point and its sectors the WAV's samples; below the rows it goes
// at the end.
TEST_F(MusicAdd, MusicDroppedOnTheTrackListBecomesATrackWhereItIsDropped) {
    ASSERT_EQ(app::NewCommand([] { return app::NewAudioCdDocument({}); }), 1);
    CopyFiles({"a.wav", "b.wav"});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdTrackPaste));
    ASSERT_EQ(Tracks(), 2);
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                  " && sox -n -r 44100 -c 2 -b 16 d.wav synth 1.5 sine 330 vol 0.5"
                  " && sox -n -r 44100 -c 2 -b 16 e.wav synth 0.7 sine 770 vol 0.5");
    frame->resize(900, 600);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    // The frame takes drops once it is painted and started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->acceptDrops(); }));
    QTreeView* list = panes->TrackView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
    struct Row {
        const char* name;
        std::string file;
        int row;          // the list row dropped on; -1 below the rows
        int32_t track;    // where the new track is
    };
    const Row rows[] = {
        {"on the second row", "d.wav", 1, 1},
        {"below the rows", "e.wav", -1, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = Tracks();
        const QPoint inView = row.row >= 0 ? list->visualRect(panes->TracksModel()->index(row.row, 1)).center()
                                           : QPoint(20, list->viewport()->height() - 5);
        const QPoint at = frame->mapFromGlobal(list->viewport()->mapToGlobal(inView));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dir / row.file))});
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame.get(), &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame.get(), &move);
        EXPECT_TRUE(move.isAccepted());
        EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame.get(), &drop);
        EXPECT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Tracks() == before + 1; }));
        EXPECT_EQ(panes->TracksModel()->rowCount(), before + 1);
        ExpectTrackIs(row.track, row.file);
    }
    EXPECT_NE(image::g_CurrentDocument->modified, 0);
}

// Another toolkit's side of the drag: a button that drags the file named on
// the command line and prints each answer its drag gets (target window and
// action), for the test to wait on.
const char* const kDragSource = R"PY(
import sys
import gi
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: F401 (GdkX11 gives windows their X id)

uri = sys.argv[1]


def begun(widget, context):
    last = [None]

    def answered():
        dest = context.get_dest_window()
        copy = context.get_selected_action() & Gdk.DragAction.COPY
        state = "status %d %s" % (dest.get_xid() if dest else 0, "copy" if copy else "none")
        if state != last[0]:
            last[0] = state
            print(state, flush=True)
        return True

    watch = GLib.timeout_add(20, answered)
    widget.connect("drag-end", lambda w, c: GLib.source_remove(watch))


window = Gtk.Window(title="music source")
source = Gtk.Button(label="drag me")
source.set_size_request(200, 80)
source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
source.drag_source_add_uri_targets()
source.connect("drag-data-get", lambda w, c, data, i, t: data.set_uris([uri]))
source.connect("drag-begin", begun)
window.add(source)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
)PY";

// The drag: pressed on the other program's button, moved in steps onto the
// track list's row, moved to and fro there until the button's last answer
// came from the window (X drag-and-drop answers each position in turn), let go.
const char* const kDragScript = R"SH(
set -u
openbox >/dev/null 2>&1 &
echo $! > wm.pid
for _ in $(seq 600); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
/usr/bin/python3 source.py "file://$WAV" > source.log 2>&1 &
echo $! > source.pid
for _ in $(seq 600); do xdotool search --onlyvisible --name 'music source' >/dev/null 2>&1 && break; sleep 0.1; done
src=$(xdotool search --name 'music source' | head -1)
xdotool windowmove --sync "$src" 1000 800
eval $(xdotool getwindowgeometry --shell "$src")
fx=$((X+60)); fy=$((Y+30))
xdotool mousemove --sync $fx $fy mousedown 1
for i in $(seq 1 20); do xdotool mousemove --sync $((fx + (TX-fx)*i/20)) $((fy + (TY-fy)*i/20)); done
accepted() { [ "$(grep '^status' source.log | tail -1)" = "status $FRAME copy" ]; }
for i in $(seq 600); do accepted && break; xdotool mousemove --sync $((TX + i % 2)) $TY; sleep 0.05; done
accepted || echo no-answer
[ -n "$SHOTS" ] && import -window root "$SHOTS/track_drop.png"
xdotool mouseup 1
echo dragged
)SH";

// The drop above over the real X drag-and-drop protocol: the test runs
// itself again under Xvfb on the xcb platform, where a GTK program drags the
// WAV (python3-gi) and xdotool moves the mouse onto the second row.
TEST_F(MusicAdd, MusicDraggedFromAnotherToolkitOverXLandsOnTheRow) {
    if (!std::getenv("QV_TRACK_DROP_UNDER_X")) {
        ASSERT_EQ(qvtest::Run("command -v Xvfb && command -v xdotool && command -v openbox && command -v xprop && "
                              "/usr/bin/python3 -c \"import gi; gi.require_version('Gtk', '3.0'); "
                              "from gi.repository import Gtk\"")
                      .exitCode,
                  0)
            << "Xvfb, xdotool, openbox, xprop and python3-gi with GTK 3 are needed";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        const qvtest::CommandResult r = qvtest::Run(
            "QV_TRACK_DROP_UNDER_X=1 QT_QPA_PLATFORM=xcb timeout 300 " + qvtest::UnderX() +
            qvtest::ShellQuote(self) + " --gtest_filter=MusicAdd.MusicDraggedFromAnotherToolkitOverXLandsOnTheRow 2>&1");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return;
    }
    ASSERT_EQ(app::NewCommand([] { return app::NewAudioCdDocument({}); }), 1);
    CopyFiles({"a.wav", "b.wav"});
    ASSERT_TRUE(frame->ExecuteCommand(kCmdTrackPaste));
    ASSERT_EQ(Tracks(), 2);
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) + " && sox -n -r 44100 -c 2 -b 16 d.wav synth 1.5 sine 330 vol 0.5");
    qvtest::WriteFileText(dir / "source.py", kDragSource);
    qvtest::WriteFileText(dir / "drag.sh", kDragScript);
    frame->resize(900, 600);
    frame->move(0, 0);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    // The frame takes drops once it is painted and started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->acceptDrops(); }));
    QTreeView* list = panes->TrackView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }));
    const QPoint target = list->viewport()->mapToGlobal(list->visualRect(panes->TracksModel()->index(1, 1)).center());
    const char* shots = std::getenv("QV_SCREENSHOT_DIR");
    const std::string command = "cd " + qvtest::ShellQuote(dir.path()) + " && WAV=" + qvtest::ShellQuote(dir / "d.wav") +
                                " FRAME=" + std::to_string(frame->winId()) + " TX=" + std::to_string(target.x()) +
                                " TY=" + std::to_string(target.y()) + " SHOTS=" + qvtest::ShellQuote(shots ? shots : "") +
                                " bash drag.sh 2>&1";
    std::atomic<bool> done{false};
    qvtest::CommandResult dragged;
    std::thread mouse([&] {
        dragged = qvtest::Run(command);
        done = true;
    });
    // The window answers the drag on this thread meanwhile.
    const bool finished = QTest::qWaitFor([&] { return done.load(); }, 300000);
    mouse.join();
    ASSERT_TRUE(finished);
    EXPECT_NE(dragged.output.find("dragged"), std::string::npos) << dragged.output;
    EXPECT_EQ(dragged.output.find("no-answer"), std::string::npos) << dragged.output;
    ASSERT_TRUE(QTest::qWaitFor([&] { return Tracks() == 3; }, 60000)) << Tracks();
    ExpectTrackIs(1, "d.wav");
    ExpectTrackIs(2, "b.wav");
    qvtest::Run("cd " + qvtest::ShellQuote(dir.path()) + " && kill $(cat source.pid) $(cat wm.pid)");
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
        ASSERT_TRUE(frame->ExecuteCommand(kCmdTrackPaste));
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
