// The frame's player commands over a sox-made WAV project played to the file
// sink: Play runs to the end and the notice clears the player on the window
// thread; Stop waits for the end; the option commands flip their "Status" bits.
// The player bar's Play All and Play Selection play what they say; Previous
// and Next follow the track being played; a double-click on a track plays
// it; with no sound device Play says so.

#include "window/frame/player_commands.h"

#include <QCoreApplication>
#include <QIcon>
#include <QImage>
#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QItemSelectionModel>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "audio/player/audio_player.h"
#include "foundation/messages_scripted.h"
#include "foundation/services.h"
#include "foundation/settings.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sheets/cue_parser.h"
#include "image/sheets/track_list.h"
#include "window/faces/icons.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/pane_layout.h"
#include "window/panes/player_bar.h"
#include "window/panes/track_list_model.h"
#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

namespace window {
namespace {

class PlayerCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        // Settings the commands store, such as the "Status" flags, go to this test's own temporary
        // folder and not to any shared store.
        setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
        // Two tracks of whole sectors: 75 of tone and 38 of noise.
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                      " && sox -D -r 44100 -c 2 -n -b 16 a.wav synth 44100s sine 440 vol 0.5"
                      " && sox -D -r 44100 -c 2 -n -b 16 b.wav synth 22344s whitenoise vol 0.5"
                      " && sox a.wav b.wav all.wav");
        // Each FILE entry carries one track starting at 00:00:00, so track 01 is all of a.wav and
        // track 02 all of b.wav; a CD sector holds 588 stereo frames, so 44100 frames make 75
        // sectors and 22344 make 38.
        qvtest::WriteFileText(dir / "p.cue",
                              "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "FILE \"b.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
        doc = std::make_unique<image::ImageContext>();
        // The image handle is opened on a.wav for reading and only if the file exists; the tracks
        // themselves come from the cue sheet parsed next.
        doc->imageHandle.reset(platform::FileOpenUtf8(dir / "a.wav", platform::FileAccess::Read,
                                                      platform::FileDisposition::OpenExisting));
        // The parser's owning result is released into the raw trackList pointer, and the assertion
        // stops the test if the cue sheet could not be parsed.
        doc->trackList = image::ParseCueSheet(platform::Utf8ToUtf16(dir / "p.cue")).release();
        ASSERT_NE(doc->trackList, nullptr);
        // The document is published globally; the tests then read its trackList to see what the
        // commands did to it.
        image::g_CurrentDocument = doc.get();
    }
    void TearDown() override {
        // The global is cleared here because the fixture's unique_ptr destroys the document after
        // TearDown, which would otherwise leave the global pointing at freed memory.
        image::g_CurrentDocument = nullptr;
        // Each test picks its own sink, so the variable is removed to keep one test's choice from
        // reaching the next.
        unsetenv("QV_AUDIO_SINK");
        unsetenv("QV_CONFIG_DIR");
    }
    // Waits (pumping the window thread's notices) until playback has ended.
    static void WaitForTheEnd(PlayerCommands& commands) {
        // The macro processes events between checks and fails after 20 seconds if the player is
        // still held.
        QTRY_VERIFY_WITH_TIMEOUT(!commands.Player(), 20000);
    }
    qvtest::TempDir config, dir;
    std::unique_ptr<image::ImageContext> doc;
};

TEST_F(PlayerCommandsTest, PlayRunsToTheEndAndTheNoticeClearsThePlayer) {
    setenv("QV_AUDIO_SINK", ("file:" + (dir / "out.raw")).c_str(), 1);
    PlayerCommands commands(nullptr);
    // With no player yet, Play is offered and Stop is not.
    EXPECT_TRUE(commands.Enabled(kCmdPlay));
    EXPECT_FALSE(commands.Enabled(kCmdStop));
    commands.Run(kCmdPlay);
    ASSERT_TRUE(commands.Player());
    // Each pass delivers posted events as well as processing them, so the end notice posted to the
    // window thread arrives; the loop gives up after 5000 passes of about a millisecond each.
    for (int i = 0; i < 5000 && commands.Player(); ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        usleep(1000);
    }
    EXPECT_FALSE(commands.Player());
    EXPECT_FALSE(commands.Enabled(kCmdStop));
    // -1 is how the track list says that no track is playing.
    EXPECT_EQ(doc->trackList->playingTrack, -1);
    // tail -c +45 starts at byte 45, skipping the 44-byte WAV header, so the sink must have
    // received exactly the PCM of both tracks in order.
    qvtest::RunOk("tail -c +45 " + qvtest::ShellQuote(dir / "all.wav") + " | cmp - " + qvtest::ShellQuote(dir / "out.raw"));
}

TEST_F(PlayerCommandsTest, StopWaitsForTheEndAndOptionsToggle) {
    setenv("QV_AUDIO_SINK", "null", 1);
    PlayerCommands commands(nullptr);
    commands.Run(kCmdPlay);
    ASSERT_TRUE(commands.Player());
    // A copy of the shared pointer keeps the player alive for inspection after the commands drop
    // theirs.
    const std::shared_ptr<audio::AudioPlayer> player = commands.Player();
    EXPECT_EQ(doc->trackList->playingTrack, 0);
    EXPECT_FALSE(commands.Enabled(kCmdPrevious));   // previous: already on the first entry
    EXPECT_TRUE(commands.Enabled(kCmdNext));
    commands.Run(kCmdStop);
    EXPECT_FALSE(commands.Player());
    // Stop returns only once the player has finished, so Finished is already true at this point.
    EXPECT_TRUE(player->Finished());
    EXPECT_EQ(doc->trackList->playingTrack, -1);

    // Each Run toggles a single bit, so comparing against before XOR that bit holds whatever state
    // the bit began in; with Repeat already set, for example, the expected value has it cleared.
    const uint32_t before = foundation::GetStatusFlags();
    commands.Run(kCmdRepeat);
    EXPECT_EQ(foundation::GetStatusFlags(), before ^ audio::kStatusRepeat);
    EXPECT_TRUE(commands.Checked(kCmdRepeat));
    commands.Run(kCmdRandom);
    EXPECT_EQ(foundation::GetStatusFlags(), before ^ audio::kStatusRepeat ^ audio::kStatusRandomOrder);
    EXPECT_TRUE(commands.Checked(kCmdRandom));
}

TEST_F(PlayerCommandsTest, PlayPlaysTheChosenTracksOnly) {
    // A frame's track list with the second track chosen: only its sound plays.
    setenv("QV_AUDIO_SINK", ("file:" + (dir / "chosen.raw")).c_str(), 1);
    doc->mixedTracks = true;   // the panes show a track list beside the tree
    CMainFrame frame(0, nullptr);
    auto* panes = new FramePanes(&frame);
    panes->ShowDocument(doc.get());
    ASSERT_EQ(panes->TracksModel()->rowCount(), 2);
    // The whole of row 1, the second track, is selected, and SelectedTracks reports it as the
    // zero-based index 1.
    panes->TrackView()->selectionModel()->select(panes->TracksModel()->index(1, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(panes->SelectedTracks(), std::vector<int>{1});
    // Given the frame, the commands can see the chosen tracks; constructed with nullptr, as in the
    // earlier tests, Play played the whole list.
    PlayerCommands commands(&frame);
    commands.Run(kCmdPlay);
    ASSERT_TRUE(commands.Player());
    for (int i = 0; i < 5000 && commands.Player(); ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        usleep(1000);
    }
    EXPECT_FALSE(commands.Player());
    // Only b.wav's PCM may reach the sink; the sound of track 1 must not.
    qvtest::RunOk("tail -c +45 " + qvtest::ShellQuote(dir / "b.wav") + " | cmp - " +
                  qvtest::ShellQuote(dir / "chosen.raw"));
    panes->ClearViews();
}

TEST_F(PlayerCommandsTest, MovingTracksKeepsThemChosenAndRefusesAtTheEnds) {
    doc->mixedTracks = true;
    CMainFrame frame(0, nullptr);
    auto* panes = new FramePanes(&frame);
    panes->ShowDocument(doc.get());
    PlayerCommands commands(&frame);
    // The file name of the track at a given position shows which track now sits there after a
    // move.
    const auto file = [&](int track) { return doc->trackList->tracks[size_t(track)].fileName; };
    const std::u16string a = file(0), b = file(1);
    // The selection is cleared first so that exactly one row is chosen.
    auto choose = [&](int row) {
        panes->TrackView()->selectionModel()->clear();
        panes->TrackView()->selectionModel()->select(panes->TracksModel()->index(row, 0),
                                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    struct Row {
        const char* name;
        int chosen;
        uint32_t id;
        bool enabled;
        std::u16string first;   // the first track's file afterwards
        int chosenAfter;
    };
    // The rows run in order and build on one another: the two refused moves leave a first, "second
    // up" puts b first with the selection following to row 0, and "first down again" restores a
    // first with the selection on row 1.
    const Row rows[] = {
        {"first up: refused", 0, kCmdTrackUp, false, a, 0},
        {"last down: refused", 1, kCmdTrackDown, false, a, 1},
        {"second up", 1, kCmdTrackUp, true, b, 0},
        {"first down again", 0, kCmdTrackDown, true, a, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        choose(row.chosen);
        EXPECT_EQ(commands.Enabled(row.id), row.enabled);
        // The command is run even when it is disabled, to check that a refused move changes
        // neither the order nor the selection.
        commands.Run(row.id);
        EXPECT_EQ(file(0), row.first);
        EXPECT_EQ(panes->SelectedTracks(), std::vector<int>{row.chosenAfter});
    }
    // A read-only document moves nothing.
    doc->readOnly = true;
    choose(1);
    EXPECT_FALSE(commands.Enabled(kCmdTrackUp));
    commands.Run(kCmdTrackUp);
    EXPECT_EQ(file(0), a);
    doc->readOnly = false;
    panes->ClearViews();
}

TEST_F(PlayerCommandsTest, TheTrackBeingPlayedShowsThePlayMark) {
    setenv("QV_AUDIO_SINK", "null", 1);
    doc->mixedTracks = true;
    CMainFrame frame(0, nullptr);
    auto* panes = new FramePanes(&frame);
    panes->ShowDocument(doc.get());
    TrackListModel* model = panes->TracksModel();
    // Icons are compared as 16×16 images, since two QIcon objects cannot be compared for equality
    // directly.
    const auto picture = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage play = picture(window::BuiltInIcon(QStringLiteral("media-playback-start")));
    const QImage own = picture(window::BuiltInIcon(QStringLiteral("audio-x-generic")));
    const auto shown = [&](int row) { return picture(model->data(model->index(row, 0), Qt::DecorationRole).value<QIcon>()); };
    // This guards against a missing icon; otherwise null images on both sides could compare equal
    // without proving anything.
    ASSERT_FALSE(play.isNull());
    EXPECT_EQ(shown(0), own);
    EXPECT_EQ(shown(1), own);

    panes->TrackView()->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    PlayerCommands commands(&frame);
    // The spy is attached before Play so that it counts the model's redraw notices that Play
    // causes.
    QSignalSpy redrawn(model, &QAbstractItemModel::dataChanged);
    commands.Run(kCmdPlay);
    ASSERT_TRUE(commands.Player());
    // Row 1 was chosen, so the second track is the one marked as playing.
    EXPECT_EQ(doc->trackList->playingTrack, 1);
    EXPECT_GE(redrawn.count(), 1);
    EXPECT_EQ(shown(0), own);
    EXPECT_EQ(shown(1), play);
    // A screenshot is taken only when the variable is set; the extra event passes let the shown
    // window lay itself out first.
    if (const char* shots = std::getenv("QV_SCREENSHOT_DIR")) {
        frame.resize(760, 520);
        frame.show();
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        frame.grab().save(QString::fromUtf8(shots) + "/playing-mark.png");
    }

    commands.Run(kCmdStop);
    EXPECT_EQ(doc->trackList->playingTrack, -1);
    // Once Stop has cleared playingTrack, the row shows its own icon again.
    EXPECT_EQ(shown(1), own);
    panes->ClearViews();
}

TEST_F(PlayerCommandsTest, PlayAllAndPlaySelectionPlayWhatTheySay) {
    doc->mixedTracks = true;
    CMainFrame frame(0, nullptr);
    auto* panes = new FramePanes(&frame);
    panes->ShowDocument(doc.get());
    PlayerCommands commands(&frame);
    struct Row {
        const char* name;
        std::vector<int> chosen;
        uint32_t id;
        bool enabled;
        const char* heard;   // the WAV file whose sound the sink receives; null: nothing plays
    };
    // Play All ignores the selection, whereas Play Selection with nothing chosen is disabled and,
    // when run, starts no player.
    const Row rows[] = {
        {"Play All with the second track chosen", {1}, kCmdPlayAll, true, "all.wav"},
        {"Play Selection with the second track chosen", {1}, kCmdPlaySelection, true, "b.wav"},
        {"Play All with nothing chosen", {}, kCmdPlayAll, true, "all.wav"},
        {"Play Selection with nothing chosen", {}, kCmdPlaySelection, false, nullptr},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes to its own output file, and the sink variable is set before each Run,
        // so one row's sound never mixes into another's check.
        const std::string out = dir / ("heard" + std::to_string(n++) + ".raw");
        setenv("QV_AUDIO_SINK", ("file:" + out).c_str(), 1);
        panes->TrackView()->selectionModel()->clear();
        for (int track : row.chosen)
            panes->TrackView()->selectionModel()->select(panes->TracksModel()->index(track, 0),
                                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The modified flag is captured before Run so that the next check can show playing leaves
        // it unchanged.
        const bool modified = doc->modified;
        EXPECT_EQ(commands.Enabled(row.id), row.enabled);
        commands.Run(row.id);
        EXPECT_EQ(doc->modified, modified);   // playing changes nothing in the document
        if (!row.heard) {
            EXPECT_FALSE(commands.Player());
            continue;
        }
        ASSERT_TRUE(commands.Player());
        // Playback must end before the next row changes the selection and the sink.
        WaitForTheEnd(commands);
        qvtest::RunOk("tail -c +45 " + qvtest::ShellQuote(dir / row.heard) + " | cmp - " + qvtest::ShellQuote(out));
    }
    EXPECT_EQ(doc->trackList->tracks[0].fileName, platform::Utf8ToUtf16(dir / "a.wav"));   // no track moved
    panes->ClearViews();
}

TEST_F(PlayerCommandsTest, PreviousAndNextFollowTheTrackBeingPlayed) {
    // Real-time playback: the first track lasts one second.
    setenv("QV_AUDIO_SINK", "null", 1);
    doc->mixedTracks = true;
    CMainFrame frame(0, nullptr);
    auto* panes = new FramePanes(&frame);
    panes->ShowDocument(doc.get());
    PlayerCommands commands(&frame);
    auto* bar = frame.findChild<CPlayerBar*>();
    ASSERT_NE(bar, nullptr);
    bar->SeekSlider();   // the bar's buttons are made
    // The bar's action for a command is found through its "commandId" property; nullptr means no
    // such action exists.
    const auto button = [bar](uint32_t id) -> QAction* {
        for (QAction* action : bar->actions())
            if (action->property("commandId").toUInt() == id) return action;
        return nullptr;
    };
    QAction* previous = button(kCmdPrevious);
    QAction* next = button(kCmdNext);
    ASSERT_TRUE(previous && next);
    // States are refreshed once before Play; after Play, no refresh is called, so the actions must
    // follow playback on their own.
    frame.UpdateCommandStates();
    EXPECT_FALSE(previous->isEnabled());

    commands.Run(kCmdPlay);
    ASSERT_TRUE(commands.Player());
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_TRUE(next->isEnabled());
    // The second track starts by itself: Previous is offered at once.
    QTRY_COMPARE_WITH_TIMEOUT(doc->trackList->playingTrack, 1, 20000);
    EXPECT_TRUE(previous->isEnabled());
    EXPECT_FALSE(next->isEnabled());
    previous->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(doc->trackList->playingTrack, 0, 20000);
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_TRUE(next->isEnabled());
    next->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(doc->trackList->playingTrack, 1, 20000);
    commands.Run(kCmdStop);
    EXPECT_FALSE(commands.Player());
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(previous->isEnabled());
    panes->ClearViews();
}

TEST_F(PlayerCommandsTest, ADoubleClickedTrackPlays) {
    setenv("QV_AUDIO_SINK", ("file:" + (dir / "clicked.raw")).c_str(), 1);
    doc->mixedTracks = true;
    CMainFrame frame(0, nullptr);
    auto* panes = new FramePanes(&frame);
    panes->ShowDocument(doc.get());
    PlayerCommands commands(&frame);
    frame.resize(800, 600);
    frame.show();
    // The window has to be exposed before visualRect gives a real position to click.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QTreeView* tracks = panes->TrackView();
    // Column 1 of row 1 is used; the double-click is expected to act on the row as a whole.
    const QRect row = tracks->visualRect(panes->TracksModel()->index(1, 1));
    ASSERT_TRUE(row.isValid());
    QTest::mouseDClick(tracks->viewport(), Qt::LeftButton, {}, row.center());
    // The click is handled through events, so the player is polled for up to 5 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(commands.Player() != nullptr, 5000);
    // The double-click also makes the clicked track the chosen one.
    EXPECT_EQ(panes->SelectedTracks(), std::vector<int>{1});
    WaitForTheEnd(commands);
    qvtest::RunOk("tail -c +45 " + qvtest::ShellQuote(dir / "b.wav") + " | cmp - " +
                  qvtest::ShellQuote(dir / "clicked.raw"));
    panes->ClearViews();
}

TEST_F(PlayerCommandsTest, WithNoSoundDevicePlaySaysSo) {
    setenv("QV_AUDIO_SINK", "alsa:quendravine-no-such-device", 1);
    // While the scope lasts, the scripted services record message boxes instead of showing them.
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> scope(&ui);
    PlayerCommands commands(nullptr);
    commands.Run(kCmdPlay);
    EXPECT_FALSE(commands.Player());
    // Exactly one box is expected, and its text has to name the missing device.
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_NE(ui.Boxes().front().request.text.find(u"no sound device"), std::u16string::npos);
}

}  // namespace
}  // namespace window
