// The burn dialog driving whole burns on the software drive: an xorriso ISO
// burnt and read back by isoinfo; a write held in the drive while Escape and
// the close box only ask the job to stop; an erase's timed progress; the
// event list's clipboard text.

#include "window/dialogs/burn_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "app/disc_opener_services.h"
#include "app/document_edits.h"
#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "audio/tracks/track_model.h"
#include "burn/burn_drive_support.h"
#include "image/build/add_disk_files.h"
#include "image/document/current_document.h"
#include "image/document/image_context.h"
#include "image/sheets/track_list.h"
#include "image/vcd/video_cd.h"
#include "optical/burn/burn_engine.h"
#include "optical/drive/disc_document_opener.h"
#include "optical/drive/disc_queries.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/burn_event_list.h"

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

struct BurnDialogTest : ::testing::Test {
    BurnDialogTest() {
        ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
        qvtest::EnsureApplication();
    }
    ~BurnDialogTest() override { ::unsetenv("QV_CONFIG_DIR"); }
    qvtest::TempDir config;
};

TEST_F(BurnDialogTest, IsoBurntFromTheDialogReadsBackWithIsoinfo) {
    burntest::BurnDrive drive;
    const std::string iso = burntest::MakeIso(drive.dir, "disc", 700);
    const std::string out = drive.dir / "export";
    qvtest::RunOk("mkdir -p " + Q(out));
    ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nspeeds read=7056 write=1764,3528,7056\n"
                           "write capacity=359849 export=" + out + "\n"))
        << drive.soft.lastError;
    CBurnDlg dialog(platform::Utf8ToUtf16(iso));
    dialog.show();
    QTest::qWait(20);
    auto* drives = dialog.ControlAs<QComboBox>(1173);
    ASSERT_EQ(drives->count(), 1);
    EXPECT_TRUE(drives->itemText(0).startsWith(QStringLiteral("(E:) ")));
    // The drive's own write speeds, CD units found from the values.
    auto* speeds = dialog.ControlAs<QComboBox>(1174);
    QStringList texts;
    for (int i = 0; i < speeds->count(); ++i) texts << speeds->itemText(i);
    EXPECT_EQ(texts.join(u'|'), QStringLiteral("Maximum|10x (1764KB/s)|20x (3528KB/s)|40x (7056KB/s)"));
    speeds->setCurrentIndex(2);
    EXPECT_TRUE(dialog.Events()->EventsText().contains(QStringLiteral("Image file size:")));

    dialog.ControlAs<QPushButton>(1179)->click();
    EXPECT_TRUE(dialog.Busy());
    EXPECT_FALSE(dialog.ControlAs<QPushButton>(1179)->isEnabled());
    ASSERT_TRUE(WaitIdle(dialog));
    const QString events = dialog.Events()->EventsText();
    EXPECT_TRUE(events.contains(QStringLiteral("Burning successful."))) << events.toStdString();
    EXPECT_TRUE(dialog.ControlAs<QPushButton>(1179)->isEnabled());
    const std::string disc = out + "/disc.iso";
    const size_t size = qvtest::ReadFileBytes(iso).size();
    qvtest::RunOk("cmp -n " + std::to_string(size) + " " + Q(iso) + " " + Q(disc));
    EXPECT_NE(qvtest::RunOk("isoinfo -d -i " + Q(disc)).find("Volume id: BURNTEST"), std::string::npos);

    // Every row, time first, CR LF after each.
    dialog.Events()->CopyEventsToClipboard();
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, events);
    EXPECT_TRUE(copied.startsWith(QStringLiteral("[")));
    EXPECT_TRUE(copied.endsWith(QStringLiteral("\r\n")));
    if (const char* shots = std::getenv("QV_SHOT_DIR"))
        dialog.grab().save(QString::fromUtf8(shots) + QStringLiteral("/burn_dialog.png"));
}

// The window's audio CD project of two sox-made WAV files with titles typed
// in: burnt from the dialog with CD-TEXT, split by bchunk and read by cd-info.
TEST_F(BurnDialogTest, AudioCdProjectBurntWithItsCdText) {
    burntest::BurnDrive drive;
    for (const char* name : {"one", "two"})
        qvtest::RunOk("sox -n -r 44100 -c 2 -b 16 " + Q(drive.dir / (std::string(name) + ".wav")) + " synth 2 sine 500");
    const std::string out = drive.dir / "export";
    qvtest::RunOk("mkdir -p " + Q(out));
    // A drive whose CD read feature says it handles CD-TEXT.
    ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nfeature code=0x1E current=1 data=01000000\n"
                           "write capacity=359849 export=" + out + "\n"))
        << drive.soft.lastError;
    ASSERT_EQ(app::NewAudioCdDocument(u"Audio CD"), 1);
    image::ImageContext* project = image::g_CurrentDocument;
    ASSERT_NE(project, nullptr);
    {
        // An empty project has nothing to burn.
        CBurnDlg empty(u"");
        empty.OnBurn();
        ASSERT_FALSE(drive.ui.Boxes().empty());
        EXPECT_EQ(drive.ui.Boxes().back().request.text, u"Please select the file to be burned.");
        EXPECT_FALSE(empty.Busy());
    }
    for (const char* name : {"one", "two"})
        ASSERT_EQ(audio::AddMusicFile(project, platform::Utf8ToUtf16(drive.dir / (std::string(name) + ".wav")), -1, false), 0);
    image::GetTrackCdText(0, project->trackList)->texts[image::cdtext_slot::kTitle] = u"Album";
    image::GetTrackCdText(1, project->trackList)->texts[image::cdtext_slot::kTitle] = u"One";
    image::GetTrackCdText(2, project->trackList)->texts[image::cdtext_slot::kTitle] = u"Two";
    {
        CBurnDlg dialog(u"");
        EXPECT_EQ(dialog.Source(), project);
        dialog.ControlAs<QPushButton>(1179)->click();
        ASSERT_TRUE(WaitIdle(dialog));
        const QString events = dialog.Events()->EventsText();
        EXPECT_TRUE(events.contains(QStringLiteral("Burning successful."))) << events.toStdString();
    }
    app::CloseDocument();
    qvtest::RunOk("cd " + Q(out) + " && bchunk -w disc.bin disc.cue t >/dev/null");
    EXPECT_GT(qvtest::ReadFileBytes(out + "/t02.wav").size(), 44u + 2 * 176400u - 2352u);
    const std::string info =
        qvtest::Run("cd-info --no-device-info --no-cddb --cue-file " + Q(out + "/disc.cue") + " 2>&1").output;
    EXPECT_NE(info.find("TITLE: One"), std::string::npos) << info;
    EXPECT_NE(info.find("TITLE: Two"), std::string::npos) << info;
}

// A new data project of the window with a folder of files added: built when
// Burn is pressed, burnt, and the disc read back by isoinfo and 7z.
TEST_F(BurnDialogTest, DataProjectBuiltAndBurnt) {
    burntest::BurnDrive drive;
    qvtest::RunOk("mkdir -p " + Q(drive.dir / "src/sub") + " && head -c 300000 /dev/urandom > " +
                  Q(drive.dir / "src/sub/r.bin") + " && echo hello > " + Q(drive.dir / "src/a.txt"));
    const std::string out = drive.dir / "export";
    qvtest::RunOk("mkdir -p " + Q(out));
    ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nwrite capacity=359849 export=" + out + "\n"))
        << drive.soft.lastError;
    app::InstallReaders();
    ASSERT_EQ(app::NewImageDocument(u"Data", 1), 1);
    image::ImageContext* project = image::g_CurrentDocument;
    ASSERT_NE(project, nullptr);
    ASSERT_NE(image::AddDiskFolderContents(project, project->rootFolder, platform::Utf8ToUtf16(drive.dir / "src"),
                                           nullptr),
              0);
    {
        CBurnDlg dialog(u"");
        EXPECT_EQ(dialog.Source(), project);
        dialog.ControlAs<QPushButton>(1179)->click();
        ASSERT_TRUE(WaitIdle(dialog));
        const QString events = dialog.Events()->EventsText();
        ASSERT_TRUE(drive.ui.Boxes().empty()) << platform::Utf16ToUtf8(drive.ui.Boxes().back().request.text);
        EXPECT_TRUE(events.contains(QStringLiteral("Burning successful."))) << events.toStdString();
    }
    app::CloseDocument();
    app::UninstallReaders();
    EXPECT_NE(qvtest::RunOk("isoinfo -d -i " + Q(out + "/disc.iso")).find("Volume id:"), std::string::npos);
    qvtest::RunOk("7z x -y -o" + Q(drive.dir / "back") + " " + Q(out + "/disc.iso") + " >/dev/null");
    const std::string found = qvtest::RunOk("cd " + Q(drive.dir / "back") + " && find . -iname 'r.bin*' -o -iname 'a.txt*'");
    EXPECT_NE(found.find("/sub/"), std::string::npos) << found;
    qvtest::RunOk("cd " + Q(drive.dir / "back") + " && cmp \"$(find . -iname 'r.bin*')\" " + Q(drive.dir / "src/sub/r.bin") +
                  " && cmp \"$(find . -iname 'a.txt*')\" " + Q(drive.dir / "src/a.txt"));
}

// A Video CD project of the window (File > New > Video CD) with two ffmpeg
// streams added: Burn builds the data track and writes the streams as Mode 2
// Form 2 tracks; vcd-info reads the exported disc and vcdxrip rips streams
// with the pictures of their sources.
TEST_F(BurnDialogTest, VideoCdProjectBurnt) {
    burntest::BurnDrive drive;
    ::setenv("QV_ANSI_CODEPAGE", "1252", 1);
    for (const char* name : {"one", "two"})
        qvtest::RunOk("ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=25:duration=" +
                      std::string(name[0] == 'o' ? "2" : "3") + " -f lavfi -i sine=duration=2 -target pal-vcd -y " +
                      Q(drive.dir / (std::string(name) + ".mpg")));
    const std::string out = drive.dir / "export";
    qvtest::RunOk("mkdir -p " + Q(out));
    ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nwrite capacity=359849 export=" + out + "\n"))
        << drive.soft.lastError;
    ASSERT_EQ(app::NewVideoCdDocument({}, 1), 1);
    image::ImageContext* project = image::g_CurrentDocument;
    ASSERT_NE(project, nullptr);
    for (const char* name : {"one", "two"})
        ASSERT_EQ(image::AddVideoFile(*project, platform::Utf8ToUtf16(drive.dir / (std::string(name) + ".mpg"))), 0);
    {
        CBurnDlg dialog(u"");
        EXPECT_EQ(dialog.Source(), project);
        dialog.ControlAs<QPushButton>(1179)->click();
        ASSERT_TRUE(WaitIdle(dialog));
        const QString events = dialog.Events()->EventsText();
        ASSERT_TRUE(drive.ui.Boxes().empty()) << platform::Utf16ToUtf8(drive.ui.Boxes().back().request.text);
        EXPECT_TRUE(events.contains(QStringLiteral("Burning successful."))) << events.toStdString();
    }
    app::CloseDocument();
    const std::string report = qvtest::RunOk("vcd-info --no-header --cue-file " + Q(out + "/disc.cue") + " 2>&1");
    EXPECT_NE(report.find("VCD 2.0 detected"), std::string::npos) << report;
    EXPECT_NE(report.find("entries: 2"), std::string::npos) << report;
    qvtest::RunOk("cd " + Q(out) + " && vcdxrip -c disc.cue 2>&1");
    const auto frames = [](const std::string& path) {
        return qvtest::RunOk("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=nb_read_frames -of csv=p=0 " + Q(path));
    };
    EXPECT_EQ(frames(out + "/avseq01.mpg"), frames(drive.dir / "one.mpg"));
    EXPECT_EQ(frames(out + "/avseq02.mpg"), frames(drive.dir / "two.mpg"));
}

// The first session of a disc in drive E, burnt from the dialog with its
// Finalize Disc box as the user leaves it.
void BurnFirstSessionFromDialog(burntest::BurnDrive& drive, const std::string& iso, bool finalize) {
    CBurnDlg dialog(platform::Utf8ToUtf16(iso));
    auto* box = dialog.ControlAs<QCheckBox>(1182);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked()) << "a disc is finalized unless the user says otherwise";
    box->setChecked(finalize);
    dialog.ControlAs<QPushButton>(1179)->click();
    EXPECT_FALSE(box->isEnabled()) << "fixed while the job runs";
    ASSERT_TRUE(WaitIdle(dialog));
    ASSERT_TRUE(drive.ui.Boxes().empty()) << platform::Utf16ToUtf8(drive.ui.Boxes().back().request.text);
    const QString events = dialog.Events()->EventsText();
    ASSERT_TRUE(events.contains(QStringLiteral("Burning successful."))) << events.toStdString();
}

// The disc in drive E opened as the user opens the drive's device path.
image::ImageContext* OpenDiscInDrive(const burntest::BurnDrive& drive) {
    optical::DiscDocumentOpener discs;
    foundation::ScopedServices<app::SetDiscOpenerServices> scopedDiscs(&discs);
    return app::OpenFileCommand(platform::Utf8ToUtf16(drive.dir / "device")) ? image::g_CurrentDocument : nullptr;
}

// A disc holding data, opened from the writer it is in, a file added in the
// window and Burn pressed: a new session after the disc's last one, whose tree
// keeps the first session's file where it was. A CD-R burnt from the dialog
// with Finalize Disc off is left open and gets a second session; a DVD+RW,
// which has no sessions, gets the new volume descriptors written back to its
// head, UDF ones retagged.
TEST_F(BurnDialogTest, FilesAddedToADiscBurntAsANewSession) {
    struct Row {
        const char* name;
        const char* disc;          // the blank medium, before its first session
        const char* mkisofs;       // the first session's extra options
        bool headRewritten;        // the new tree is found from sector 16
    } rows[] = {
        {"CD-R with a closed first session", "profile 0x0009\ndisc status=0 last=0\natip\n", "", false},
        {"DVD+RW with a UDF bridge file system", "profile 0x001A\ndisc status=0 last=0\nformat type=0x26 blocks=2295104\n",
         "-udf", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        burntest::BurnDrive drive;
        const std::string out = drive.dir / "export";
        qvtest::RunOk("mkdir -p " + Q(out) + " " + Q(drive.dir / "one.src") + " && head -c 90000 /dev/urandom > " +
                      Q(drive.dir / "one.src/first.bin") + " && echo added later > " + Q(drive.dir / "added.txt"));
        qvtest::RunOk(std::string("genisoimage -quiet -R -J ") + row.mkisofs + " -V FIRST -o " +
                      Q(drive.dir / "one.iso") + " " + Q(drive.dir / "one.src") + " 2>&1");
        ASSERT_TRUE(drive.Load(std::string(row.disc) + "write capacity=2295104 export=" + out + "\n"))
            << drive.soft.lastError;
        // The first session, left open for more.
        ASSERT_NO_FATAL_FAILURE(BurnFirstSessionFromDialog(drive, drive.dir / "one.iso", false));
        if (!row.headRewritten) {
            // One closed session, the disc open: its tools see the first session alone.
            const std::string one = qvtest::Run("cd-info --no-device-info --no-cddb --cue-file " +
                                                Q(out + "/disc.cue") + " 2>&1").output;
            EXPECT_NE(one.find("CD-ROM Track List (1 - 1)"), std::string::npos) << one;
        }
        app::InstallReaders();
        image::ImageContext* disc = OpenDiscInDrive(drive);
        ASSERT_TRUE(disc && disc->discSource);
        ASSERT_FALSE(disc->readOnly) << "a disc with room for a session takes files";
        const int32_t start = disc->nextWritableSector;
        ASSERT_GT(start, 0);
        // Added as Add Files and Folders adds it.
        ASSERT_TRUE(app::IsWritableDataDocument());
        ASSERT_TRUE(app::AddDiskPath(disc->rootFolder, platform::Utf8ToUtf16(drive.dir / "added.txt")));
        // Save asks for an image file (none chosen here): the device is never written over.
        EXPECT_FALSE(app::SaveCommand());
        EXPECT_EQ(qvtest::ReadFileBytes(drive.dir / "device").size(), 0u);
        {
            CBurnDlg dialog(u"");
            EXPECT_EQ(dialog.Source(), disc);
            dialog.ControlAs<QCheckBox>(1256)->setChecked(true);
            dialog.ControlAs<QPushButton>(1179)->click();
            ASSERT_TRUE(WaitIdle(dialog));
            const QString events = dialog.Events()->EventsText();
            ASSERT_TRUE(drive.ui.Boxes().empty()) << platform::Utf16ToUtf8(drive.ui.Boxes().back().request.text);
            EXPECT_TRUE(events.contains(QStringLiteral("Burning successful."))) << events.toStdString();
            EXPECT_TRUE(events.contains(QStringLiteral("Verifying successful."))) << events.toStdString();
        }
        app::CloseDocument();
        app::UninstallReaders();

        const std::string image = out + "/disc.iso";
        // The new session, read from its own start, holds both files, the
        // first one at the sectors the first session gave it.
        const std::string session = qvtest::RunOk("isoinfo -J -l -T " + std::to_string(start) + " -i " + Q(image));
        EXPECT_NE(session.find("first.bin"), std::string::npos) << session;
        EXPECT_NE(session.find("added.txt"), std::string::npos) << session;
        const long firstExtent =
            burntest::ExtentInListing(qvtest::RunOk("isoinfo -l -i " + Q(drive.dir / "one.iso")), "FIRST.BIN");
        ASSERT_GT(firstExtent, 0);
        const std::string listed = qvtest::RunOk("isoinfo -l -T " + std::to_string(start) + " -i " + Q(image));
        EXPECT_EQ(burntest::ExtentInListing(listed, "FIRST.BIN"), firstExtent);
        const std::string found = qvtest::RunOk("xorriso -load sbsector " + std::to_string(start) + " -indev " +
                                                Q(image) + " -find / 2>/dev/null");
        EXPECT_NE(found.find("first.bin"), std::string::npos) << found;
        EXPECT_NE(found.find("added.txt"), std::string::npos) << found;
        qvtest::RunOk("xorriso -osirrox on -load sbsector " + std::to_string(start) + " -indev " + Q(image) +
                      " -extract / " + Q(drive.dir / "back") + " 2>&1 && cmp " + Q(drive.dir / "back/first.bin") + " " +
                      Q(drive.dir / "one.src/first.bin") + " && cmp " + Q(drive.dir / "back/added.txt") + " " +
                      Q(drive.dir / "added.txt"));
        // From sector 16: the first session's tree on a CD, the new one where the head was rewritten.
        const std::string head = qvtest::RunOk("isoinfo -J -l -i " + Q(image));
        EXPECT_NE(head.find("first.bin"), std::string::npos) << head;
        EXPECT_EQ(head.find("added.txt") != std::string::npos, row.headRewritten) << head;
        const std::string toc = qvtest::RunOk("xorriso -indev " + Q(image) + " -toc 2>&1");
        EXPECT_NE(toc.find(row.headRewritten ? "ISO session  :   1 ,         0 ," : "Volume Id"), std::string::npos) << toc;
        if (row.headRewritten) {
            const std::string udf = qvtest::RunOk("udfinfo " + Q(image) + " 2>&1");
            EXPECT_NE(udf.find("numfiles=2"), std::string::npos) << udf;
        } else {
            const std::string cd =
                qvtest::Run("cd-info --no-device-info --no-cddb --cue-file " + Q(out + "/disc.cue") + " 2>&1").output;
            EXPECT_NE(cd.find("CD-ROM Track List (1 - 2)"), std::string::npos) << cd;
        }
    }
}

// A disc closed after its first session (Finalize Disc left on) has no room
// for another: it opens read-only, and Burn finds no data disc to add a
// session to.
TEST_F(BurnDialogTest, AClosedDiscStaysReadOnly) {
    burntest::BurnDrive drive;
    const std::string iso = burntest::MakeIso(drive.dir, "one", 100);
    ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nwrite capacity=359849\n")) << drive.soft.lastError;
    ASSERT_NO_FATAL_FAILURE(BurnFirstSessionFromDialog(drive, iso, true));
    app::InstallReaders();
    image::ImageContext* disc = OpenDiscInDrive(drive);
    ASSERT_TRUE(disc && disc->discSource);
    EXPECT_TRUE(disc->readOnly);
    EXPECT_EQ(disc->nextWritableSector, 0);
    {
        CBurnDlg dialog(u"");
        EXPECT_EQ(dialog.Source(), nullptr);
    }
    app::CloseDocument();
    app::UninstallReaders();
}

TEST_F(BurnDialogTest, EscapeAndCloseDuringAJobOnlyAskItToStop) {
    burntest::BurnDrive drive;
    const std::string iso = burntest::MakeIso(drive.dir, "disc", 900);
    ASSERT_TRUE(drive.Load("profile 0x001B\ndisc status=0 last=0\nwrite capacity=2295104\n")) << drive.soft.lastError;
    // The fifth WRITE waits in the drive until the test opens the gate.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::promise<void> reached;
    softdrive::Fault hold;
    hold.kind = softdrive::Fault::Kind::Latency;
    hold.opcode = 0x2A;
    hold.nth = 5;
    hold.bytes = 1;
    drive.soft.drive.AddFault(hold);
    drive.soft.drive.latencyHook = [&](uint32_t) {
        reached.set_value();
        opened.wait();
    };
    CBurnDlg dialog(platform::Utf8ToUtf16(iso));
    dialog.show();
    dialog.ControlAs<QPushButton>(1179)->click();
    ASSERT_TRUE(dialog.Busy());
    std::future<void> atWrite = reached.get_future();
    while (atWrite.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) QTest::qWait(10);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    dialog.close();
    dialog.ControlAs<QPushButton>(2)->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.Busy());
    gate.set_value();
    ASSERT_TRUE(WaitIdle(dialog));
    const QString events = dialog.Events()->EventsText();
    EXPECT_FALSE(events.contains(QStringLiteral("Burning successful."))) << events.toStdString();
    EXPECT_LE(drive.Count(0x2A), 6u);
    EXPECT_TRUE(dialog.isVisible());
    dialog.ControlAs<QPushButton>(2)->click();
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(BurnDialogTest, EraseShowsItsTimedProgress) {
    burntest::BurnDrive drive;
    ASSERT_TRUE(drive.Load("profile 0x000A\ndisc status=2 last=3\natip rewritable=1\nwrite capacity=359849\n"))
        << drive.soft.lastError;
    // The BLANK waits in the drive until the test opens the gate.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    softdrive::Fault hold;
    hold.kind = softdrive::Fault::Kind::Latency;
    hold.opcode = 0xA1;
    hold.bytes = 1;
    drive.soft.drive.AddFault(hold);
    drive.soft.drive.latencyHook = [&](uint32_t) { opened.wait(); };
    CBurnDlg dialog(std::u16string{});
    dialog.show();
    auto* bar = dialog.ControlAs<QProgressBar>(1178);
    dialog.ControlAs<QPushButton>(1147)->click();
    ASSERT_TRUE(dialog.Busy());
    // A quick CD-RW blank is estimated at 25 s: a percent every quarter second.
    QElapsedTimer clock;
    clock.start();
    while (bar->value() < 2 && clock.elapsed() < 5000) QTest::qWait(20);
    EXPECT_GE(bar->value(), 2);
    EXPECT_LT(bar->value(), 50);
    EXPECT_TRUE(dialog.Busy());
    // The times: elapsed, and what is left as the share done foretells it.
    auto* times = dialog.ControlAs<QLabel>(1181);
    ASSERT_NE(times, nullptr);
    while (!times->text().contains(QStringLiteral("Time left: 00:00:")) && clock.elapsed() < 10000) QTest::qWait(20);
    EXPECT_TRUE(times->text().startsWith(QStringLiteral("Time elapsed: 00:00:0"))) << times->text().toStdString();
    EXPECT_TRUE(times->text().contains(QStringLiteral("Time left: 00:00:"))) << times->text().toStdString();
    if (const char* shots = std::getenv("QV_SHOT_DIR"))
        dialog.grab().save(QString::fromUtf8(shots) + QStringLiteral("/burn_erasing.png"));
    gate.set_value();
    ASSERT_TRUE(WaitIdle(dialog));
    EXPECT_EQ(bar->value(), 100);
    EXPECT_FALSE(times->text().contains(QStringLiteral("Time left"))) << times->text().toStdString();
    const QString events = dialog.Events()->EventsText();
    EXPECT_TRUE(events.contains(QStringLiteral("Media erased successfully."))) << events.toStdString();
}

// An erase the drive refuses leaves the bar where it stood, not full.
TEST_F(BurnDialogTest, AFailedEraseDoesNotFillTheBar) {
    burntest::BurnDrive drive;
    ASSERT_TRUE(drive.Load("profile 0x000A\ndisc status=2 last=3\natip rewritable=1\nwrite capacity=359849\n"))
        << drive.soft.lastError;
    softdrive::Fault refuse;
    refuse.kind = softdrive::Fault::Kind::Sense;
    refuse.opcode = 0xA1;
    refuse.key = 5;
    refuse.asc = 0x24;
    drive.soft.drive.AddFault(refuse);
    CBurnDlg dialog(std::u16string{});
    dialog.show();
    auto* bar = dialog.ControlAs<QProgressBar>(1178);
    dialog.ControlAs<QPushButton>(1147)->click();
    ASSERT_TRUE(WaitIdle(dialog));
    EXPECT_LT(bar->value(), 100);
    const QString events = dialog.Events()->EventsText();
    EXPECT_FALSE(events.contains(QStringLiteral("Media erased successfully."))) << events.toStdString();
}

TEST_F(BurnDialogTest, EventListKeepsThreeHundredRowsFedFromAnyThread) {
    window::dialogs::CBurnEventList list;
    // Rewriting with no row yet gives the first row.
    list.ReplaceLastEvent(false, u"first");
    QTest::qWait(10);
    ASSERT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(list.topLevelItem(0)->text(1), QStringLiteral("first"));
    std::thread other([&] {
        for (int i = 0; i < 301; ++i) list.AddEvent(i % 2 == 1, platform::Utf8ToUtf16("row " + std::to_string(i)));
    });
    other.join();
    QTest::qWait(20);
    ASSERT_EQ(list.topLevelItemCount(), 300);
    EXPECT_EQ(list.topLevelItem(0)->text(1), QStringLiteral("row 1"));
    EXPECT_EQ(list.topLevelItem(299)->text(1), QStringLiteral("row 300"));
    list.ReplaceLastEvent(true, u"rewritten");
    QTest::qWait(10);
    EXPECT_EQ(list.topLevelItemCount(), 300);
    EXPECT_EQ(list.topLevelItem(299)->text(1), QStringLiteral("rewritten"));
    EXPECT_TRUE(list.topLevelItem(299)->data(0, Qt::UserRole).toBool());
}

// With no writer, Burn and Erase are disabled and the dialog says why, under
// the empty drive box and on the buttons; with one, nothing is said.
TEST_F(BurnDialogTest, WithNoWriterTheDialogSaysWhyBurnIsDisabled) {
    {
        CBurnDlg dialog(u"");
        EXPECT_EQ(dialog.ControlAs<QComboBox>(1173)->count(), 0);
        EXPECT_FALSE(dialog.ControlAs<QPushButton>(1179)->isEnabled());
        EXPECT_FALSE(dialog.ControlAs<QPushButton>(1147)->isEnabled());
        auto* why = dialog.ControlAs<QLabel>(1180);
        ASSERT_NE(why, nullptr);
        EXPECT_FALSE(why->isHidden());
        EXPECT_TRUE(why->text().startsWith(QStringLiteral("No CD, DVD or BD writer was found")));
        EXPECT_EQ(dialog.ControlAs<QPushButton>(1179)->toolTip(), why->text());
        if (const char* shots = std::getenv("QV_SHOT_DIR")) {
            dialog.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            dialog.grab().save(QString::fromUtf8(shots) + "/burn-no-writer.png");
        }
    }
    burntest::BurnDrive drive;
    ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nwrite capacity=359849\n"));
    CBurnDlg dialog(u"");
    EXPECT_GT(dialog.ControlAs<QComboBox>(1173)->count(), 0);
    EXPECT_TRUE(dialog.ControlAs<QPushButton>(1179)->isEnabled());
    EXPECT_TRUE(dialog.ControlAs<QLabel>(1180)->isHidden());
    EXPECT_TRUE(dialog.ControlAs<QPushButton>(1179)->toolTip().isEmpty());
}

TEST_F(BurnDialogTest, SourcesThatAreNoImageLeaveNoSourceAndOneMessage) {
    burntest::BurnDrive drive;
    qvtest::RunOk("mkdir -p " + Q(drive.dir / "folder") + " && mkfifo " + Q(drive.dir / "pipe") +
                  " && head -c 5000 /dev/urandom > " + Q(drive.dir / "garbage.iso"));
    ASSERT_TRUE(drive.Load("profile 0x0009\ndisc status=0 last=0\natip\nwrite capacity=359849\n"));
    for (const char* name : {"missing.iso", "folder", "pipe", "garbage.iso"}) {
        SCOPED_TRACE(name);
        const size_t before = drive.ui.Boxes().size();
        CBurnDlg dialog(platform::Utf8ToUtf16(drive.dir / name));
        EXPECT_EQ(dialog.Source(), nullptr);
        EXPECT_TRUE(dialog.ControlAs<QLineEdit>(1019)->text().isEmpty());
        EXPECT_EQ(drive.ui.Boxes().size(), before + 1);
        // Burn without a source asks for one.
        dialog.OnBurn();
        ASSERT_EQ(drive.ui.Boxes().size(), before + 2);
        EXPECT_EQ(drive.ui.Boxes().back().request.text, u"Please select the file to be burned.");
        EXPECT_FALSE(dialog.Busy());
    }
}

}  // namespace
