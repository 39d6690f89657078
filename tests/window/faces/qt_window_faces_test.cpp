/*
 * Tests the Qt implementation of the window faces against a running application: file dialogs,
 * launched programs, file type names, the tray check and icons. Tests that need a modal dialog arm
 * a QTimer::singleShot before the blocking call; the timer finds the dialog through
 * activeModalWidget, inspects or changes it, then accepts or rejects it so the call returns. Tests
 * that change HOME, the current folder or XDG_DATA_HOME put them back before they end. Launch
 * tests poll for a file the started program writes, since launching returns before the program has
 * finished.
 */
#include "window/faces/qt_window_faces.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "window/faces/file_dialog_start.h"
#include "window/faces/icons.h"
#include "window/faces/open_with_chooser.h"
#include "window/faces/qt_text.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tests/support/window/qt_application.h"

using namespace foundation;
using namespace window;

namespace {

TEST(QtWindowFaces, FiltersAreJoinedWithBlanks) {
    // Qt's dialogs list nothing for "*.zip;*.rar": the patterns go blank-separated.
    const QStringList names = QtNameFilters(BuildOpenDialogFilter());
    ASSERT_FALSE(names.isEmpty());
    // A name filter is only usable by Qt if its patterns are separated by blanks, so no semicolon
    // may remain.
    EXPECT_TRUE(names.front().contains(QStringLiteral("*.zip *.rar *.7z"))) << names.front().toStdString();
    EXPECT_FALSE(names.front().contains(u';'));
    // The last entry catches every file.
    EXPECT_EQ(names.back(), QStringLiteral("All Files (*)"));
}

// A program opened through the chooser gets its standard streams and none of
// our descriptors (a document, a lock, a mapping held open here).
TEST(QtWindowFaces, ProgramsOpenedWithGetOnlyTheirStreams) {
    qvtest::TempDir folder;
    const std::string lister = folder / "lister";
    // The script lists the shell's open descriptors into $1.part and then renames it, so the test
    // never reads a half-written list: once the file exists it is complete.
    qvtest::WriteFileText(lister, "#!/bin/sh\nls /proc/$$/fd > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
    ASSERT_EQ(::chmod(lister.c_str(), 0700), 0);
    // Open without close-on-exec, at a number no shell uses for itself.
    const int held = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(held, 0);
    // Descriptor 57 is a copy of the held one, made without close-on-exec, so only the launcher
    // can keep it from reaching the child.
    ASSERT_EQ(::dup2(held, 57), 57);
    const std::string listed = folder / "fds";
    ASSERT_TRUE(LaunchProgram(QString::fromStdString(lister), QString::fromStdString(listed)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits up to 60 seconds, checking every 20 ms, for the program to write its list.
    while (::access(listed.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(57);
    ::close(held);
    const std::vector<uint8_t> bytes = qvtest::ReadFileBytes(listed);
    const std::string fds(bytes.begin(), bytes.end());
    ASSERT_FALSE(fds.empty());
    // No "57" line means the held descriptor did not reach the child, while 0, 1 and 2 must all be
    // present.
    EXPECT_EQ(fds.find("57\n"), std::string::npos) << fds;
    for (const char* standard : {"0\n", "1\n", "2\n"}) EXPECT_NE(fds.find(standard), std::string::npos) << fds;
}

TEST(QtWindowFaces, SaveDialogKeepsTheNameOnTheChosenFilter) {
    qvtest::EnsureApplication();
    qvtest::TempDir folder;
    QtWindowFaces faces;
    const FileFilterList filters = BuildSaveArchiveFilter();   // Zip, 7z, mountable, ISO, XDI
    SaveDialogRequest request;
    request.filters = &filters;
    request.initialName = platform::Utf8ToUtf16(folder.path() + "/disc.zip");
    request.selectedFilter = 0;
    QString shownAfterSwitch;
    // The lambda runs 200 ms later inside the save dialog's own event loop; an ASSERT there only
    // leaves the lambda.
    QTimer::singleShot(200, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(types && name);
        types->setCurrentIndex(3);   // Standard ISO Images, as the user picks it
        // setCurrentIndex alone does not raise activated, the signal a user's pick raises, so it
        // is emitted by hand.
        emit types->activated(3);
        shownAfterSwitch = name->text();
        static_cast<QDialog*>(dialog)->accept();
    });
    const std::optional<WindowFaces::SaveAnswer> answer = faces.SaveFileDialog(request);
    // Picking the ISO filter must turn the shown name disc.zip into disc.iso.
    EXPECT_EQ(shownAfterSwitch, QStringLiteral("disc.iso"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->selectedFilter, 3u);
    // The answer carries both the filter index and the renamed path.
    EXPECT_EQ(ToQString(answer->path), QString::fromStdString(folder.path() + "/disc.iso"));
}

// A file dialog never opens in the process's current folder: the given path
// when its folder exists, else the last folder chosen in this run, else the
// home folder; a bare name is put there.
TEST(QtWindowFaces, FileDialogsStartInTheLastFolderElseHome) {
    qvtest::EnsureApplication();
    qvtest::TempDir home, cwd, other;
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    char oldCwd[4096] = {};
    ASSERT_NE(getcwd(oldCwd, sizeof oldCwd), nullptr);
    // Moving into a folder of its own makes a dialog that starts in the process's current folder
    // show up as a wrong answer.
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    // Drops any folder remembered from earlier tests in this run, so the first rows fall back to
    // home.
    ForgetFileDialogChoice();
    const QString h = QString::fromStdString(home.path()), o = QString::fromStdString(other.path());
    struct Row {
        const char* name;
        QString given, start;
    };
    const Row first[] = {
        {"nothing given", QString(), h},
        {"a bare name", QStringLiteral("disc.iso"), h + "/disc.iso"},
        {"a file in a folder that exists", o + "/x.iso", o + "/x.iso"},
        {"a folder that exists", o, o},
        {"a file in a folder that is gone", o + "/gone/x.iso", h + "/x.iso"},
    };
    for (const Row& row : first) EXPECT_EQ(FileDialogStart(row.given), row.start) << row.name;
    // A file chosen in the other folder: later dialogs start there.
    NoteFileDialogChoice(o + "/chosen.iso");
    EXPECT_EQ(FileDialogStart(), o);
    EXPECT_EQ(FileDialogStart(QStringLiteral("disc.iso")), o + "/disc.iso");
    // The open dialog itself, with nothing given, shows that folder.
    QString shown;
    QTimer::singleShot(200, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = dialog->directory().absolutePath();
        static_cast<QDialog*>(dialog)->reject();
    });
    QtWindowFaces faces;
    // Rejecting the dialog gives no file, so the call returns an empty answer.
    EXPECT_FALSE(faces.OpenFileDialog(nullptr, BuildOpenDialogFilter(), u"", u""));
    EXPECT_EQ(shown, o);
    ForgetFileDialogChoice();
    // With the choice forgotten, the start is home again.
    EXPECT_EQ(FileDialogStart(), h);
    EXPECT_EQ(chdir(oldCwd), 0);
    setenv("HOME", oldHome.c_str(), 1);
}

TEST(QtWindowFaces, TypesAreLookedUpOncePerExtension) {
    qvtest::EnsureApplication();
    FileTypeCache cache;
    QMimeDatabase database;
    // The expected text comes from the same MIME database, so the check does not depend on the
    // system's wording or language.
    const QString isoComment = database.mimeTypeForFile(QStringLiteral("a.iso"), QMimeDatabase::MatchExtension).comment();
    struct Row {
        std::u16string name;
        bool known;
    };
    const Row rows[] = {{u"disc.iso", true}, {u"DISC.ISO", true}, {u"dir/other.Iso", true},
                        {u"file.qqqzz", false}, {u"noextension", false}, {u".hidden", false}};
    // The extension match ignores case; ".hidden" is treated as having no extension, and like
    // "noextension" gets no type name.
    for (const Row& row : rows) EXPECT_EQ(cache.TypeName(row.name).has_value(), row.known) << ToQString(row.name).toStdString();
    EXPECT_EQ(ToQString(*cache.TypeName(u"X.ISO")), isoComment);
    // A thousand lookups over three names that all end in .iso must reuse the one cached "iso"
    // entry.
    for (int i = 0; i < 1000; ++i) cache.TypeName(u"name" + std::u16string(1, char16_t(u'a' + i % 3)) + u".iso");
    EXPECT_EQ(cache.CachedExtensions(), 3u);   // "iso", "qqqzz" and the empty key of names without one
    EXPECT_TRUE(cache.FolderTypeName().has_value());
}

TEST(QtWindowFaces, NoNotificationAreaIsReported) {
    qvtest::EnsureApplication();
    QtWindowFaces faces;
    // Offscreen has no notification area: a window hidden for it could never come back.
    EXPECT_EQ(faces.AddTrayIcon(u"Quendravine"), QSystemTrayIcon::isSystemTrayAvailable());
}

// A theme icon decodes only the size asked for, yet answers as an icon that
// holds every size: the same sizes, the same pixels, greyed the same way.
TEST(QtWindowFaces, ThemeIconsAnswerAsIconsHoldingEverySize) {
    qvtest::EnsureApplication();
    for (const char* name : {"media-optical", "document-new", "folder"}) {
        const QIcon lazy = BuiltInIcon(QString::fromLatin1(name));
        QIcon whole;
        for (int side : {16, 32})
            whole.addFile(QStringLiteral(":/qv/icons/%1x%1/%2.png").arg(side).arg(QString::fromLatin1(name)),
                          QSize(side, side));
        EXPECT_EQ(lazy.availableSizes(), whole.availableSizes()) << name;
        // Sizes 8, 20 and 48 are not in the files, so these also check that scaling picks the same
        // source as the full icon.
        for (int side : {8, 16, 20, 32, 48}) {
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
                const QSize size(side, side);
                EXPECT_EQ(lazy.actualSize(size, mode), whole.actualSize(size, mode)) << name << " " << side;
                EXPECT_EQ(lazy.pixmap(size, mode).toImage(), whole.pixmap(size, mode).toImage())
                    << name << " " << side << " mode " << mode;
            }
        }
    }
}

TEST(QtWindowFaces, OwnIconsAndTheDocumentIconFile) {
    qvtest::EnsureApplication();
    EXPECT_FALSE(ProgramIcon().isNull());
    EXPECT_FALSE(OkIcon().isNull());
    EXPECT_FALSE(CancelIcon().isNull());
    EXPECT_FALSE(BuiltInIcon(QStringLiteral("media-optical")).isNull());
    // An unknown name gives a null icon rather than a substitute.
    EXPECT_TRUE(BuiltInIcon(QStringLiteral("no-such-icon")).isNull());
    // The .ico file reads back with icotool as two images, 16 and 32 pixels.
    qvtest::TempDir dir;
    const QByteArray ico = DocumentIconFile();
    qvtest::WriteFileBytes(dir / "doc.ico", ico.constData(), static_cast<size_t>(ico.size()));
    // icotool -l prints one line per image with its width and height; exit code 127 is the shell's
    // "command not found".
    const qvtest::CommandResult listed = qvtest::Run("icotool -l " + qvtest::ShellQuote(dir / "doc.ico"));
    if (listed.exitCode == 127) FAIL() << "icotool is not installed";
    EXPECT_NE(listed.output.find("--width=16 --height=16"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("--width=32 --height=32"), std::string::npos) << listed.output;
}

TEST(QtWindowFaces, OpenWithStartsTheEntryWithoutAShell) {
    qvtest::EnsureApplication();
    if (qvtest::Run("command -v gio").exitCode != 0) FAIL() << "gio is not installed";
    qvtest::TempDir data;
    const std::string apps = data / "applications";
    mkdir(apps.c_str(), 0700);
    const std::string log = data / "argv.log";
    const std::string script = data / "viewer.sh";
    // The script writes each argument on its own line, so the log shows exactly the argv the
    // program got.
    qvtest::WriteFileText(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                      qvtest::ShellQuote(log) + "\n");
    chmod(script.c_str(), 0700);
    qvtest::WriteFileText(apps + "/qv-test-viewer.desktop",
                          "[Desktop Entry]\nType=Application\nName=QV Test Viewer\nExec=" + script +
                              " %f\nMimeType=application/x-cd-image;\n");
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedData = oldData ? oldData : "";
    // The applications folder under this temporary data folder becomes the one searched for
    // desktop entries.
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);

    // A leading dash, a blank, a semicolon, a command substitution and both kinds of quote: the
    // log matches only if the path reaches the program untouched, as a single argument.
    const std::string weird = data / "-a b;$(x) 'q\".iso";
    qvtest::WriteFileText(weird, "");
    const std::vector<DesktopEntry> entries = DesktopEntriesForFile(QString::fromStdString(weird));
    auto found = std::find_if(entries.begin(), entries.end(),
                              [](const DesktopEntry& e) { return e.name == QStringLiteral("QV Test Viewer"); });
    ASSERT_NE(found, entries.end());
    ASSERT_TRUE(LaunchDesktopEntry(found->path, QString::fromStdString(weird)));
    std::string logged;
    // Waits up to five seconds for the log; getline up to '\0' reads the whole file at once.
    for (int i = 0; i < 100 && logged.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(log);
        std::getline(in, logged, '\0');
    }
    if (oldData) setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    // A single line holding the exact path.
    EXPECT_EQ(logged, weird + "\n");
}

}  // namespace
