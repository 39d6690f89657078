// The keeper of a run from an archive, driven as the run drives it, with the
// keeper this build makes (qvshell --keep-run, found beside the window
// program of the settings' install folder): programs are small shell
// scripts; a process they leave behind waits on a FIFO the test holds, so
// every "while it lives" is a state the test ends, not a time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "foundation/settings.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "shellext/run_keeper.h"
#include "tests/support/test_support.h"

namespace {

using shellext::RunKeeper;
using qvtest::ShellQuote;

bool WaitUntil(const std::function<bool()>& state, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!state()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A private settings store naming the built programs' folder as the install
// folder, a private temporary folder, and a FIFO for what lives on.
struct Stage {
    qvtest::TempDir dir;
    std::string temp = dir / "temp";
    std::string fifo = dir / "hold";
    std::string seen = dir / "seen";
    Stage() {
        qvtest::RunOk("mkdir " + ShellQuote(temp) + " " + ShellQuote(dir / "config") + " && mkfifo " + ShellQuote(fifo));
        setenv("QV_CONFIG_DIR", (dir / "config").c_str(), 1);
        setenv("TMPDIR", temp.c_str(), 1);
        setenv("HOLD", fifo.c_str(), 1);
        setenv("SEEN", seen.c_str(), 1);
        foundation::WriteSettingString(u"Install_Dir", platform::Utf8ToUtf16(QV_PROGRAM_DIR));
    }
    ~Stage() {
        for (const char* name : {"QV_CONFIG_DIR", "TMPDIR", "HOLD", "SEEN"}) unsetenv(name);
    }
    std::string Script(const std::string& name, const std::string& body) const {
        qvtest::WriteFileText(dir / name, "#!/bin/sh\n" + body);
        qvtest::RunOk("chmod 755 " + ShellQuote(dir / name));
        return dir / name;
    }
    // Lets whatever waits on the FIFO go on (a bounded wait for its reader).
    bool Release() const {
        bool opened = false;
        WaitUntil([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return false;
            ::close(fd);
            opened = true;
            return true;
        });
        return opened;
    }
    std::string TempLeft() const { return qvtest::RunOk("find " + ShellQuote(temp) + " -mindepth 1"); }
};

// The folder is made by the keeper, the program runs in the folder it is
// given and its exit code comes back; with nothing left behind the folder is
// gone when the end is told, and a process left behind (in a session of its
// own) keeps it, told, until it ends. The program gets no descriptor beyond
// its standard streams and starts with default signals (this process ignores
// SIGPIPE).
TEST(RunKeeper, TheFolderGoesWithTheLastProcess) {
    Stage stage;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore, &previous);
    struct Row {
        const char* name;
        std::string body;
        uint32_t exitCode;
        bool othersRemain;
        std::string seen;
    };
    const Row rows[] = {
        {"ends with 7", "pwd > \"$SEEN\"; exit 7\n", 7, false, "$F\n"},
        {"leaves a process behind",
         "setsid sh -c 'cat \"$HOLD\" > /dev/null; echo late >> \"$SEEN\"' </dev/null >/dev/null 2>&1 &\n", 0, true,
         "late\n"},
        {"descriptors and signals",
         "{ ls /proc/self/fd; i=$(grep ^SigIgn /proc/self/status | cut -f2); "
         "[ $((0x$i & 0x1000)) -eq 0 ] && echo SIGPIPE by default; } > \"$SEEN\"\n",
         0, false, "0\n1\n2\n3\nSIGPIPE by default\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(stage.seen.c_str());
        const std::string program = stage.Script("program", row.body);
        RunKeeper keeper;
        ASSERT_EQ(keeper.Begin(), RunKeeper::Start::Ready);
        const std::string folder = platform::Utf16ToUtf8(keeper.Folder());
        EXPECT_EQ(folder.rfind(stage.temp + "/", 0), 0u) << folder;
        ASSERT_TRUE(Exists(folder));
        ASSERT_TRUE(keeper.Run({platform::Utf8ToUtf16(program)}, keeper.Folder(), RunKeeper::Kind::Program));
        const RunKeeper::Ended ended = keeper.WaitForProgram();
        EXPECT_TRUE(ended.known);
        EXPECT_EQ(ended.exitCode, row.exitCode);
        EXPECT_EQ(ended.othersRemain, row.othersRemain);
        if (row.othersRemain) {
            EXPECT_TRUE(Exists(folder)) << "kept while the process left behind lives";
            EXPECT_TRUE(stage.Release());
            EXPECT_TRUE(WaitUntil([&] { return !Exists(folder); }));
        } else {
            EXPECT_FALSE(Exists(folder)) << "gone when the end is told";
        }
        EXPECT_TRUE(WaitUntil([&] { return Exists(stage.seen); }));
        std::string expected = row.seen;
        if (expected == "$F\n") expected = folder + "\n";
        EXPECT_TRUE(WaitUntil([&] { return qvtest::Run("cat " + ShellQuote(stage.seen)).output == expected; }))
            << qvtest::Run("cat " + ShellQuote(stage.seen)).output;
    }
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(stage.TempLeft(), "");
}

// What cannot start is told with its reason, and the run may then hand the
// file to another program (the opener); a file open for writing is tried
// again for a while. A run given up before anything started takes its
// folder with it; one whose asker goes away while the program runs keeps
// the folder until the program has ended.
TEST(RunKeeper, StartsThatFailAndAskersThatGo) {
    Stage stage;
    qvtest::WriteFileText(stage.dir / "plain.txt", "not a program");
    ::chmod((stage.dir / "plain.txt").c_str(), 0644);
    struct Row {
        const char* name;
        std::string program;
        uint32_t error;
    };
    const Row rows[] = {
        {"missing", stage.dir / "absent", platform::kErrorFileNotFound},
        {"not executable", stage.dir / "plain.txt", platform::kErrorAccessDenied},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string folder;
        {
            RunKeeper keeper;
            ASSERT_EQ(keeper.Begin(), RunKeeper::Start::Ready);
            folder = platform::Utf16ToUtf8(keeper.Folder());
            platform::SetLastError(0);
            EXPECT_FALSE(keeper.Run({platform::Utf8ToUtf16(row.program)}, keeper.Folder(), RunKeeper::Kind::Program));
            EXPECT_EQ(platform::GetLastError(), row.error);
            // Then something that starts.
            EXPECT_TRUE(keeper.Run({u"/bin/sh", u"-c", u"echo opened > \"$SEEN\""}, keeper.Folder(),
                                   RunKeeper::Kind::Program));
            EXPECT_TRUE(keeper.WaitForProgram().known);
        }
        EXPECT_FALSE(Exists(folder));
        EXPECT_EQ(qvtest::RunOk("cat " + ShellQuote(stage.seen)), "opened\n");
    }

    // Open for writing while the start is tried; closed a moment later, it starts.
    const std::string busy = stage.Script("busy.sh", "echo ran > \"$SEEN\"\n");
    const int writer = ::open(busy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    {
        RunKeeper keeper;
        ASSERT_EQ(keeper.Begin(), RunKeeper::Start::Ready);
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::close(writer);
        });
        EXPECT_TRUE(keeper.Run({platform::Utf8ToUtf16(busy)}, keeper.Folder(), RunKeeper::Kind::Program));
        closer.join();
        EXPECT_TRUE(keeper.WaitForProgram().known);
    }
    EXPECT_EQ(qvtest::RunOk("cat " + ShellQuote(stage.seen)), "ran\n");

    // Given up before a program: the folder goes before the keeper lets go.
    std::string folder;
    {
        RunKeeper keeper;
        ASSERT_EQ(keeper.Begin(), RunKeeper::Start::Ready);
        folder = platform::Utf16ToUtf8(keeper.Folder());
        qvtest::RunOk("mkdir -p " + ShellQuote(folder + "/half/way") + " && echo x > " + ShellQuote(folder + "/half/way/f"));
    }
    EXPECT_FALSE(Exists(folder));

    // The asker goes while the program runs: the folder stays for it.
    const std::string held = stage.Script("held.sh", "cat \"$HOLD\" > /dev/null\n");
    {
        RunKeeper keeper;
        ASSERT_EQ(keeper.Begin(), RunKeeper::Start::Ready);
        folder = platform::Utf16ToUtf8(keeper.Folder());
        ASSERT_TRUE(keeper.Run({platform::Utf8ToUtf16(held)}, keeper.Folder(), RunKeeper::Kind::Program));
    }
    EXPECT_TRUE(Exists(folder));
    EXPECT_TRUE(stage.Release());
    EXPECT_TRUE(WaitUntil([&] { return !Exists(folder); }));
    EXPECT_EQ(stage.TempLeft(), "");
}

// The keeper left waiting for a process the program left behind takes
// SIGTERM: it passes it on to that process, removes the folder and ends.
TEST(RunKeeper, ASignalToTheKeeperEndsItsWait) {
    Stage stage;
    const std::string program = stage.Script(
        "program", "setsid sh -c 'echo $$ > \"$SEEN\"; exec cat \"$HOLD\" > /dev/null' </dev/null >/dev/null 2>&1 &\n");
    int keeperId = -1;
    std::string folder;
    {
        RunKeeper keeper;
        ASSERT_EQ(keeper.Begin(), RunKeeper::Start::Ready);
        keeperId = keeper.KeeperId();
        folder = platform::Utf16ToUtf8(keeper.Folder());
        ASSERT_TRUE(keeper.Run({platform::Utf8ToUtf16(program)}, keeper.Folder(), RunKeeper::Kind::Program));
        EXPECT_TRUE(keeper.WaitForProgram().othersRemain);
    }
    ASSERT_TRUE(WaitUntil([&] { return qvtest::Run("cat " + ShellQuote(stage.seen)).output.size() > 1; }));
    const int left = std::atoi(qvtest::RunOk("cat " + ShellQuote(stage.seen)).c_str());
    ASSERT_GT(left, 1);
    ASSERT_TRUE(Exists(folder));
    ASSERT_EQ(::kill(keeperId, SIGTERM), 0);
    EXPECT_TRUE(WaitUntil([&] { return !Exists(folder); }));
    EXPECT_TRUE(WaitUntil([&] { return ::kill(left, 0) != 0; })) << "the process left behind got the signal";
    EXPECT_TRUE(WaitUntil([&] { return ::kill(keeperId, 0) != 0; })) << "the keeper has ended";
    EXPECT_EQ(stage.TempLeft(), "");
}

}  // namespace
