#pragma once
// Helpers shared by the tests: private scratch folders and running the peer
// tools (xorriso, isoinfo, 7z, ...) that make fixtures and read back our output.

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// Where this build's source tree and programs lie. Tests name them as
// QV_TEST_SOURCE_DIR and QV_PROGRAM_DIR; only test_paths.cpp carries the real
// folders, so every other test object is the same in any clone and a fresh
// clone elsewhere finds them in the compiler cache.
const char* TestSourceDir();
const char* ProgramDir();

// A private folder (mode 0700) removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A folder another user can reach whatever folder the clone, the build and
// TMPDIR lie in: made fresh under /tmp, which every user may pass through,
// with mode 0711 (others may pass through it, not list it), and removed with
// everything in it when the test ends.
class ReachableDir {
public:
    ReachableDir();
    ~ReachableDir();
    ReachableDir(const ReachableDir&) = delete;
    ReachableDir& operator=(const ReachableDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Copies a program of this build into bin/ with the libraries it loads
    // from outside the system's folders (the build tree, which another user
    // may not reach), all readable and runnable by anyone. Returns the
    // command line that runs the copy, or "" when the copy failed.
    std::string CopyProgram(const std::string& program);

private:
    std::string path_;
};

struct CommandResult {
    int exitCode = -1;   // exit status, or -1 when the command could not run or was killed
    std::string output;  // standard output and standard error, interleaved
};

// Runs a shell command line (tests only; the program itself never uses a shell).
CommandResult Run(const std::string& commandLine);

// Runs a command and fails the current test when it does not exit with 0.
std::string RunOk(const std::string& commandLine);

// Quotes one argument for a shell command line.
std::string ShellQuote(const std::string& arg);

// A test that mounts drives runs itself again in a mount namespace of its own
// (unshare), so that no mount outlives it. True in the first run, which has
// waited for the second (at most the seconds given) and checked its result:
// the test then returns; false in the second, which goes on.
bool RanInPrivateMounts(int seconds);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const void* data, size_t size);
void WriteFileText(const std::string& path, const std::string& text);

}  // namespace qvtest
