// The image tools from the Tools menu: each dialog's fields by mode and
// format (with QV_SHOT_DIR set, each is saved there as a PNG to be looked
// at), a refusal that keeps the dialog open, and Convert Disc Image File run
// from the frame's command on an ISO made by genisoimage: the XDI it writes
// into a folder not there before decompresses to the same tree, as 7z reads
// it.

#include "window/frame/image_tool_commands.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "app/document_lifecycle.h"
#include "app/other_openers.h"
#include "foundation/messages_scripted.h"
#include "foundation/services.h"
#include "image/document/image_context.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/archive_sheet.h"
#include "window/dialogs/convert_progress.h"
#include "window/dialogs/image_tool_dialog.h"
#include "window/dialogs/progress_dialog.h"
#include "window/frame/main_frame.h"

namespace {

using window::dialogs::ImageToolMode;
using window::dialogs::CImageToolDlg;
using qvtest::RunOk;
using qvtest::ShellQuote;

// Saves a grab of the widget as <name>.png in the folder named by QV_SHOT_DIR; when the variable
// is unset nothing is written, so the tests behave the same either way.
void Shot(QWidget& w, const char* name) {
    if (const char* dir = std::getenv("QV_SHOT_DIR")) w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Each test starts from a fresh temporary folder holding an empty config folder, a src tree of one
// 400000-byte random file and one text file of the numbers 1 to 9000, and s.iso built from that
// tree.
class ImageTools : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::EnsureApplication();
        // Points the program's configuration into the temporary folder; the final 1 overwrites any
        // value already in the environment.
        setenv("QV_CONFIG_DIR", (dir_ / "config").c_str(), 1);
        // The steps are joined with && so that the files are written only after mkdir -p has made
        // the folders and cd has entered src.
        RunOk("mkdir -p " + ShellQuote(dir_ / "config") + " " + ShellQuote(dir_ / "src") + " && cd " +
              ShellQuote(dir_ / "src") + " && head -c 400000 /dev/urandom > r.bin && seq 1 9000 > t.txt");
        // Without -J or -R, genisoimage stores plain ISO 9660 names in upper case, which is why
        // the later checks read R.BIN and T.TXT out of extracted images.
        RunOk("genisoimage -quiet -o " + ShellQuote(dir_ / "s.iso") + " " + ShellQuote(dir_ / "src"));
    }
    void TearDown() override {
        // The frames' documents stay current after the frames go.
        app::CloseDocument();
        // Clears the variable so that nothing run after the fixture keeps pointing at the
        // temporary config folder.
        unsetenv("QV_CONFIG_DIR");
    }
    qvtest::TempDir dir_;
};

TEST_F(ImageTools, FieldsFollowTheModeAndTheFormat) {
    struct Row {
        const char* name;
        ImageToolMode mode;
        int formatIndex;   // convert only; -1 leaves it
        const char* destination;
        bool protectEnabled;
    };
    // The destination keeps the source's folder and stem and takes the extension of the mode or
    // chosen format: for example, /d/s.iso with Convert and format index 1 gives /d/s.bin.
    const Row rows[] = {
        {"compress", ImageToolMode::Compress, -1, "/d/s.xdi", true},
        {"decompress", ImageToolMode::Decompress, -1, "/d/s.iso", false},
        {"convert to ISO", ImageToolMode::Convert, 0, "/d/s.iso", false},
        {"convert to BIN", ImageToolMode::Convert, 1, "/d/s.bin", false},
        {"convert to XDI", ImageToolMode::Convert, 2, "/d/s.xdi", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Decompress gets an XDI source and every other mode an ISO, so /d/s.xdi decompressing to
        // /d/s.iso shows the extension being replaced.
        CImageToolDlg dialog(row.mode, row.mode == ImageToolMode::Decompress ? u"/d/s.xdi" : u"/d/s.iso");
        EXPECT_EQ(dialog.TemplateId(), window::dialogs::TemplateOfMode(row.mode));
        // The destination is read on the next line with no event processing in between, so picking
        // a format has to rewrite the destination field synchronously.
        if (row.formatIndex >= 0) dialog.ControlAs<QComboBox>(1508)->setCurrentIndex(row.formatIndex);
        EXPECT_EQ(dialog.ControlAs<QLineEdit>(1515)->text().toStdString(), row.destination);
        // A mode whose dialog has no such check box counts as disabled, which is why the null
        // check sits inside the comparison.
        auto* protect = dialog.ControlAs<QCheckBox>(1100);
        EXPECT_EQ(protect != nullptr && protect->isEnabled(), row.protectEnabled);
        // "More settings..." goes with the password: only for XDI.
        auto* more = dialog.ControlAs<QPushButton>(1146);
        EXPECT_EQ(more != nullptr && more->isEnabled(), row.protectEnabled);
        // The password field 1134 starts disabled and is expected to follow the protect check box
        // once it is ticked.
        if (protect && protect->isEnabled()) {
            EXPECT_FALSE(dialog.ControlAs<QLineEdit>(1134)->isEnabled());
            protect->setChecked(true);
            EXPECT_TRUE(dialog.ControlAs<QLineEdit>(1134)->isEnabled());
        }
        dialog.show();
        // The shot name is image_tool_, then the mode as a number, then the format index plus one:
        // rows that leave the format get _0, and Convert to XDI (index 2) gets _3.
        Shot(dialog, (std::string("image_tool_") + std::to_string(int(row.mode)) + "_" +
                      std::to_string(row.formatIndex + 1)).c_str());
    }
}

TEST_F(ImageTools, ARefusalKeepsTheDialogOpen) {
    // The scripted services collect the message boxes the dialog asks for, so Boxes() can be
    // inspected after the click; uiScope keeps them installed until the test ends.
    foundation::ScriptedUiServices ui;
    foundation::ScopedServices<foundation::SetUiServices> uiScope{&ui};
    CImageToolDlg dialog(ImageToolMode::Compress, u"/d/s.iso");
    dialog.show();
    dialog.ControlAs<QCheckBox>(1100)->setChecked(true);
    dialog.ControlAs<QLineEdit>(1134)->setText(QStringLiteral("one"));
    dialog.ControlAs<QLineEdit>(1135)->setText(QStringLiteral("two"));
    // Clicks the button with id 1 while the two password fields differ.
    dialog.ControlAs<QPushButton>(1)->click();
    EXPECT_TRUE(dialog.isVisible());
    // Exactly one box is expected, so the refusal is reported once and no second message follows
    // it.
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].request.text, u"The two passwords do not match.");
}

TEST_F(ImageTools, ConvertFromTheToolsMenu) {
    // Readers are uninstalled only after the inner block has ended, so the frame is destroyed
    // while they are still installed.
    app::InstallReaders();
    {
        window::CMainFrame frame(0, nullptr);
        ASSERT_TRUE(frame.Create());
        // The commands are installed and their states updated before ExecuteCommand, which runs
        // the Convert command through the frame.
        window::InstallImageToolCommands(frame);
        frame.UpdateCommandStates();
        // The "new folder" folder does not exist yet, so the tool has to create it to write the
        // XDI.
        const std::string xdi = dir_ / "new folder/s.xdi";
        bool shown = false;
        // The dialog runs modally inside ExecuteCommand, so its fields are filled by a timer that
        // fires in the dialog's event loop 50 ms later; shown proves the timer found the dialog
        // open.
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<CImageToolDlg*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            shown = true;
            dialog->ControlAs<QLineEdit>(1019)->setText(QString::fromStdString(dir_ / "s.iso"));
            // Index 2 is XDI, as the first test's rows show.
            dialog->ControlAs<QComboBox>(1508)->setCurrentIndex(2);
            // The destination is set after the format because choosing a format rewrites the
            // destination field.
            dialog->ControlAs<QLineEdit>(1515)->setText(QString::fromStdString(xdi));
            dialog->ControlAs<QPushButton>(1)->click();
        });
        EXPECT_TRUE(frame.ExecuteCommand(window::kConvertImageCommand));
        EXPECT_TRUE(shown);
        // test -s requires the XDI to exist and to be non-empty.
        RunOk("test -s " + ShellQuote(xdi));
        // Decompresses the new XDI back to an ISO with an empty password; the tool's result is
        // expected to be 0.
        ASSERT_EQ(window::RunImageTool(platform::Utf8ToUtf16(xdi), platform::Utf8ToUtf16(dir_ / "back.iso"),
                                        image::format_code::kIso, ""),
                  0);
        // 7z extracts the round-tripped ISO, and cmp checks that both files carry exactly the
        // bytes genisoimage was given.
        RunOk("7z x -o" + ShellQuote(dir_ / "x") + " " + ShellQuote(dir_ / "back.iso") + " >/dev/null && cmp " +
              ShellQuote(dir_ / "x/R.BIN") + " " + ShellQuote(dir_ / "src/r.bin") + " && cmp " +
              ShellQuote(dir_ / "x/T.TXT") + " " + ShellQuote(dir_ / "src/t.txt"));
    }
    app::UninstallReaders();
}

// Each tool's copy runs under the progress dialog titled for that tool; the
// compressed image decompresses to the very bytes of the source.
TEST_F(ImageTools, EachToolShowsItsOwnProgressTitle) {
    // This image is 8000000 random bytes, far larger than the fixture's, so the copy spans many 5
    // ms ticks of the watch timer below.
    RunOk("mkdir " + ShellQuote(dir_ / "big") + " && head -c 8000000 /dev/urandom > " + ShellQuote(dir_ / "big/r.bin") +
          " && genisoimage -quiet -o " + ShellQuote(dir_ / "big.iso") + " " + ShellQuote(dir_ / "big"));
    app::InstallReaders();
    // Installs the progress dialog for conversions so that RunImageTool shows one; it is removed
    // again before the readers are.
    window::dialogs::InstallConvertProgress();
    // Each row reads what the row before it wrote (big.iso, then c.xdi, then d.iso, then e.bin),
    // so the rows must run in this order.
    const struct {
        uint32_t command;
        const char* source;
        const char* destination;
        int32_t format;
        const char* title;
    } rows[] = {
        {window::kCompressImageCommand, "big.iso", "c.xdi", image::format_code::kXdi, "Compressing disc image file..."},
        {window::kDecompressImageCommand, "c.xdi", "d.iso", image::format_code::kIso,
         "Decompressing disc image file..."},
        {window::kConvertImageCommand, "d.iso", "e.bin", image::format_code::kBin, "Converting disc image file..."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        QStringList titles;
        QTimer watch;
        // Every tick records the title of each visible progress dialog, once per title; the timer
        // can only fire if RunImageTool processes events while it copies.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<window::dialogs::CProgressDlg*>(w) && w->isVisible() && !titles.contains(w->windowTitle()))
                    titles << w->windowTitle();
        });
        watch.start(5);
        // Passes no parent and the row's command, and the command is what picks the progress
        // title.
        EXPECT_EQ(window::RunImageTool(platform::Utf8ToUtf16(dir_ / row.source),
                                        platform::Utf8ToUtf16(dir_ / row.destination), row.format, "", nullptr,
                                        row.command),
                  0);
        watch.stop();
        // The list has to hold exactly the row's title, so no other tool's progress dialog
        // appeared during the run.
        EXPECT_EQ(titles, QStringList{QString::fromUtf8(row.title)});
    }
    // Compressing big.iso and then decompressing it must give back the identical bytes in d.iso.
    RunOk("cmp " + ShellQuote(dir_ / "big.iso") + " " + ShellQuote(dir_ / "d.iso"));
    window::dialogs::RemoveConvertProgress();
    app::UninstallReaders();
}

// Compress with "More settings...": the archive sheet opens on the dialog's
// own settings without the password controls; volumes of 1M chosen there
// split the XDI, and the set decompresses to the same files, as 7z reads them.
TEST_F(ImageTools, CompressWithMoreSettingsSplitsTheOutput) {
    // A 3000000-byte random file does not shrink when compressed, so with 1 MiB volumes it needs
    // three parts.
    RunOk("mkdir " + ShellQuote(dir_ / "big") + " && head -c 3000000 /dev/urandom > " + ShellQuote(dir_ / "big/r.bin") +
          " && genisoimage -quiet -o " + ShellQuote(dir_ / "big.iso") + " " + ShellQuote(dir_ / "big"));
    app::InstallReaders();
    {
        window::CMainFrame frame(0, nullptr);
        ASSERT_TRUE(frame.Create());
        window::InstallImageToolCommands(frame);
        frame.UpdateCommandStates();
        const std::string xdi = dir_ / "out/s.xdi";
        bool sheetShown = false;
        // Nested timers: the outer one fires in the tool dialog's loop, and the inner one is armed
        // before More settings is clicked, because that click opens the sheet modally and does not
        // return until the sheet closes.
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<CImageToolDlg*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            QTimer::singleShot(50, [&] {
                auto* sheet = qobject_cast<window::dialogs::CArchiveSheet*>(QApplication::activeModalWidget());
                ASSERT_TRUE(sheet);
                sheetShown = true;
                EXPECT_EQ(sheet->Mode(), window::dialogs::kSheetOwnSettings);
                // The protect control 1100 exists on the sheet but is hidden.
                EXPECT_FALSE(sheet->Control(1100)->isVisible());
                // Ticks the split-into-volumes box 1102 and types 1M as the volume size in 1104.
                sheet->ControlAs<QCheckBox>(1102)->click();
                sheet->ControlAs<QComboBox>(1104)->setEditText(QStringLiteral("1M"));
                sheet->accept();
            });
            dialog->ControlAs<QPushButton>(1146)->click();
            // Once the sheet has been accepted, the dialog's own settings hold the split: 1M
            // becomes 1048576 bytes.
            EXPECT_EQ(dialog->Settings().splitVolumes, 1);
            EXPECT_EQ(dialog->Settings().volumeSize, 1024 * 1024);
            dialog->ControlAs<QLineEdit>(1019)->setText(QString::fromStdString(dir_ / "big.iso"));
            dialog->ControlAs<QLineEdit>(1515)->setText(QString::fromStdString(xdi));
            dialog->ControlAs<QPushButton>(1)->click();
        });
        EXPECT_TRUE(frame.ExecuteCommand(window::kCompressImageCommand));
        EXPECT_TRUE(sheetShown);
        // ls lists the names in sorted order; exactly three zero-padded parts are expected.
        EXPECT_EQ(RunOk("ls " + ShellQuote(dir_ / "out")), "s.part01.xdi\ns.part02.xdi\ns.part03.xdi\n");
        // awk prints only sizes above 1048576, so empty output means that no part is larger than
        // one volume.
        EXPECT_EQ(RunOk("cd " + ShellQuote(dir_ / "out") + " && stat -c %s * | awk '$1 > 1048576'"), "");
        // Decompressing from the first part has to read the whole set, as the extraction below
        // checks.
        ASSERT_EQ(window::RunImageTool(platform::Utf8ToUtf16(dir_ / "out/s.part01.xdi"),
                                        platform::Utf8ToUtf16(dir_ / "back.iso"), image::format_code::kIso, ""),
                  0);
        RunOk("7z x -o" + ShellQuote(dir_ / "x") + " " + ShellQuote(dir_ / "back.iso") + " >/dev/null && cmp " +
              ShellQuote(dir_ / "x/R.BIN") + " " + ShellQuote(dir_ / "big/r.bin"));
    }
    app::UninstallReaders();
}

}  // namespace
