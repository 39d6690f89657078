// The archive contents dialog on zip and 7z archives made by zip, 7z and
// python's zipfile: which programs it lists, in which order, what OK answers,
// and how it refuses what is no archive.

#include "window/dialogs/archive_run_dialog.h"

#include <QCheckBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/other_openers.h"
#include "foundation/messages_scripted.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/models/archive_run_candidates.h"
#include "window/models/remembered_password.h"
#include "image/document/image_context.h"
#include "image/document/password_services.h"

namespace {

using window::dialogs::CArchiveRunDlg;
using qvtest::RunOk;
using qvtest::ShellQuote;

// Points QV_CONFIG_DIR at a temporary folder before the application and readers start, so settings
// stay out of the user's folder. uiScope_ routes message boxes to ui_, which records them in
// Boxes() instead of showing them. ui_ is declared before uiScope_, so it exists when its address
// is taken.
class ArchiveRunDialogTest : public ::testing::Test {
protected:
    ArchiveRunDialogTest() : uiScope_(&ui_) {
        ::setenv("QV_CONFIG_DIR", config_.path().c_str(), 1);
        qvtest::EnsureApplication();
        // Readers are installed so zip and 7z files can be opened at all.
        app::InstallReaders();
    }
    ~ArchiveRunDialogTest() override { ::unsetenv("QV_CONFIG_DIR"); }

    // The rows once loading is done.
    std::vector<std::string> Rows(CArchiveRunDlg& dlg) {
        dlg.show();
        // The list fills in after show(), not in the constructor. The loop waits at most 200 × 10
        // ms, about 2 s, before the expectation reports a load that never ended.
        for (int i = 0; i < 200 && !dlg.Loaded(); ++i) QTest::qWait(10);
        EXPECT_TRUE(dlg.Loaded());
        std::vector<std::string> rows;
        auto* list = dlg.ControlAs<QTreeWidget>(CArchiveRunDlg::kList);
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = list->topLevelItem(i);
            // Each row becomes "name|size" so a whole list compares as one vector of strings.
            rows.push_back((row->text(0) + QStringLiteral("|") + row->text(1)).toStdString());
        }
        return rows;
    }

    qvtest::TempDir config_;
    qvtest::TempDir dir_;
    foundation::ScriptedUiServices ui_;
    foundation::ScopedServices<foundation::SetUiServices> uiScope_;
};

// Setup.exe has 1025 bytes and mysetup.msi 1024, so the size column rounds up to "2 KB" and "1
// KB". notes.txt never appears. Without Show All, a.zip lists only its best candidate. c.zip, with
// no setup-like names, lists all four, and y.exe stays ahead of x.exe, the order they were zipped
// in.
TEST_F(ArchiveRunDialogTest, ListsInstallersBestFirst) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && mkdir -p a b/pack c && cd a && head -c 1025 /dev/zero > Setup.exe && "
          "printf x > setupx.exe && head -c 1024 /dev/zero > mysetup.msi && printf x > readme.exe && printf x > notes.txt && "
          "zip -q ../a.zip readme.exe mysetup.msi setupx.exe Setup.exe notes.txt && cd ../b && printf x > pack/install.bat && "
          "printf x > pack/info.txt && 7z a ../b.7z pack >/dev/null && cd ../c && printf x > x.bat && printf x > x.msi && "
          "printf x > x.exe && printf x > y.exe && zip -q ../c.zip y.exe x.exe x.msi x.bat");
    // Hostile names from python's zipfile: a way out and a line break, which
    // the archive reader has already made safe names ("setup.exe" at the top,
    // "a_setup.exe").
    RunOk("cd " + ShellQuote(dir_.path()) + " && python3 -c \"import zipfile; z = zipfile.ZipFile('d.zip', 'w'); "
          "[z.writestr(n, 'x') for n in ['../setup.exe', 'a\\nsetup.exe', 'ok.exe']]; z.close()\"");
    struct Case {
        const char* archive;
        bool showAll;
        std::vector<std::string> rows;
    };
    // Each case gives the archive, the Show All box, and the exact rows in order. b.7z keeps the
    // folder in the name, "pack/install.bat". d.zip shows the names the reader already made safe.
    const std::vector<Case> cases = {
        {"a.zip", false, {"Setup.exe|2 KB"}},
        {"a.zip", true, {"Setup.exe|2 KB", "setupx.exe|1 KB", "mysetup.msi|1 KB", "readme.exe|1 KB"}},
        {"b.7z", false, {"pack/install.bat|1 KB"}},
        {"c.zip", false, {"x.bat|1 KB", "x.msi|1 KB", "y.exe|1 KB", "x.exe|1 KB"}},
        {"d.zip", true, {"setup.exe|1 KB", "a_setup.exe|1 KB", "ok.exe|1 KB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + (c.showAll ? " all" : ""));
        CArchiveRunDlg dlg(platform::Utf8ToUtf16(dir_ / c.archive), true);
        dlg.ControlAs<QCheckBox>(CArchiveRunDlg::kShowAll)->setChecked(c.showAll);
        EXPECT_EQ(Rows(dlg), c.rows);
    }
    // Readable archives raise no message box.
    EXPECT_TRUE(ui_.Boxes().empty());
}

// Only setup.exe is listed, because Show All stays off. The drive index is -1 when the program is
// run and 0 when the archive is mounted.
TEST_F(ArchiveRunDialogTest, OkAnswersTheChoice) {
    RunOk("cd " + ShellQuote(dir_.path()) + " && printf x > setup.exe && printf y > other.bat && "
          "zip -q a.zip setup.exe other.bat");
    struct Case {
        const char* name;
        bool installed;
        int choice;
        bool useSelected;
        bool run;
        int drive;
        std::u16string item;
    };
    for (const Case& c : {Case{"run the chosen program", true, CArchiveRunDlg::kRunChoice, true, true, -1, u"setup.exe"},
                          Case{"mount without a file", true, CArchiveRunDlg::kMountChoice, false, false, 0, u""},
                          Case{"mount and open", true, CArchiveRunDlg::kMountOpenChoice, true, false, 0, u"setup.exe"},
                          Case{"no drive: run is the only way", false, 0, true, true, -1, u"setup.exe"}}) {
        SCOPED_TRACE(c.name);
        CArchiveRunDlg dlg(platform::Utf8ToUtf16(dir_ / "a.zip"), c.installed);
        // This fails only if the mount choice is enabled while nothing is installed, so it checks
        // the disabled state just in the uninstalled case.
        EXPECT_FALSE(dlg.ControlAs<QRadioButton>(CArchiveRunDlg::kMountChoice)->isEnabled() && !c.installed);
        EXPECT_EQ(Rows(dlg).size(), 1u);
        // Pictures to look at when asked for (run under Xvfb).
        if (const char* shots = std::getenv("QV_SCREENSHOT_DIR"))
            dlg.grab().save(QString::fromUtf8(shots) + QStringLiteral("/archive_run_") +
                            QString::number(c.installed) + QStringLiteral(".png"));
        // A choice of 0 leaves the default radio button as it is. The last case expects that
        // default to be Run.
        if (c.choice) dlg.ControlAs<QRadioButton>(c.choice)->setChecked(true);
        dlg.ControlAs<QCheckBox>(CArchiveRunDlg::kUseSelected)->setChecked(c.useSelected);
        // accept() fills Result() directly, without exec(). With Use Selected off, itemPath is
        // empty.
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Result().run, c.run);
        EXPECT_EQ(dlg.Result().driveIndex, c.drive);
        EXPECT_EQ(dlg.Result().itemPath, c.item);
    }
}

// A FIFO named like an archive is never opened (the read would hang): the
// user is told, the list stays empty and OK chooses nothing.
TEST_F(ArchiveRunDialogTest, FifoIsRefused) {
    // A named pipe with a .zip name, which the dialog must not try to read.
    RunOk("mkfifo " + ShellQuote(dir_ / "f.zip"));
    CArchiveRunDlg dlg(platform::Utf8ToUtf16(dir_ / "f.zip"), true);
    EXPECT_TRUE(Rows(dlg).empty());
    EXPECT_FALSE(dlg.ControlAs<QCheckBox>(CArchiveRunDlg::kUseSelected)->isChecked());
    ASSERT_EQ(ui_.Boxes().size(), 1u);
    // The message is the full path, then a blank line written as CR LF twice, then the reason.
    EXPECT_EQ(ui_.Boxes()[0].request.text,
              platform::Utf8ToUtf16(dir_ / "f.zip") + u"\r\n\r\nThe archive is invalid or unsupported.");
    dlg.accept();
    EXPECT_EQ(dlg.Result().itemPath, u"");
}

// Gives the password and counts how often it was asked for.
class CountingPassword final : public image::IPasswordServices {
public:
    bool AskPassword(image::ImageContext* ctx, const uint8_t*) override {
        ++asked;
        // The buffer is cleared before the six bytes are copied, so no earlier content survives
        // past them.
        ctx->outputPassword = {};
        std::memcpy(ctx->outputPassword.data(), "SECRET", 6);
        return true;
    }
    int asked = 0;
};

// The same unchanged archive opens again with the password it was opened
// with; once the file changes the user is asked again.
TEST_F(ArchiveRunDialogTest, RemembersThePasswordOfAnUnchangedArchive) {
    // Called at both ends so a remembered password does not carry into or out of this test.
    window::dialogs::ForgetRememberedPassword();
    // -mhe=on encrypts the headers too, so even listing the names needs the password.
    RunOk("cd " + ShellQuote(dir_.path()) + " && printf x > setup.exe && 7z a -pSECRET -mhe=on e.7z setup.exe >/dev/null");
    CountingPassword password;
    foundation::ScopedServices<image::SetPasswordServices> scope(&password);
    const std::u16string path = platform::Utf8ToUtf16(dir_ / "e.7z");
    // Both passes expect a count of 1: the second dialog reuses the password and does not ask. The
    // " *" after the name marks the encrypted entry.
    for (int asked : {1, 1}) {
        CArchiveRunDlg dlg(path, true);
        EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"setup.exe *|1 KB"}));
        EXPECT_EQ(password.asked, asked);
    }
    // The content stays the same, but the new modification time alone makes the archive count as
    // changed, so the password is asked for a second time.
    RunOk("touch -d '2001-02-03 04:05:06' " + ShellQuote(dir_ / "e.7z"));
    CArchiveRunDlg changed(path, true);
    EXPECT_EQ(Rows(changed).size(), 1u);
    EXPECT_EQ(password.asked, 2);
    window::dialogs::ForgetRememberedPassword();
}

TEST(ArchiveRunCandidates, ScoresAndSizes) {
    struct Score {
        const char16_t* name;
        int score;
    };
    for (const Score& s : {Score{u"SETUP.EXE", 99}, Score{u"setup64.msi", 89}, Score{u"mysetup.bat", 88},
                           Score{u"mysetupx.exe", 79}, Score{u"install.exe", 19}, Score{u"setup.txt", 0},
                           Score{u"setup", 0}, Score{u".exe", 19}}) {
        // Matching ignores case, as SETUP.EXE scores 99. A name without a runnable extension, such
        // as "setup" or "setup.txt", scores 0. A bare ".exe" scores the same 19 as install.exe.
        EXPECT_EQ(window::dialogs::RunNameScore(s.name), s.score) << platform::Utf16ToUtf8(s.name);
    }
    EXPECT_EQ(window::dialogs::KilobyteText(1), u"1 KB");
    EXPECT_EQ(window::dialogs::KilobyteText(1024), u"1 KB");
    // Sizes round up to whole kilobytes, so 1025 bytes gives 2 KB.
    EXPECT_EQ(window::dialogs::KilobyteText(1025), u"2 KB");
    EXPECT_EQ(window::dialogs::KilobyteText(0), u"0 KB");
    // (2^63 − 1) / 1024 rounds up to exactly 2^53, so the largest size does not overflow.
    EXPECT_EQ(window::dialogs::KilobyteText(INT64_MAX), u"9007199254740992 KB");
    // A negative size gives an empty string.
    EXPECT_EQ(window::dialogs::KilobyteText(-1), u"");
}

}  // namespace
