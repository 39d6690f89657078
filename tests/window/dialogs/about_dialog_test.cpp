// The About dialog: its facts, and its links opened by the desktop's opener
// (a stand-in xdg-open on PATH records what it was given).

#include "window/dialogs/about_dialog.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "foundation/programs.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"
#include "window/dialogs/link_label.h"

namespace {

using window::dialogs::CAboutDlg;

// Polls the log up to 500 times, 10 ms apart, which is about 5 s. It returns the first non-empty
// line. On timeout it returns an empty string, so the caller's EXPECT_EQ fails rather than hangs.
std::string WaitForLine(const std::string& path) {
    // The opener is started, not waited for.
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(path);
        std::string line;
        if (std::getline(in, line) && !line.empty()) return line;
        usleep(10000);
    }
    return {};
}

TEST(AboutDialog, ShowsItsFactsAndOpensItsLinks) {
    qvtest::EnsureApplication();
    qvtest::TempDir bin;
    const std::string log = bin / "opened";
    // The fake xdg-open appends its first argument as one line to the log. ShellQuote keeps the
    // temporary path whole inside the script.
    qvtest::WriteFileText(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + qvtest::ShellQuote(log) + "\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    // PATH is saved, or taken as empty when unset, so it can be put back at the end. The temporary
    // bin goes in front so its xdg-open is found first.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);

    CAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("About Quendravine"));
    EXPECT_EQ(dlg.ControlAs<QLabel>(1323)->text(), QStringLiteral("Version 2.8"));
    EXPECT_EQ(dlg.ControlAs<QLabel>(1324)->text(), QStringLiteral("Homepage"));
    EXPECT_EQ(dlg.ControlAs<QLabel>(1325)->text(), QStringLiteral("Email"));
    EXPECT_EQ(dlg.MailLink()->text(), QString::fromStdU16String(foundation::GetWebLink(3)));
    // The homepage label shows web link 6, but clicking it is expected to open web link 1 (see
    // below). The mail label shows its address bare and opens it with "mailto:" in front.
    EXPECT_EQ(dlg.HomePageLink()->text(), QString::fromStdU16String(foundation::GetWebLink(6)));
    EXPECT_FALSE(dlg.ControlAs<QLabel>(1322)->pixmap().isNull());
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    if (const char* shots = std::getenv("QV_SCREENSHOT_DIR")) dlg.grab().save(QString::fromUtf8(shots) + "/about.png");

    // The click lands at the centre of TextRect so it hits the link text, not empty label space.
    QTest::mouseClick(dlg.MailLink(), Qt::LeftButton, {}, dlg.MailLink()->TextRect().center());
    EXPECT_EQ(WaitForLine(log), "mailto:" + platform::Utf16ToUtf8(foundation::GetWebLink(3)));
    ::unlink(log.c_str());
    // The log was unlinked after the first click, so this wait sees only the second URL.
    QTest::mouseClick(dlg.HomePageLink(), Qt::LeftButton, {}, dlg.HomePageLink()->TextRect().center());
    EXPECT_EQ(WaitForLine(log), platform::Utf16ToUtf8(foundation::GetWebLink(1)));
    foundation::WaitForLaunchWaiters();
    ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
