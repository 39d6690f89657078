// The make-image dialog on the software drive: the name suggested from the
// disc's label, BIN forced for an audio disc, and an image made under the
// progress dialog equal to the disc (cmp, isoinfo); an XDI image, with and
// without a password and split into parts, read back by our reader equal to
// the disc.

#include "window/dialogs/make_image_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <string>

#include "app/dialog_services.h"
#include "burn/burn_drive_support.h"
#include "foundation/scripted_prompts.h"
#include "image/sectors/sector_io.h"
#include "tests/containers/chunk_image_fixture.h"
#include "window/dialogs/archive_sheet.h"
#include "window/dialogs/volume_group.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

namespace {

using window::dialogs::CMakeImageDlg;

// Every path goes into a shell command line, so it is quoted first.
std::string Q(const std::string& s) { return qvtest::ShellQuote(s); }

struct MakeImageDialogTest : ::testing::Test {
    // The settings folder is pointed at a fresh temporary directory before the application exists,
    // so stored choices never reach the user's real configuration. The member config is built
    // before this body runs.
    MakeImageDialogTest() {
        ::setenv("QV_CONFIG_DIR", config.path().c_str(), 1);
        qvtest::EnsureApplication();
    }
    // Unsetting the variable keeps the temporary folder from leaking into the next fixture.
    ~MakeImageDialogTest() override { ::unsetenv("QV_CONFIG_DIR"); }
    qvtest::TempDir config;
};

TEST_F(MakeImageDialogTest, DataDiscSuggestsItsLabelAndCopiesWhole) {
    burntest::BurnDrive drive;
    const std::string iso = burntest::MakeIso(drive.dir, "disc", 500);
    // Load takes a text description of the disc. On failure the drive's last error is printed with
    // the assertion.
    ASSERT_TRUE(drive.Load("profile 0x0010\ntrack mode=1 file=" + iso + "\n")) << drive.soft.lastError;
    CMakeImageDlg dialog;
    ASSERT_TRUE(dialog.HasDrives());
    // The software drive is the one the dialog offers, and it shows as E.
    EXPECT_EQ(dialog.DriveLetter(), u'E');
    // The suggested destination takes its file name from the disc's volume label BURNTEST, with
    // the ISO extension.
    EXPECT_TRUE(dialog.ControlAs<QLineEdit>(1019)->text().endsWith(QStringLiteral("/BURNTEST.iso")));
    EXPECT_TRUE(dialog.ControlAs<QComboBox>(1508)->isEnabled());
    if (const char* shots = std::getenv("QV_SHOT_DIR")) {
        dialog.show();
        QTest::qWait(20);
        dialog.grab().save(QString::fromUtf8(shots) + QStringLiteral("/make_image_dialog.png"));
    }
    // An emptied destination is asked for and the dialog stays.
    dialog.ControlAs<QLineEdit>(1019)->clear();
    // With the destination cleared, accept shows exactly one message box and leaves the result at
    // 0 rather than accepting.
    dialog.accept();
    ASSERT_EQ(drive.ui.Boxes().size(), 1u);
    EXPECT_EQ(drive.ui.Boxes()[0].request.text, u"Please input the destination file name.");
    EXPECT_EQ(dialog.result(), 0);

    const std::string made = drive.dir / "made/copy.iso";
    // RunMakeImage is called directly with no parent and returns 1 on success. cmp then demands a
    // byte-for-byte copy, and isoinfo must read the same volume id from it.
    EXPECT_EQ(window::dialogs::RunMakeImage(nullptr, u'E', platform::Utf8ToUtf16(made), optical::MakeImageFormat::Iso), 1);
    qvtest::RunOk("cmp " + Q(iso) + " " + Q(made));
    EXPECT_NE(qvtest::RunOk("isoinfo -d -i " + Q(made)).find("Volume id: BURNTEST"), std::string::npos);
}

TEST_F(MakeImageDialogTest, AudioDiscTakesBinAndKeepsIt) {
    burntest::BurnDrive drive;
    // sox writes one second of 16-bit signed little-endian stereo at 44100 Hz: 44100 × 2 × 2 =
    // 176400 bytes, exactly 75 sectors of 2352 bytes.
    qvtest::RunOk("sox -n -L -r 44100 -c 2 -b 16 -e signed " + Q(drive.dir / "a.raw") + " synth 1 sine 440");
    ASSERT_TRUE(drive.Load("profile 0x0008\ntrack session=1 control=0 mode=0 sector=2352 file=" + drive.dir / "a.raw" +
                           "\n"))
        << drive.soft.lastError;
    CMakeImageDlg dialog;
    auto* format = dialog.ControlAs<QComboBox>(1508);
    // For the audio profile the format is forced to index 1, which Format() reports as BIN, and
    // the combo is disabled so it can't be changed.
    EXPECT_EQ(format->currentIndex(), 1);
    EXPECT_FALSE(format->isEnabled());
    EXPECT_EQ(dialog.Format(), optical::MakeImageFormat::Bin);
    // No label on a music disc: no name is made up.
    EXPECT_TRUE(dialog.ControlAs<QLineEdit>(1019)->text().isEmpty());
}

TEST_F(MakeImageDialogTest, XdiImageReadsBackAsTheDisc) {
    burntest::BurnDrive drive;
    chunktest::Readers readers;
    // Dialog services are installed for the whole test and removed after the loop, before the
    // message-box check.
    app::InstallDialogServices();
    const std::string iso = burntest::MakeIso(drive.dir, "disc", 900);
    ASSERT_TRUE(drive.Load("profile 0x0010\ntrack mode=1 file=" + iso + "\n")) << drive.soft.lastError;
    struct Row {
        const char* name;
        const char16_t* password;   // null: no protection
        // 256 << 10 is 262144 bytes, the same size the sheet is given below as "256K".
        int64_t volumeBytes;        // 0: one file
        const char* firstFile;
    } rows[] = {
        {"plain", nullptr, 0, "p.xdi"},
        {"with a password", u"Disc secret", 0, "s.xdi"},
        {"in parts", nullptr, 256 << 10, "v.part01.xdi"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CMakeImageDlg dialog;
        auto* format = dialog.ControlAs<QComboBox>(1508);
        auto* protect = dialog.ControlAs<QCheckBox>(1100);
        auto* more = dialog.ControlAs<QPushButton>(1146);
        // Protection and the settings button stay disabled until the third format, XDI, is chosen.
        // Choosing it also rewrites the suggested extension to .xdi.
        EXPECT_FALSE(protect->isEnabled());
        EXPECT_FALSE(more->isEnabled());
        format->setCurrentIndex(2);
        EXPECT_TRUE(dialog.ControlAs<QLineEdit>(1019)->text().endsWith(QStringLiteral("/BURNTEST.xdi")));
        EXPECT_TRUE(protect->isEnabled());
        EXPECT_TRUE(more->isEnabled());
        // The password field stays disabled until the protect box is ticked.
        EXPECT_FALSE(dialog.ControlAs<QLineEdit>(1134)->isEnabled());
        // The destination is named from the first letter of the expected file: "v.part01.xdi"
        // gives "v.xdi". Splitting is expected to produce v.part01.xdi and v.part02.xdi from that
        // name.
        const std::string name = std::string(row.firstFile).substr(0, 1) + ".xdi";
        dialog.ControlAs<QLineEdit>(1019)->setText(QString::fromStdString(drive.dir / ("made/" + name)));
        if (row.password) {
            protect->setChecked(true);
            dialog.ControlAs<QLineEdit>(1134)->setText(QString::fromStdU16String(row.password));
            dialog.ControlAs<QLineEdit>(1135)->setText(QString::fromStdU16String(row.password));
            if (const char* shots = std::getenv("QV_SHOT_DIR")) {
                dialog.show();
                QTest::qWait(20);
                dialog.grab().save(QString::fromUtf8(shots) + QStringLiteral("/make_image_xdi.png"));
            }
        }
        if (row.volumeBytes) {
            // The zero-delay timer runs once more->click() has opened the archive sheet modally.
            // It ticks splitting, sets the size, and accepts the sheet, so control returns to the
            // click.
            QTimer::singleShot(0, [&] {
                auto* sheet = qobject_cast<window::dialogs::CArchiveSheet*>(QApplication::activeModalWidget());
                ASSERT_TRUE(sheet);
                auto* volumes = sheet->findChild<window::dialogs::CVolumeGroup*>();
                ASSERT_TRUE(volumes);
                volumes->SplitBox()->setChecked(true);
                volumes->SizeBox()->setEditText(QStringLiteral("256K"));
                if (const char* shots = std::getenv("QV_SHOT_DIR"))
                    sheet->grab().save(QString::fromUtf8(shots) + QStringLiteral("/make_image_settings.png"));
                sheet->accept();
            });
            more->click();
            // The accepted sheet's values are copied into the dialog's settings: splitting on and
            // 262144 bytes per part.
            EXPECT_EQ(dialog.Settings().splitVolumes, 1);
            EXPECT_EQ(dialog.Settings().volumeSize, row.volumeBytes);
        }
        dialog.accept();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.Settings().passwordEnabled, row.password ? 1 : 0);
        // The image is made with the settings the dialog collected, including any password and
        // part size.
        EXPECT_EQ(window::dialogs::RunMakeImage(nullptr, u'E', dialog.Destination(), dialog.Format(), &dialog.Settings()),
                  1);
        const std::string first = drive.dir / ("made/" + std::string(row.firstFile));
        // test -s fails on a missing or empty file. For the split row, a second part must also
        // exist, so the image has to exceed one 262144-byte part.
        qvtest::RunOk("test -s " + Q(first));
        if (row.volumeBytes) qvtest::RunOk("test -s " + Q(drive.dir / "made/v.part02.xdi"));

        // Reading a protected image asks for its password once. The scripted answer supplies OK
        // and the same password; unprotected rows push nothing.
        foundation::ScriptedPrompts prompts;
        if (row.password) {
            foundation::ScriptedAnswer typed;
            typed.answer = foundation::kIdOk;
            typed.outText = row.password;
            prompts.Push(typed);
        }
        foundation::ScopedServices<foundation::SetPromptServices> promptScope{&prompts};
        image::DocumentPtr doc = chunktest::Open(first);
        ASSERT_TRUE(doc);
        // Every sector as our reader gives it, written out and compared with the disc.
        const std::string back = drive.dir / ("back." + std::string(row.firstFile) + ".iso");
        {
            std::ofstream out(back, std::ios::binary);
            std::vector<char> buffer(16 * 2048);
            // Sectors are read 16 at a time, and the last batch is cut short. With an end sector
            // of 40, for example, the batches are 16, 16 and 8.
            for (int32_t s = 0; s < doc->endSector; s += 16) {
                const int32_t n = std::min(16, doc->endSector - s);
                // ReadImageSectors must return exactly the count asked for, or the write below
                // would copy stale buffer bytes.
                ASSERT_EQ(image::ReadImageSectors(*doc, s, reinterpret_cast<uint8_t*>(buffer.data()), n), n);
                out.write(buffer.data(), std::streamsize(n) * 2048);
            }
        }
        qvtest::RunOk("cmp " + Q(iso) + " " + Q(back));
        // Exactly one prompt is shown for the protected image and none otherwise, so the reader
        // never asks twice.
        EXPECT_EQ(prompts.Shown().size(), row.password ? 1u : 0u);
    }
    app::RemoveDialogServices();
    EXPECT_TRUE(drive.ui.Boxes().empty());
    // No temporary is left beside the images.
    EXPECT_EQ(qvtest::RunOk("ls -A " + Q(drive.dir / "made") + " | grep -v '[.]xdi$' || true"), "");
}

TEST_F(MakeImageDialogTest, XdiPasswordRefusals) {
    burntest::BurnDrive drive;
    const std::string iso = burntest::MakeIso(drive.dir, "disc", 100);
    ASSERT_TRUE(drive.Load("profile 0x0010\ntrack mode=1 file=" + iso + "\n")) << drive.soft.lastError;
    struct Row {
        const char* name;
        std::u16string password, again;
        const char16_t* message;
    } rows[] = {
        {"differ", u"one", u"two", u"The two passwords do not match."},
        {"empty", u"", u"", u"The password can't be empty."},
        {"over 64 bytes", std::u16string(65, u'p'), std::u16string(65, u'p'),
         u"The password is too long. The maximum length is 64 characters."},
    };
    // Each row must be refused with its own message: differing entries, empty entries, and 65
    // characters against the 64 allowed.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The message boxes gather across rows, so each row counts from where the previous one
        // left off and expects exactly one more.
        const size_t before = drive.ui.Boxes().size();
        CMakeImageDlg dialog;
        dialog.ControlAs<QComboBox>(1508)->setCurrentIndex(2);
        dialog.ControlAs<QCheckBox>(1100)->setChecked(true);
        dialog.ControlAs<QLineEdit>(1134)->setText(QString::fromStdU16String(row.password));
        dialog.ControlAs<QLineEdit>(1135)->setText(QString::fromStdU16String(row.again));
        dialog.accept();
        // A result of 0 means accept was refused and nothing was made.
        EXPECT_EQ(dialog.result(), 0);
        ASSERT_EQ(drive.ui.Boxes().size(), before + 1);
        EXPECT_EQ(drive.ui.Boxes()[before].request.text, row.message);
    }
}

}  // namespace
