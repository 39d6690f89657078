// The audio CD and data disc burn dialogs over the main window's project:
// their panes share the main lists' models and selections (two rows chosen
// here are exactly the two chosen there, a folder opened here is the folder
// shown there, the root shows the project's label), a header click sorts both
// lists, and a data project is burnt from the dialog with its typed label,
// its edit buttons and views disabled meanwhile, the disc read by isoinfo;
// the audio dialog's Add and Remove add music files as tracks and delete the
// chosen ones through the main window's own commands.

#include "window/dialogs/burn_views.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include "app/disc_opener_services.h"
#include "app/document_edits.h"
#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "audio/tracks/track_model.h"
#include "burn/burn_drive_support.h"
#include "image/build/add_disk_files.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/document/item_tree.h"
#include "image/iso/volume_texts.h"
#include "optical/burn/burn_engine.h"
#include "optical/drive/disc_document_opener.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/burn_action_dialog.h"
#include "window/dialogs/burn_dialog.h"
#include "window/dialogs/burn_event_list.h"
#include "window/frame/command_routes.h"
#include "window/frame/main_frame.h"
#include "window/models/command_ids.h"
#include "window/panes/folder_tree_model.h"
#include "window/panes/item_list_model.h"
#include "window/panes/pane_layout.h"
#include "window/panes/track_list_model.h"

namespace {

using window::dialogs::CBurnDlg;

std::string Q(const std::string& s) { return qvtest::ShellQuote(s); }

bool WaitIdle(CBurnDlg& dialog) {
    QElapsedTimer clock;
    clock.start();
    while (dialog.Busy() && clock.elapsed() < 120000) QTest::qWait(20);
    QTest::qWait(20);
    return !dialog.Busy();
}

int RowNamed(QAbstractItemModel* model, const QString& name) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data().toString() == name) return row;
    return -1;
}

QPoint RowPoint(QTreeView* view, int row) { return view->visualRect(view->model()->index(row, 0)).center(); }

// The main window commands the dialog's edit buttons run, clicked in turn,
// taken by stand-in handlers of their groups for the time of the clicks.
std::vector<uint32_t> CommandsOfButtons(CBurnDlg& dialog, const std::vector<int>& buttons) {
    using window::CommandGroup;
    std::vector<uint32_t> ran;
    // Registered last, the stand-in is asked first.
    window::RegisterCommands(
        &ran,
        [](uint32_t id) {
            const CommandGroup group = window::GroupOfCommand(id);
            return group == CommandGroup::Editing || group == CommandGroup::Player;
        },
        {[&ran](uint32_t id) { ran.push_back(id); }, nullptr, nullptr});
    for (int id : buttons)
        if (auto* button = dialog.ControlAs<QPushButton>(id)) button->click();
    window::UnregisterCommands(&ran);
    return ran;
}

// The data disc dialog's first question, answered with OK once it shows
// (with "Append data to disc" chosen when asked to).
struct ActionQuestion {
    bool append = false;
    bool import = true;
    bool shown = false;
    bool sessionsEnabled = true;
    QStringList sessions;   // listed once append was chosen
    char16_t letter = 0;
    void AnswerWhenShown() {
        QTimer::singleShot(10, [this] {
            auto* question = qobject_cast<window::dialogs::CBurnActionDlg*>(QApplication::activeModalWidget());
            if (!question) return AnswerWhenShown();
            shown = true;
            EXPECT_TRUE(question->ControlAs<QRadioButton>(1545)->isChecked());
            sessionsEnabled = question->Control(1547)->isEnabled();
            letter = question->DriveLetter();
            if (append) {
                question->ControlAs<QRadioButton>(1546)->setChecked(true);
                auto* list = question->ControlAs<QListWidget>(1547);
                for (int row = 0; row < list->count(); ++row) sessions << list->item(row)->text();
                EXPECT_TRUE(question->ControlAs<QCheckBox>(1150)->isChecked()) << "a session is imported by default";
                question->ControlAs<QCheckBox>(1150)->setChecked(import);
            }
            if (const char* shots = std::getenv("QV_SHOT_DIR"))
                question->grab().save(QString::fromUtf8(shots) + QStringLiteral("/burn_action.png"));
            question->accept();
        });
    }
};

struct BurnViewsTest : ::testing::Test {
    BurnViewsTest() {
        ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
        qvtest::EnsureApplication();
        app::InstallReaders();
    }
    ~BurnViewsTest() override {
        app::CloseDocument();
        app::UninstallReaders();
        ::unsetenv("QV_CONFIG_DIR");
    }
    qvtest::TempDir config;
};

TEST_F(BurnViewsTest, DataDiscDialogSharesTheMainListsAndBurnsTheProject) {
    burntest::BurnDrive drive;
    qvtest::RunOk("mkdir -p " + Q(drive.dir / "src/one") + " " + Q(drive.dir / "src/two") + " && head -c 200000 /dev/urandom > " +
                  Q(drive.dir / "src/one/r.bin") + " && touch " + Q(drive.dir / "src/a.txt") + " " +
                  Q(drive.dir / "src/b.txt"));
    const std::string out = drive.dir / "export";
    qvtest::RunOk("mkdir -p " + Q(out));
    ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nwrite capacity=359849 export=" + out + "\n"))
        << drive.soft.lastError;
    window::CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    auto* panes = frame.findChild<window::FramePanes*>();
    ASSERT_NE(panes, nullptr);
    app::CloseDocument();
    ASSERT_EQ(app::NewImageDocument({}, 1), 1);
    image::ImageContext* project = image::g_CurrentDocument;
    ASSERT_NE(image::AddDiskFolderContents(project, project->rootFolder, platform::Utf8ToUtf16(drive.dir / "src"), nullptr), 0);
    // Shown a second time with a new label: the root shows the new label.
    image::SetVolumeField(*project, image::kVolumeLabel, u"PROJECT");
    frame.ShowDocument(project);

    CBurnDlg dialog(CBurnDlg::kDataTemplate, panes, &frame);
    dialog.resize(700, 640);
    ActionQuestion question;
    question.AnswerWhenShown();
    dialog.show();
    QTest::qWait(30);
    // Asked once on the first show: a new disc, on the dialog's writer.
    EXPECT_TRUE(question.shown);
    EXPECT_FALSE(question.sessionsEnabled);
    EXPECT_EQ(question.letter, u'E');
    EXPECT_EQ(dialog.SelectedDriveLetter(), u'E');
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Burn Data Disc -- CD, DVD, BD"));
    window::dialogs::CBurnTreeView* tree = dialog.TreeView();
    window::dialogs::CBurnFileView* list = dialog.FileView();
    ASSERT_TRUE(tree->isVisible());
    EXPECT_EQ(tree->currentIndex(), panes->TreeModel()->RootIndex());
    EXPECT_EQ(tree->currentIndex().data().toString(), QStringLiteral("PROJECT"));
    EXPECT_EQ(dialog.ControlAs<QLineEdit>(1153)->text(), QStringLiteral("PROJECT"));
    ASSERT_EQ(list->model()->rowCount(), 4);

    // A click and a Ctrl+click here: exactly those two in the main list.
    const int a = RowNamed(list->model(), QStringLiteral("a.txt"));
    const int two = RowNamed(list->model(), QStringLiteral("two"));
    ASSERT_GE(a, 0);
    ASSERT_GE(two, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, a));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, RowPoint(list, two));
    std::set<std::u16string> chosen;
    for (image::ImageItem* item : panes->SelectedItems()) chosen.insert(std::u16string(item->name.view()));
    EXPECT_EQ(chosen, (std::set<std::u16string>{u"a.txt", u"two"}));

    // A header clicked twice: both lists by size, then the other way.
    QHeaderView* header = list->header();
    for (bool ascending : {true, false}) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 5, 5));
        EXPECT_EQ(panes->ListModel()->SortColumn(), 1);
        EXPECT_EQ(panes->ListModel()->SortAscending(), ascending);
        EXPECT_EQ(header->sortIndicatorSection(), 1);
        EXPECT_EQ(header->sortIndicatorOrder(), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }

    // A folder opened here is the folder the main list shows.
    const int one = RowNamed(list->model(), QStringLiteral("one"));
    ASSERT_GE(one, 0);
    // A view takes a double click only on the row pressed just before.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, one));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, one));
    ASSERT_NE(panes->ListModel()->Folder(), nullptr);
    EXPECT_EQ(panes->ListModel()->Folder()->path, u"one");
    EXPECT_EQ(RowNamed(list->model(), QStringLiteral("r.bin")), 0);
    tree->ShowRoot();
    EXPECT_EQ(panes->ListModel()->Folder(), project->rootFolder);
    EXPECT_TRUE(dialog.ControlAs<QProgressBar>(1535)->text().endsWith(QStringLiteral(" / 4700MB")));
    if (const char* shots = std::getenv("QV_SHOT_DIR"))
        dialog.grab().save(QString::fromUtf8(shots) + QStringLiteral("/burn_data_disc.png"));

    // Add files and folders, delete the chosen ones; no track moves here.
    EXPECT_EQ(CommandsOfButtons(dialog, {1538, 1149, 1539, 1540}),
              (std::vector<uint32_t>{window::kCmdAddFiles, window::kCmdDeleteItems}));

    // Burnt with the label typed in; nothing of the project edited meanwhile.
    dialog.ControlAs<QLineEdit>(1153)->setText(QStringLiteral("MYDISC"));
    dialog.ControlAs<QPushButton>(1179)->click();
    ASSERT_TRUE(dialog.Busy());
    for (int id : {1538, 1149, 1153}) EXPECT_FALSE(dialog.Control(id)->isEnabled()) << id;
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(tree->isEnabled());
    ASSERT_TRUE(WaitIdle(dialog));
    const QString events = dialog.Events()->EventsText();
    EXPECT_TRUE(events.contains(QStringLiteral("Burning successful."))) << events.toStdString();
    for (int id : {1538, 1149, 1153}) EXPECT_TRUE(dialog.Control(id)->isEnabled()) << id;
    EXPECT_EQ(tree->currentIndex().data().toString(), QStringLiteral("MYDISC"));
    const std::string info = qvtest::RunOk("isoinfo -d -i " + Q(out + "/disc.iso"));
    EXPECT_NE(info.find("Volume id: MYDISC"), std::string::npos) << info;
    // No Joliet on a data disc project: its long names are in UDF.
    qvtest::RunOk("7z x -y -o" + Q(drive.dir / "back") + " " + Q(out + "/disc.iso") + " >/dev/null && cmp " +
                  Q(drive.dir / "back/one/r.bin") + " " + Q(drive.dir / "src/one/r.bin"));
    dialog.ControlAs<QPushButton>(2)->click();
    EXPECT_FALSE(dialog.isVisible());
}

// The first session of the CD-R in drive E, burnt from an image by the engine.
void BurnFirstCdSession(const std::string& iso, bool finalize) {
    auto first = burntest::OpenIso(iso);
    optical::BurnJob job;
    job.driveLetter = u'E';
    job.source = first.get();
    job.finalize = finalize;
    job.mediaType = 2;
    ASSERT_EQ(optical::BurnMain(job), 1);
}

// "Append data to disc" answered in the data disc dialog's question: the disc
// in the writer, left open after its first session, becomes the project. With
// its session imported, the first session's file stays in the new session's
// tree at the sectors it had; without, the new session holds the added file
// alone. Either way the disc has two sessions after the burn.
TEST_F(BurnViewsTest, AppendChosenInTheQuestionBurnsANewSessionOfTheDisc) {
    for (bool import : {true, false}) {
        SCOPED_TRACE(import ? "session imported" : "session not imported");
        burntest::BurnDrive drive;
        optical::DiscDocumentOpener discs;
        foundation::ScopedServices<app::SetDiscOpenerServices> scopedDiscs(&discs);
        const std::string out = drive.dir / "export";
        qvtest::RunOk("mkdir -p " + Q(out) + " " + Q(drive.dir / "one.src") + " && head -c 90000 /dev/urandom > " +
                      Q(drive.dir / "one.src/first.bin") + " && echo added later > " + Q(drive.dir / "added.txt"));
        qvtest::RunOk("genisoimage -quiet -R -J -V FIRST -o " + Q(drive.dir / "one.iso") + " " +
                      Q(drive.dir / "one.src") + " 2>&1");
        ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nwrite capacity=359849 export=" + out + "\n"))
            << drive.soft.lastError;
        ASSERT_NO_FATAL_FAILURE(BurnFirstCdSession(drive.dir / "one.iso", false));
        window::CMainFrame frame(0, nullptr);
        ASSERT_TRUE(frame.Create());
        auto* panes = frame.findChild<window::FramePanes*>();
        ASSERT_NE(panes, nullptr);
        app::CloseDocument();
        ASSERT_EQ(app::NewImageDocument({}, 1), 1);
        frame.ShowDocument(image::g_CurrentDocument);

        int32_t start = 0;
        {
            CBurnDlg dialog(CBurnDlg::kDataTemplate, panes, &frame);
            ActionQuestion question;
            question.append = true;
            question.import = import;
            question.AnswerWhenShown();
            dialog.show();
            QElapsedTimer clock;
            clock.start();
            while ((!question.shown || dialog.Source() == nullptr || !dialog.Source()->discSource) &&
                   clock.elapsed() < 20000)
                QTest::qWait(20);
            ASSERT_TRUE(drive.ui.Boxes().empty()) << platform::Utf16ToUtf8(drive.ui.Boxes().back().request.text);
            ASSERT_EQ(question.sessions.size(), 1) << question.sessions.join(u'|').toStdString();
            EXPECT_TRUE(question.sessions.front().startsWith(QStringLiteral("Session 1"))) << question.sessions.front().toStdString();
            image::ImageContext* disc = image::g_CurrentDocument;
            ASSERT_TRUE(disc && disc->discSource);
            ASSERT_EQ(dialog.Source(), disc);
            EXPECT_EQ(dialog.SelectedDriveLetter(), u'E');
            // The dialog's list shows what goes into the new session.
            EXPECT_EQ(RowNamed(dialog.FileView()->model(), QStringLiteral("first.bin")) >= 0, import);
            start = disc->nextWritableSector;
            ASSERT_GT(start, 0);
            ASSERT_TRUE(app::AddDiskPath(disc->rootFolder, platform::Utf8ToUtf16(drive.dir / "added.txt")));
            dialog.ControlAs<QPushButton>(1179)->click();
            ASSERT_TRUE(WaitIdle(dialog));
            const QString events = dialog.Events()->EventsText();
            ASSERT_TRUE(drive.ui.Boxes().empty()) << platform::Utf16ToUtf8(drive.ui.Boxes().back().request.text);
            EXPECT_TRUE(events.contains(QStringLiteral("Burning successful."))) << events.toStdString();
            if (import && std::getenv("QV_SHOT_DIR"))
                dialog.grab().save(QString::fromUtf8(std::getenv("QV_SHOT_DIR")) + QStringLiteral("/burn_append.png"));
        }
        app::CloseDocument();

        const std::string image = out + "/disc.iso";
        const std::string session = qvtest::RunOk("isoinfo -J -l -T " + std::to_string(start) + " -i " + Q(image));
        EXPECT_NE(session.find("added.txt"), std::string::npos) << session;
        EXPECT_EQ(session.find("first.bin") != std::string::npos, import) << session;
        if (import) {
            const long firstExtent =
                burntest::ExtentInListing(qvtest::RunOk("isoinfo -l -i " + Q(drive.dir / "one.iso")), "FIRST.BIN");
            ASSERT_GT(firstExtent, 0);
            const std::string listed = qvtest::RunOk("isoinfo -l -T " + std::to_string(start) + " -i " + Q(image));
            EXPECT_EQ(burntest::ExtentInListing(listed, "FIRST.BIN"), firstExtent);
        }
        const std::string cd =
            qvtest::Run("cd-info --no-device-info --no-cddb --cue-file " + Q(out + "/disc.cue") + " 2>&1").output;
        EXPECT_NE(cd.find("CD-ROM Track List (1 - 2)"), std::string::npos) << cd;
    }
}

// "Append data to disc" with a finalized disc in the writer: the user is told
// why, and the dialog keeps a new project to burn onto another disc.
TEST_F(BurnViewsTest, AppendToAFinalizedDiscSaysWhyAndKeepsANewProject) {
    burntest::BurnDrive drive;
    optical::DiscDocumentOpener discs;
    foundation::ScopedServices<app::SetDiscOpenerServices> scopedDiscs(&discs);
    const std::string iso = burntest::MakeIso(drive.dir, "one", 100);
    ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nwrite capacity=359849\n")) << drive.soft.lastError;
    ASSERT_NO_FATAL_FAILURE(BurnFirstCdSession(iso, true));
    window::CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    app::CloseDocument();
    ASSERT_EQ(app::NewImageDocument({}, 1), 1);
    frame.ShowDocument(image::g_CurrentDocument);
    CBurnDlg dialog(CBurnDlg::kDataTemplate, frame.findChild<window::FramePanes*>(), &frame);
    ActionQuestion question;
    question.append = true;
    question.AnswerWhenShown();
    dialog.show();
    QElapsedTimer clock;
    clock.start();
    while (drive.ui.Boxes().empty() && clock.elapsed() < 20000) QTest::qWait(20);
    ASSERT_EQ(question.sessions.size(), 1);
    ASSERT_EQ(drive.ui.Boxes().size(), 1u);
    const std::string text = platform::Utf16ToUtf8(drive.ui.Boxes().back().request.text);
    EXPECT_NE(text.find("cannot take another session: it is finalized"), std::string::npos) << text;
    ASSERT_NE(dialog.Source(), nullptr);
    EXPECT_EQ(dialog.Source(), image::g_CurrentDocument);
    EXPECT_FALSE(dialog.Source()->discSource);
    EXPECT_EQ(dialog.Source()->formatCode, image::format_code::kIso);
}

TEST_F(BurnViewsTest, AudioCdDialogListsTheTracksInTheirOrder) {
    burntest::BurnDrive drive;
    for (const char* name : {"one", "two"})
        qvtest::RunOk("sox -n -r 44100 -c 2 -b 16 " + Q(drive.dir / (std::string(name) + ".wav")) + " synth 2 sine 500");
    window::CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    auto* panes = frame.findChild<window::FramePanes*>();
    app::CloseDocument();
    ASSERT_EQ(app::NewAudioCdDocument({}), 1);
    image::ImageContext* project = image::g_CurrentDocument;
    for (const char* name : {"one", "two"})
        ASSERT_EQ(audio::AddMusicFile(project, platform::Utf8ToUtf16(drive.dir / (std::string(name) + ".wav")), -1, false), 0);
    frame.ShowDocument(project);

    CBurnDlg dialog(CBurnDlg::kAudioTemplate, panes, &frame);
    dialog.show();
    QTest::qWait(30);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Burn Audio CD"));
    EXPECT_FALSE(dialog.TreeView()->isVisible());
    window::dialogs::CBurnFileView* list = dialog.FileView();
    ASSERT_EQ(list->model(), panes->TracksModel());
    ASSERT_EQ(list->model()->rowCount(), 2);
    // Track, title, duration and path shown; artist, pause and size not.
    for (int column = 0; column < list->model()->columnCount(); ++column)
        EXPECT_EQ(list->isColumnHidden(column), column == 2 || column == 4 || column == 5) << column;
    // Add music files, delete the chosen tracks, move them up and down.
    EXPECT_EQ(CommandsOfButtons(dialog, {1538, 1149, 1539, 1540}),
              (std::vector<uint32_t>{window::kCmdAddMusicFiles, window::kCmdDeleteTracks, window::kCmdTrackUp,
                                     window::kCmdTrackDown}));
    const QString time = dialog.ControlAs<QLabel>(1551)->text();
    EXPECT_TRUE(time.endsWith(QStringLiteral("  / 75:00")) && !time.startsWith(QStringLiteral("00:00"))) << time.toStdString();

    // The arrow turns; the burn order stays the track order.
    QHeaderView* header = list->header();
    for (bool ascending : {true, false}) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 5, 5));
        EXPECT_EQ(header->sortIndicatorOrder(), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        EXPECT_EQ(panes->TracksModel()->TrackAt(0), 0);
    }
    // A track chosen here is the main track list's choice.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, 1));
    EXPECT_EQ(panes->SelectedTracks(), std::vector<int>{1});
    if (const char* shots = std::getenv("QV_SHOT_DIR"))
        dialog.grab().save(QString::fromUtf8(shots) + QStringLiteral("/burn_audio_cd.png"));
}

TEST_F(BurnViewsTest, AudioCdDialogAddsAndRemovesTracksThroughTheMainWindow) {
    burntest::BurnDrive drive;
    for (const char* name : {"one", "two", "three"})
        qvtest::RunOk("sox -n -r 44100 -c 2 -b 16 " + Q(drive.dir / (std::string(name) + ".wav")) + " synth 2 sine 500");
    window::CMainFrame frame(0, nullptr);
    ASSERT_TRUE(frame.Create());
    auto* panes = frame.findChild<window::FramePanes*>();
    app::CloseDocument();
    ASSERT_EQ(app::NewAudioCdDocument({}), 1);
    image::ImageContext* project = image::g_CurrentDocument;
    frame.ShowDocument(project);
    CBurnDlg dialog(CBurnDlg::kAudioTemplate, panes, &frame);
    dialog.show();
    QTest::qWait(30);
    window::dialogs::CBurnFileView* list = dialog.FileView();
    ASSERT_EQ(list->model()->rowCount(), 0);

    // Add...: the chooser of music files; three chosen become three tracks.
    // The chooser takes a moment to open: it is looked for until it shows.
    bool chooserShown = false;
    std::function<void()> answer = [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser) {
            QTimer::singleShot(20, answer);
            return;
        }
        chooserShown = true;
        chooser->setDirectory(QString::fromStdString(drive.dir.path()));
        chooser->selectFile(QStringLiteral("\"one.wav\" \"two.wav\" \"three.wav\""));
        QMetaObject::invokeMethod(chooser, "accept");
    };
    QTimer::singleShot(20, answer);
    dialog.ControlAs<QPushButton>(1538)->click();
    EXPECT_TRUE(chooserShown);
    ASSERT_EQ(project->trackList->trackCount, 3);
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(dialog.ControlAs<QLabel>(1551)->text(), QStringLiteral("00:06  / 75:00"));

    // Remove...: the chosen track goes after the question, here and there.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, RowPoint(list, 1));
    ASSERT_EQ(panes->SelectedTracks(), std::vector<int>{1});
    drive.ui.QueueBoxAnswer(foundation::kIdYes);
    dialog.ControlAs<QPushButton>(1149)->click();
    ASSERT_EQ(project->trackList->trackCount, 2);
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(panes->TracksModel()->rowCount(), 2);
    EXPECT_EQ(dialog.ControlAs<QLabel>(1551)->text(), QStringLiteral("00:04  / 75:00"));
    ASSERT_EQ(drive.ui.Boxes().size(), 1u);
    EXPECT_EQ(drive.ui.Boxes()[0].request.text, u"Are you sure to delete the selected item(s)?");
}

}  // namespace
