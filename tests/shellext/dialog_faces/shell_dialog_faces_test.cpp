// qvshell's dialogs as it shows them: the extension's dialog faces, called in
// a process that has no application of its own (qvshell's, or a file
// manager's without a toolkit), make one with the programs' routine, and
// every dialog they bring up is dropped on as a file manager would
// (tests/support/window/file_manager_drops.h): the virtual-drive
// configuration, the file chooser before a mount, and the archive contents
// dialog of "open or run" with the password question an encrypted archive
// asks first. No source is told of a move and no file is lost; the
// "Temporary Folder" box and the chooser's name box take a dropped file's
// path; the password box takes no file.

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "shellext/dialog_faces/shell_dialog_faces.h"
#include "shellext/program_start.h"
#include "shellext/shell_extension.h"
#include "tests/support/test_support.h"
#include "tests/support/window/file_manager_drops.h"
// The toolkit's caches are not ours to free: the window tests' leak-check
// suppressions. Its application routine is not used: the faces make theirs.
#include "tests/support/window/qt_application.h"

namespace {

using qvtest::RunOk;
using qvtest::ShellQuote;

struct Watch {
    std::string folder;   // where the dragged files lie
    std::vector<std::string> walked;
    std::vector<std::string> applications;   // the name of each application a dialog came up in
    qvtest::DropTally tally;
};

Watch& Watched() {
    static Watch watch;
    return watch;
}

// What the dialogs name: the boxes that take a path, and those that hold something else.
const std::map<std::string, qvtest::DropExpectations>& Expected() {
    static const std::map<std::string, qvtest::DropExpectations> expected = {
        {"window::dialogs::CVirtualDriveConfigDlg", {{"1029"}, {}}},
        {"QFileDialog", {{"fileNameEdit"}, {}}},
    };
    return expected;
}

// Every application made in this process gets a watcher as it starts: the
// faces make theirs, the test none.
void WatchEveryApplication() {
    new qvtest::DialogWalker(
        [](QWidget* dialog) {
            Watch& watch = Watched();
            // The application the dialog is in, and what it was made with.
            watch.applications.push_back(QCoreApplication::applicationName().toStdString() +
                                         (QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs) ? "" : " (native dialogs)"));
            const auto found = Expected().find(dialog->metaObject()->className());
            qvtest::DropOnEveryTarget(dialog, dialog->metaObject()->className(), watch.folder,
                                      found == Expected().end() ? qvtest::DropExpectations{} : found->second, watch.tally);
        },
        Watched().walked, QCoreApplication::instance());
}
Q_COREAPP_STARTUP_FUNCTION(WatchEveryApplication)

TEST(ShellDialogFaces, EveryDialogQvshellShowsTakesADroppedFileAsACopyAndAPathBoxItsPath) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    qvtest::TempDir dir;
    ::setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    // The mount's chooser opens in the home folder, and keeps its places (a
    // dropped file among them) in the user's settings: here, the test's.
    const char* home = std::getenv("HOME");
    const std::string userHome = home ? home : "";
    ::setenv("HOME", (dir / "home").c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir / "config"));
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    RunOk("cd " + ShellQuote(dir.path()) + " && mkdir -m 700 run && mkdir drops home prog && printf MZ > prog/setup.exe"
          " && (cd prog && 7z a -psecret -mhe=on ../locked.7z setup.exe >/dev/null)");
    Watch& watch = Watched();
    watch.folder = dir / "drops";
    shellext::InstallDialogFaces();

    const struct {
        const char* verb;
        std::function<void()> route;
        std::vector<std::string> dialogs;
    } routes[] = {
        {"configure-drives", [] { EXPECT_NE(shellext::ShellDialogServices().RunDriveConfiguration(), shellext::DialogEnd::Unshown); },
         {"window::dialogs::CVirtualDriveConfigDlg"}},
        {"mount-drive", [] { EXPECT_EQ(shellext::ShellDialogServices().ChooseFileToMount().end, shellext::DialogEnd::Cancelled); }, {"QFileDialog"}},
        {"open-or-run",
         [&dir] {
             EXPECT_FALSE(shellext::ArchiveRunServices()
                              .RunArchiveContentsDialog(QString::fromStdString(dir / "locked.7z").toStdU16String())
                              .accepted);
         },
         {"window::dialogs::CEnterPasswordDlg", "window::dialogs::CArchiveRunDlg"}},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.verb);
        watch.walked.clear();
        watch.applications.clear();
        route.route();
        EXPECT_EQ(watch.walked, route.dialogs);
        for (const std::string& application : watch.applications) EXPECT_EQ(application, "qvshell");
        // The faces' application ends with the dialog.
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
    EXPECT_EQ(watch.tally.moves, 0);
    EXPECT_GT(watch.tally.copies, 0);
    EXPECT_GT(watch.tally.refusals, 0);
    EXPECT_EQ(watch.tally.pathBoxesSeen, (std::set<QString>{"1029", "fileNameEdit"}));
    ::unsetenv("QV_CONFIG_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("HOME", userHome.c_str(), 1);
}

}  // namespace
