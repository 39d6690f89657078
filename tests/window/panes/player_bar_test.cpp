// The player row of the main window over a sox-made audio disc: the bar's
// buttons are the frame's commands whichever view has the focus, the sliders
// follow the player and the mixer, and Extract on the disc rips it.

#include "window/panes/player_bar.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/audio_save_routes.h"
#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "audio/player/audio_player.h"
#include "audio/player/mixer_volume.h"
#include "foundation/messages_scripted.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/about_dialog.h"
#include "window/faces/bitmap_slider.h"
#include "window/dialogs/rip_audio_dialog.h"
#include "window/faces/menu_adapter.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/pane_layout.h"
#include "window/frame/command_routes.h"
#include <QListView>
#include "window/panes/track_list_model.h"

using namespace app;
using namespace window;

namespace {

// Each test starts from a shown 1000 by 700 main frame with a two-track audio disc open and the
// player bar found; a failed assertion in SetUp stops the test before its body.
class PlayerRow : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        // Config and runtime folders point into the fixture's temporary folders and the audio sink
        // is set to null, all before the frame is created.
        setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        setenv("QV_AUDIO_SINK", "null", 1);
        // Readers and audio save routes exist before the frame does, and TearDown removes them
        // only after the frame is destroyed.
        app::InstallReaders();
        cmdline::InstallAudioSaveRoutes();
        frame = std::make_unique<CMainFrame>(0, nullptr);
        ASSERT_TRUE(frame->Create());
        frame->resize(1000, 700);
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        panes = frame->findChild<FramePanes*>();
        // Six seconds of 16-bit signed little-endian stereo at 44100 Hz, that is 6 × 44100 × 4 =
        // 1,058,400 raw bytes, the disc's only data file.
        qvtest::RunOk("cd " + qvtest::ShellQuote(dir.path()) +
                      " && sox -n -r 44100 -c 2 -b 16 -e signed -L -t raw disc.bin synth 6 sine 440 vol 0.5");
        // Track 01 is titled One and starts at 00:00:00; track 02 has no title and starts at
        // 00:04:00, four seconds in, so it holds the last two seconds.
        qvtest::WriteFileText(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    TITLE \"One\"\n"
                                                "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n");
        ASSERT_TRUE(OpenFileCommand(platform::Utf8ToUtf16(dir / "disc.cue")));
        QApplication::processEvents();
        // The player row is made when a document first shows it.
        bar = frame->findChild<CPlayerBar*>();
        ASSERT_TRUE(panes && bar);
        frame->UpdateCommandStates();
    }
    void TearDown() override {
        frame->ExecuteCommand(kCmdStop);
        CloseDocument();
        frame.reset();
        cmdline::RemoveAudioSaveRoutes();
        app::UninstallReaders();
        unsetenv("QV_AUDIO_SINK");
        unsetenv("QV_CONFIG_DIR");
    }
    // Searches only the bar's own actions by command id; nullptr when the bar has none, which the
    // tests use to check that a command is absent.
    QAction* BarAction(uint32_t id) const {
        for (QAction* action : bar->actions())
            if (window::CommandIdOf(action) == id) return action;
        return nullptr;
    }

    // Members are destroyed in reverse order, so the scripted UI services stay installed until
    // after the frame, and the temporary folders outlive both.
    qvtest::TempDir config, runtime, dir;
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiInstalled{&ui};
    std::unique_ptr<CMainFrame> frame;
    FramePanes* panes = nullptr;
    CPlayerBar* bar = nullptr;
};

TEST_F(PlayerRow, BarButtonsAreTheFramesCommandsWhateverHasTheFocus) {
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->parentWidget(), panes->PlayerPane());
    for (uint32_t id :
         {kCmdPlay, kCmdStop, kCmdPrevious, kCmdNext, kCmdPlayAll, kCmdPlaySelection, kCmdTrackViewModeMenu})
        EXPECT_TRUE(BarAction(id)) << id;
    // "Play All" and "Play Selection" play: the bar sends no track-moving command.
    EXPECT_EQ(BarAction(kCmdPlayAll)->text(), QStringLiteral("Play All"));
    EXPECT_EQ(BarAction(kCmdPlaySelection)->text(), QStringLiteral("Play Selection"));
    EXPECT_FALSE(BarAction(kCmdTrackUp));
    EXPECT_FALSE(BarAction(kCmdTrackDown));
    // The focus goes to the track view, so the bar's actions must work without the bar holding the
    // focus.
    panes->TrackView()->setFocus();
    QAction* play = BarAction(kCmdPlay);
    ASSERT_TRUE(play);
    ASSERT_TRUE(play->isEnabled());
    // Stop starts disabled because nothing plays yet; it becomes enabled only after Play and a
    // refresh of the command states.
    EXPECT_FALSE(BarAction(kCmdStop)->isEnabled());
    play->trigger();
    ASSERT_TRUE(audio::CurrentPlayback());
    frame->UpdateCommandStates();
    EXPECT_TRUE(BarAction(kCmdStop)->isEnabled());

    if (const char* shots = std::getenv("QV_SCREENSHOT_DIR"))
        frame->grab().save(QString::fromUtf8(shots) + "/player_row.png");
    // The seek slider follows the player; dragging holds it still until release.
    bar->Refresh();
    // The slider's value is a percentage of the track, so any position lies between 0 and 100.
    EXPECT_GE(bar->SeekSlider()->value(), 0);
    EXPECT_LE(bar->SeekSlider()->value(), 100);
    CPlayerBar::Seek(100);   // at most the track's length: no failure, still playing
    EXPECT_TRUE(audio::CurrentPlayback());

    // One drag of the thumb is one seek, on release; the bar's own refresh
    // of the thumb seeks nothing.
    const int seeksBefore = CPlayerBar::SeekCount();
    window::CBitmapSlider* seek = bar->SeekSlider();
    // The drag starts 4 pixels from the left edge and moves to the middle in 10-pixel steps, all
    // at mid height.
    const QPoint from(4, seek->height() / 2), to(seek->width() / 2, seek->height() / 2);
    QTest::mousePress(seek, Qt::LeftButton, {}, from);
    for (int x = from.x(); x <= to.x(); x += 10) QTest::mouseMove(seek, QPoint(x, to.y()));
    // A refresh while the button is still down counts no seek.
    bar->Refresh();
    EXPECT_EQ(CPlayerBar::SeekCount(), seeksBefore);
    QTest::mouseRelease(seek, Qt::LeftButton, {}, to);
    EXPECT_EQ(CPlayerBar::SeekCount(), seeksBefore + 1);
    // Several refreshes and queued events after the release still leave exactly one seek counted.
    for (int i = 0; i < 3; ++i) bar->Refresh();
    QApplication::processEvents();
    EXPECT_EQ(CPlayerBar::SeekCount(), seeksBefore + 1);

    BarAction(kCmdStop)->trigger();
    EXPECT_FALSE(audio::CurrentPlayback());
    bar->Refresh();
    EXPECT_EQ(bar->SeekSlider()->value(), 0);

    // Without a mixer the volume slider cannot be used.
    EXPECT_EQ(bar->VolumeSlider()->isEnabled(), audio::GetMixerVolumePercent() >= 0);
}

// Expected targets for a percent of a track length: 50% of 1000 gives 501, 0% and negative
// percents give 1, 100% and above give the length, and a zero or negative length gives 0.
TEST(PlayerBarSeek, TargetsWithinTheTrack) {
    const struct {
        int percent;
        int64_t length, target;
    } rows[] = {
        {0, 1000, 1},          {50, 1000, 501},  {100, 1000, 1000}, {150, 1000, 1000}, {-5, 1000, 1},
        {100, 0, 0},           {50, 0, 0},       {100, -1, 0},      {99, 1, 1},
        {100, INT64_MAX / 100, INT64_MAX / 100},
    };
    // The last row expects 100% of INT64_MAX / 100 back unchanged, a length near the top of the
    // int64 range; 99% of length 1 still gives 1.
    for (const auto& row : rows)
        EXPECT_EQ(CPlayerBar::SeekTarget(row.percent, row.length), row.target) << row.percent << " " << row.length;
}

TEST_F(PlayerRow, TrackListModesFromBothViewMenus) {
    // A command counts as checked only when its group has a handler and that handler has a checked
    // callback returning true.
    auto checked = [](uint32_t id) {
        const CommandHandler* handler = HandlerOfGroup(GroupOfCommand(id));
        return handler && handler->checked && handler->checked(id);
    };
    // On an audio CD the main View menu's modes are the track list's too.
    const struct {
        uint32_t command;
        int mode;
    } rows[] = {{kCmdTrackLargeIcon, 0}, {kCmdTrackList, 2}, {kCmdSmallIcon, 1}, {kCmdDetail, 3}};
    for (const auto& row : rows) {
        ASSERT_TRUE(frame->ExecuteCommand(row.command)) << row.command;
        EXPECT_EQ(panes->TrackViewMode(), row.mode) << row.command;
        EXPECT_TRUE(checked(kCmdFirstTrackMode + row.mode));
        EXPECT_TRUE(checked(kCmdFirstMode + row.mode));
        EXPECT_EQ(panes->TrackIconView()->isVisible(), row.mode != 3);
    }
    // The list mode shows the titles; both views share one selection.
    ASSERT_TRUE(frame->ExecuteCommand(kCmdTrackList));
    // Row 0 in the list column shows the first track's cue TITLE.
    EXPECT_EQ(panes->TrackIconView()->model()->index(0, panes->TrackIconView()->modelColumn()).data().toString(),
              QStringLiteral("One"));
    ASSERT_TRUE(frame->ExecuteCommand(kCmdTrackSelectAll));
    // Selecting all gives both tracks, both in the panes' selection and in the icon view's
    // selection model.
    EXPECT_EQ(panes->SelectedTracks().size(), 2u);
    EXPECT_EQ(panes->TrackIconView()->selectionModel()->selectedRows().size(), 2);
    EXPECT_TRUE(frame->IsCommandEnabled(kCmdTrackViewModeMenu));
}

TEST_F(PlayerRow, ExtractOnTheDiscRipsItsTracks) {
    ASSERT_EQ(image::g_CurrentDocument->ripFlag, 1);
    ASSERT_TRUE(frame->IsCommandEnabled(kCmdExtractItems));
    // Nothing selected: every track.
    panes->TrackView()->clearSelection();
    // The zero-delay timer fires inside the modal dialog's event loop; it sets the output folder
    // in control 1017, picks FLAC in control 1367 and accepts, and the lambda returns the folder's
    // ls listing.
    auto ripInto = [&](const std::string& out) {
        QString caption;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<window::dialogs::CRipAudioDlg*>(QApplication::activeModalWidget());
            // With no rip dialog active the callback does nothing, so the caption stays empty and
            // the caption check fails.
            if (!dlg) return;
            caption = dlg->windowTitle();
            dlg->ControlAs<QComboBox>(1017)->setEditText(QString::fromStdString(out));
            dlg->ControlAs<QComboBox>(1367)->setCurrentIndex(dlg->ControlAs<QComboBox>(1367)->findText("FLAC"));
            dlg->accept();
        });
        EXPECT_TRUE(frame->ExecuteCommand(kCmdExtractItems));
        EXPECT_EQ(caption, QStringLiteral("Rip Audio CD"));
        return qvtest::RunOk("ls " + qvtest::ShellQuote(out));
    };
    // The titled track is named after its title and the untitled one after its number.
    EXPECT_EQ(ripInto(dir / "all"), "01-One.flac\n02-Track02.flac\n");
    qvtest::RunOk("cd " + qvtest::ShellQuote(dir / "all") + " && flac -s -t 01-One.flac 02-Track02.flac");
    // A selection narrows the rip to it.
    panes->TrackView()->selectionModel()->select(panes->TracksModel()->index(1, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // With only row 1 selected, the rip writes only the second track.
    EXPECT_EQ(ripInto(dir / "second"), "02-Track02.flac\n");
}

TEST_F(PlayerRow, AboutComesFromTheHelpMenu) {
    QString version;
    // Same pattern as the rip: the timer reads label control 1323 from the modal About dialog and
    // then closes it.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<window::dialogs::CAboutDlg*>(QApplication::activeModalWidget());
        if (!dlg) return;
        version = dlg->ControlAs<QLabel>(1323)->text();
        dlg->accept();
    });
    ASSERT_FALSE(frame->ActionsOf(kCmdAbout).isEmpty());
    frame->UpdateCommandStates();
    EXPECT_TRUE(frame->ActionsOf(kCmdAbout).front()->isEnabled());
    frame->ActionsOf(kCmdAbout).front()->trigger();
    EXPECT_EQ(version, QStringLiteral("Version 2.8"));
}

}  // namespace
