// What zarn leaves in the runtime folder, and what it does with what others
// left there: nothing stays after a run, FIFOs of a killed front end do not
// break the run whose program gets the same process id and are removed once
// their process is gone, and a runtime folder
// another user made first is refused with a message that names it.

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

using qvtest::ShellQuote;

const std::string kZarn = std::string(QV_PROGRAM_DIR) + "/zarn";

TEST(RuntimeFolder, ARunLeavesNothingBehind) {
    qvtest::TempDir runtime;
    qvtest::TempDir config;
    const qvtest::CommandResult r = qvtest::Run("XDG_RUNTIME_DIR=" + ShellQuote(runtime.path()) +
                                                " QV_CONFIG_DIR=" + ShellQuote(config.path()) + " " +
                                                ShellQuote(kZarn) + " -? </dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(qvtest::RunOk("cd " + ShellQuote(runtime.path() + "/quendravine") + " && ls | grep -v objects-token; true"),
              "");
}

// Pid and mount namespaces, and a folder given to another user, need root
// (or a system that lets users make them): elsewhere those rows are skipped.
bool CanMakeNamespaces() { return qvtest::Run("unshare -m -p -f true").exitCode == 0; }

// In a pid namespace zarn is process 1 and its program process 2: the
// leftovers of a killed front end are planted under that id.
TEST(RuntimeFolder, FifosOfAKilledFrontEndDoNotBreakTheNextRun) {
    if (!CanMakeNamespaces()) GTEST_SKIP() << "this user cannot make pid and mount namespaces";
    qvtest::TempDir runtime;
    qvtest::TempDir config;
    const std::string folder = runtime.path() + "/quendravine";
    qvtest::RunOk("mkdir -m 700 " + ShellQuote(folder) + " && cd " + ShellQuote(folder) +
                  " && mkfifo -m 600 pipe-2cout pipe-2cin pipe-2cerr && touch mutex-zarn_sem_2");
    const qvtest::CommandResult r =
        qvtest::Run("XDG_RUNTIME_DIR=" + ShellQuote(runtime.path()) + " QV_CONFIG_DIR=" + ShellQuote(config.path()) +
                    " timeout 60 unshare -p -f " + ShellQuote(kZarn) + " -? </dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("zarn"), std::string::npos) << r.output;
    EXPECT_EQ(qvtest::RunOk("cd " + ShellQuote(folder) + " && ls | grep -v objects-token; true"), "");
}

// FIFOs and lock files of runs that were killed are removed by the next run
// once their process is gone; those of a process that still runs (zarn
// itself, process 1 of its pid namespace) stay.
TEST(RuntimeFolder, LeftoversOfDeadRunsAreRemoved) {
    if (!CanMakeNamespaces()) GTEST_SKIP() << "this user cannot make pid and mount namespaces";
    qvtest::TempDir runtime;
    qvtest::TempDir config;
    const std::string folder = runtime.path() + "/quendravine";
    qvtest::RunOk("mkdir -m 700 " + ShellQuote(folder) + " && cd " + ShellQuote(folder) +
                  " && mkfifo -m 600 pipe-77cout pipe-77cin pipe-77cerr pipe-1cout pipe-78cin" +
                  " && touch mutex-zarn_sem_77 pipe-79cout.txt");
    const qvtest::CommandResult r =
        qvtest::Run("XDG_RUNTIME_DIR=" + ShellQuote(runtime.path()) + " QV_CONFIG_DIR=" + ShellQuote(config.path()) +
                    " timeout 60 unshare -p -f " + ShellQuote(kZarn) + " -? </dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(qvtest::RunOk("cd " + ShellQuote(folder) + " && ls | grep -v objects-token; true"),
              "pipe-1cout\npipe-79cout.txt\n");
}

// Without XDG_RUNTIME_DIR the folder is /tmp/quendravine-<uid>; another user
// who made it first gets a refusal naming it, never our pipes. A private /tmp
// keeps the test off the machine's; the real one stays reachable at /mnt of
// the private namespace, since the build tree (and so zarn) may lie under it.
std::string SeenThroughMnt(const std::string& path) {
    return path.rfind("/tmp/", 0) == 0 ? "/mnt/" + path.substr(5) : path;
}

TEST(RuntimeFolder, AFolderAnotherUserMadeIsRefusedByName) {
    if (!CanMakeNamespaces() || ::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder another user owns in a private /tmp";
    qvtest::TempDir config;
    const qvtest::CommandResult r = qvtest::Run(
        "unshare -m sh -c " +
        ShellQuote("mount --bind /tmp /mnt && mount -t tmpfs none /tmp && F=/tmp/quendravine-$(id -u) && "
                   "mkdir -m 700 $F && chown 65534 $F && env -u XDG_RUNTIME_DIR QV_CONFIG_DIR=" +
                   ShellQuote(SeenThroughMnt(config.path())) + " timeout 60 " + ShellQuote(SeenThroughMnt(kZarn)) +
                   " -? </dev/null; echo exit=$?"));
    EXPECT_NE(r.output.find("/tmp/quendravine-"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("exit=0"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("exit=127"), std::string::npos) << r.output;
}

}  // namespace
