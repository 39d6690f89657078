/*
 * Checks the work-folder helpers: making the folders of a path, deleting trees without following
 * links, and the private per-process temporary folder with its files and icon. The fixture points
 * the settings folder and TMPDIR at temporary folders of its own, setting them before the resets
 * so that every test begins with no work folder and resolves it under tmp_. Tests drive the real
 * file system and check results with lstat and shell commands.
 */
#include "foundation/work_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "foundation/settings.h"
#include "foundation/window_faces.h"
#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using namespace foundation;
using qvtest::RunOk;
using qvtest::ShellQuote;

// The API takes UTF-16 paths, while the tests build and check UTF-8 ones.
std::u16string Wide(const std::string& s) { return platform::Utf8ToUtf16(s); }
std::string Narrow(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// lstat reports a link itself, so a dangling or planted link still counts as present.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Settings and temporary folders of the test's own.
class WorkFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QV_CONFIG_DIR", config_.path().c_str(), 1);
        setenv("TMPDIR", tmp_.path().c_str(), 1);
        ResetWorkFolderForTests();
        ResetProcessStateForTests();
    }
    void TearDown() override {
        // Deletion runs before the reset, so it acts on the folder this test prepared.
        DeleteTempWorkFolder();
        ResetWorkFolderForTests();
        ResetProcessStateForTests();
        unsetenv("QV_CONFIG_DIR");
        unsetenv("TMPDIR");
    }
    qvtest::TempDir config_;
    qvtest::TempDir tmp_;
};

TEST_F(WorkFolderTest, CreateDirectoryPathMakesEveryFolderBeforeTheName) {
    qvtest::TempDir dir;
    // The last name counts as a file, so only a, b and c are made.
    EXPECT_TRUE(CreateDirectoryPath(Wide(dir / "a/b/c/file.iso")));
    EXPECT_TRUE(Exists(dir / "a/b/c"));
    EXPECT_FALSE(Exists(dir / "a/b/c/file.iso"));
    // With a trailing slash the last name is empty, and folders that already exist are still a
    // success.
    EXPECT_TRUE(CreateDirectoryPath(Wide(dir / "a/b/c/")));
    EXPECT_EQ(OperationStatus.load(), kStatusNone);
}

// A folder cannot be made below a regular file, even by root (a read-only
// folder would not stop root).
TEST_F(WorkFolderTest, CreateDirectoryPathFailureSetsStatusAndText) {
    qvtest::TempDir dir;
    qvtest::WriteFileText(dir / "file", "x");
    // "file" is a regular file, so no folder can be made beneath it.
    EXPECT_FALSE(CreateDirectoryPath(Wide(dir / "file/sub/x.iso")));
    EXPECT_EQ(OperationStatus.load(), kStatusCannotCreate);
    EXPECT_EQ(GetLastErrorText(), u"Can not create directory or file. The disk maybe full or read-only.");
}

TEST_F(WorkFolderTest, DeleteFolderTreeNeverFollowsLinks) {
    qvtest::TempDir dir;
    RunOk("cd " + ShellQuote(dir.path()) +
          " && mkdir -p outside/keep tree/a/b tree/c && echo 1 > outside/keep/file && echo 2 > outside/file"
          " && echo 3 > tree/a/b/f && echo 4 > tree/top && ln -s ../outside tree/a/linkdir"
          " && ln -s ../../outside/file tree/a/b/linkfile && ln -s /nonexistent tree/c/dangling");
    // A return of 0 means everything went; the links inside the tree are removed as links, and
    // their targets stay.
    EXPECT_EQ(DeleteFolderTree(Wide(dir / "tree")), 0u);
    EXPECT_FALSE(Exists(dir / "tree"));
    EXPECT_TRUE(Exists(dir / "outside/keep/file"));
    EXPECT_TRUE(Exists(dir / "outside/file"));

    // A folder that is itself a link is not entered.
    RunOk("ln -s outside " + ShellQuote(dir / "linkroot"));
    // A root that is a link, or one that is missing, returns 1 and removes nothing.
    EXPECT_EQ(DeleteFolderTree(Wide(dir / "linkroot")), 1u);
    EXPECT_TRUE(Exists(dir / "outside/keep/file"));
    EXPECT_EQ(DeleteFolderTree(Wide(dir / "missing")), 1u);
}

TEST_F(WorkFolderTest, DeleteFolderTreeKeepingFoldersEmptiesThem) {
    qvtest::TempDir dir;
    RunOk("cd " + ShellQuote(dir.path()) + " && mkdir -p t/a/b && touch t/x t/a/y t/a/b/z");
    // KeepFolders removes only the files, leaving every folder of the tree in place.
    EXPECT_EQ(DeleteFolderTree(Wide(dir / "t"), FolderRemoval::KeepFolders), 0u);
    EXPECT_TRUE(Exists(dir / "t/a/b"));
    EXPECT_FALSE(Exists(dir / "t/x"));
    EXPECT_FALSE(Exists(dir / "t/a/b/z"));
    // Deep trees go without recursion.
    std::string deep = dir / "d";
    // A hundred levels, each adding "/n", so the path grows by 200 characters.
    for (int i = 0; i < 100; ++i) deep += "/n";
    RunOk("mkdir -p " + ShellQuote(deep) + " && touch " + ShellQuote(deep + "/f"));
    EXPECT_EQ(DeleteFolderTree(Wide(dir / "d")), 0u);
    EXPECT_FALSE(Exists(dir / "d"));
}

TEST_F(WorkFolderTest, WorkFolderIsPrivateAndPerProcess) {
    auto folder = PrepareTempWorkFolder();
    ASSERT_TRUE(folder);
    const std::string path = Narrow(*folder);
    // 15 is the length of "/$Quendravine$-": a slash, thirteen characters of name and a dash.
    EXPECT_EQ(path.substr(0, tmp_.path().size() + 15), tmp_.path() + "/$Quendravine$-");
    EXPECT_EQ(path.back(), '/');
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may enter, list or write the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    // Asking again returns the folder already made instead of a new one.
    EXPECT_EQ(PrepareTempWorkFolder(), folder);
    EXPECT_EQ(GetTempWorkFolder(), *folder);

    // Another copy of the program gets a folder of its own.
    ResetWorkFolderForTests();
    auto second = PrepareTempWorkFolder();
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *folder);
    DeleteTempWorkFolder();
    EXPECT_FALSE(Exists(Narrow(*second)));
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(GetTempWorkFolder(), u"");
}

// A run that was killed leaves its work folder; the next run deletes it once
// its process is gone, and never one of a process that still runs, one that
// is not private, or a name that is not ours.
TEST_F(WorkFolderTest, WorkFoldersOfKilledRunsAreDeleted) {
    // The shell has exited by the time its pid is read, so the pid names a gone process; the slice
    // removes the trailing newline.
    const std::string dead = RunOk("sh -c 'echo $$'");
    const std::string deadPid = dead.substr(0, dead.size() - 1);
    // The parent is the process running this test, so it is surely alive.
    const std::string alive = std::to_string(getppid());
    struct Row {
        std::string name;
        const char* mode;
        // Whether the cleanup must leave the folder in place.
        bool stays;
    } rows[] = {
        {"$Quendravine$-" + deadPid + "-AbCdEf", "700", false},
        {"$Quendravine$-" + alive + "-AbCdEf", "700", true},
        {"$Quendravine$-" + deadPid + "-Open00", "755", true},
        {"$Quendravine$-" + deadPid + "-long000", "700", true},
        {"$Quendravine$-x" + deadPid + "-AbCdEf", "700", true},
    };
    for (const Row& row : rows) {
        const std::string folder = tmp_ / row.name;
        // The sub/f contents make the cleanup empty the folder before it can remove it.
        RunOk("mkdir -p " + ShellQuote(folder + "/sub") + " && touch " + ShellQuote(folder + "/sub/f") +
              " && chmod " + row.mode + " " + ShellQuote(folder));
    }
    auto made = PrepareTempWorkFolder();
    ASSERT_TRUE(made);
    // Our folder's name starts with the prefix, our own pid and a dash.
    const std::string ours = tmp_ / ("$Quendravine$-" + std::to_string(getpid()) + "-");
    EXPECT_EQ(Narrow(*made).substr(0, ours.size()), ours);
    // Only the first row goes: dead pid, mode 700 and a six-character suffix; a live pid, mode
    // 755, a seven-character suffix or an extra "x" keeps a folder.
    for (const Row& row : rows) EXPECT_EQ(Exists(tmp_ / row.name), row.stays) << row.name;
    DeleteTempWorkFolder();
}

// Someone who planted "$Quendravine$" (a link to their folder, or a folder of
// their own) in the temporary folder gets nothing from it.
TEST_F(WorkFolderTest, PlantedWorkFolderNamesAreNotUsed) {
    qvtest::TempDir parent, elsewhere;
    // A link under the bare name, and a folder under the prefixed name that anyone may write.
    RunOk("ln -s " + ShellQuote(elsewhere.path()) + " " + ShellQuote(parent / "$Quendravine$") + " && mkdir " +
          ShellQuote(parent / "$Quendravine$-AAAAAA") + " && chmod 777 " + ShellQuote(parent / "$Quendravine$-AAAAAA"));
    ASSERT_TRUE(WriteSettingString(u"TempFolder", Wide(parent.path())));
    auto folder = PrepareTempWorkFolder();
    ASSERT_TRUE(folder);
    const std::string path = Narrow(*folder);
    EXPECT_EQ(path.substr(0, parent.path().size() + 1), parent.path() + "/");
    EXPECT_NE(path, parent / "$Quendravine$/");
    EXPECT_NE(path, parent / "$Quendravine$-AAAAAA/");
    auto file = MakeTempFileName();
    ASSERT_TRUE(file);
    // Nothing was written through the planted link.
    EXPECT_EQ(RunOk("ls -A " + ShellQuote(elsewhere.path())), "");
    DeleteTempWorkFolder();
    // The cleanup deletes only its own folder and leaves the planted entries.
    EXPECT_TRUE(Exists(parent / "$Quendravine$"));
    EXPECT_TRUE(Exists(parent / "$Quendravine$-AAAAAA"));
}

TEST_F(WorkFolderTest, TemporaryFilesAreCreatedAndKept) {
    auto first = MakeTempFileName();
    auto second = MakeTempFileName();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // Temporary files are made inside the work folder, which is prepared on demand.
    EXPECT_EQ(first->substr(0, GetTempWorkFolder().size()), GetTempWorkFolder());
    struct stat st {};
    ASSERT_EQ(lstat(Narrow(*first).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The file is made at once, readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    qvtest::TempDir out;
    auto beside = MakeTempNameBeside(Wide(out / "target.iso"));
    ASSERT_TRUE(beside);
    EXPECT_EQ(Narrow(*beside).substr(0, out.path().size() + 1), out.path() + "/");
    EXPECT_TRUE(Exists(Narrow(*beside)));
    // A target folder that does not exist gives no name, and it is not created.
    EXPECT_FALSE(MakeTempNameBeside(Wide(out / "missing/target.iso")));
}

// Stands in for the window services; only the icon query does work, and it records what it was
// given.
class IconFace : public WindowFaces {
public:
    std::optional<std::u16string> OpenFileDialog(void*, const FileFilterList&, std::u16string_view,
                                                std::u16string_view) override { return std::nullopt; }
    std::optional<SaveAnswer> SaveFileDialog(const SaveDialogRequest&) override { return std::nullopt; }
    std::optional<std::u16string> BrowseForFolder(void*, std::u16string_view, std::u16string_view) override {
        return std::nullopt;
    }
    std::optional<std::u16string> TypeNameForFile(std::u16string_view) override { return std::nullopt; }
    std::optional<std::u16string> FolderTypeName() override { return std::nullopt; }
    int IconIndexForFile(std::u16string_view name) override {
        seenPath = Narrow(std::u16string(name));
        // The bytes are read during the call, because the file is gone once the call returns.
        seenBytes = qvtest::ReadFileBytes(seenPath);
        // 42 is a marker that GetDocumentIconIndex must hand back.
        return 42;
    }
    bool OpenWithChooser(std::u16string_view) override { return false; }
    bool AddTrayIcon(std::u16string_view) override { return false; }
    void SetTrayIconTip(std::u16string_view) override {}
    void RemoveTrayIcon() override {}
    std::string seenPath;
    std::vector<uint8_t> seenBytes;
};

TEST_F(WorkFolderTest, IconFilesAreWrittenAskedAndDeleted) {
    // These eight bytes pass through unchanged; the test compares them byte for byte with what was
    // written.
    const uint8_t icon[] = {0, 0, 1, 0, 1, 0, 16, 16};
    // With no window services installed, registration gives -1.
    EXPECT_EQ(RegisterIconFile(icon), -1);   // no window
    IconFace face;
    {
        // The face is installed only for this block.
        ScopedServices<SetWindowFaces> faces(&face);
        EXPECT_TRUE(PrepareTempFolderAndIcon(icon));
    }
    EXPECT_EQ(GetDocumentIconIndex(), 42);
    EXPECT_EQ(face.seenPath.substr(face.seenPath.size() - 4), ".ico");
    EXPECT_EQ(face.seenBytes, std::vector<uint8_t>(std::begin(icon), std::end(icon)));
    // The icon file is deleted after it has been asked about.
    EXPECT_FALSE(Exists(face.seenPath));
}

}  // namespace

namespace {

TEST_F(WorkFolderTest, ChangingTheTempFolderSettingMovesTheWorkFolder) {
    auto first = PrepareTempWorkFolder();
    ASSERT_TRUE(first);
    EXPECT_EQ(Narrow(*first).substr(0, tmp_.path().size() + 1), tmp_.path() + "/");
    qvtest::TempDir chosen;
    ASSERT_TRUE(WriteSettingString(u"TempFolder", Wide(chosen.path())));
    auto second = PrepareTempWorkFolder();
    ASSERT_TRUE(second);
    EXPECT_EQ(Narrow(*second).substr(0, chosen.path().size() + 1), chosen.path() + "/");
    // Moving to the new setting deletes the old work folder.
    EXPECT_FALSE(Exists(Narrow(*first)));
    // A setting naming a folder that cannot hold one falls back to $TMPDIR.
    ASSERT_TRUE(WriteSettingString(u"TempFolder", Wide(chosen / "missing")));
    auto third = PrepareTempWorkFolder();
    ASSERT_TRUE(third);
    EXPECT_EQ(Narrow(*third).substr(0, tmp_.path().size() + 1), tmp_.path() + "/");
    // The fallback folder is kept on later calls and not made again.
    EXPECT_EQ(PrepareTempWorkFolder(), third);
}

}  // namespace
