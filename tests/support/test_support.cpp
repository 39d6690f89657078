/*
 * Implements the shared test helpers: scratch folders made with mkdtemp and removed through a
 * shell, a shell runner that captures output and exit status, a re-run of the current test in a
 * private mount namespace, and whole-file reads and writes. Run underlies most of the others, and
 * every path spliced into its command lines goes through ShellQuote first. Failures are reported
 * to the running gtest test rather than thrown, and a helper that fails leaves an empty path or
 * result behind.
 */
#include "tests/support/test_support.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {

// mkdtemp fills in the trailing XXXXXX in place, so the template is copied into a writable
// NUL-terminated buffer; on failure path_ stays empty and the destructor removes nothing.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qvtest-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed for " << tmpl;
        return;
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        // chmod -R u+rwx comes first so rm -rf can enter and empty folders a test left without
        // permissions.
        Run("chmod -R u+rwx " + ShellQuote(path_) + " 2>/dev/null; rm -rf " + ShellQuote(path_));
    }
}

ReachableDir::ReachableDir() {
    std::string tmpl = "/tmp/qvtest-reachable-XXXXXX";
    // mkdtemp makes the folder 0700; 0711 then lets other users pass through to bin without
    // listing it.
    if (mkdtemp(tmpl.data()) == nullptr || ::chmod(tmpl.c_str(), 0711) != 0) {
        ADD_FAILURE() << "no folder could be made under /tmp";
        return;
    }
    path_ = tmpl;
}

ReachableDir::~ReachableDir() {
    if (!path_.empty()) Run("chmod -R u+rwx " + ShellQuote(path_) + " 2>/dev/null; rm -rf " + ShellQuote(path_));
}

std::string ReachableDir::CopyProgram(const std::string& program) {
    if (path_.empty()) return {};
    const std::string bin = path_ + "/bin";
    // With no '/' in program, rfind gives npos and npos + 1 wraps to 0, so a bare name is taken
    // whole.
    const std::string name = program.substr(program.rfind('/') + 1);
    // ldd names each library as "name => path (address)"; the system's own
    // stay where every user reaches them.
    const CommandResult copied =
        Run("mkdir -p " + ShellQuote(bin) + " && cp " + ShellQuote(program) + " " + ShellQuote(bin) + " && ldd " +
            ShellQuote(program) + " | awk '$2 == \"=>\" && $3 ~ /^\\// {print $3}' | "
            "grep -Ev '^/(usr/)?lib(32|64|x32)?/' | while read -r lib; do cp -L \"$lib\" " + ShellQuote(bin) +
            " || exit 1; done && chmod -R a+rX " + ShellQuote(bin));
    if (copied.exitCode != 0) {
        ADD_FAILURE() << "copying " << program << ": " << copied.output;
        return {};
    }
    // The copied libraries are found through LD_LIBRARY_PATH, so the returned line is meant for a
    // shell such as Run.
    return "env LD_LIBRARY_PATH=" + ShellQuote(bin) + " " + ShellQuote(bin + "/" + name);
}

std::string ShellQuote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        // Each quote closes the quoted run, adds an escaped quote and reopens it: a'b becomes
        // 'a'\''b'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

CommandResult Run(const std::string& commandLine) {
    CommandResult result;
    // tests/support/bin first: its xorriso runs itself again after one of
    // its own crashes.
    static const std::string kSupportBin = ShellQuote(std::string(TestSourceDir()) + "/tests/support/bin");
    // The subshell with 2>&1 sends standard error of every command in the line into the pipe,
    // interleaved with standard output.
    std::string full = "PATH=" + kSupportBin + ":\"$PATH\"; (" + commandLine + ") 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return result;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
    int status = pclose(pipe);
    // A command ended by a signal leaves exitCode at -1.
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string RunOk(const std::string& commandLine) {
    CommandResult r = Run(commandLine);
    EXPECT_EQ(r.exitCode, 0) << "command failed: " << commandLine << "\n" << r.output;
    return r.output;
}

bool RanInPrivateMounts(int seconds) {
    // The re-run child sees QV_PRIVATE_MOUNTS and returns false so the test body goes on; the
    // parent runs its own executable again with a gtest filter naming only the current test.
    if (std::getenv("QV_PRIVATE_MOUNTS")) return false;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    // readlink writes no terminating NUL, so the string is cut to the count it returns; a failure
    // leaves it empty.
    self.resize(n > 0 ? size_t(n) : 0);
    const CommandResult r = Run("QV_PRIVATE_MOUNTS=1 timeout " + std::to_string(seconds) +
                                " unshare --mount --propagation private " + ShellQuote(self) + " --gtest_filter=" +
                                ShellQuote(std::string(test->test_suite_name()) + "." + test->name()));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return true;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    // One read of the whole file: a character at a time takes seconds for the
    // tens of megabytes some fixtures hold, in the sanitized build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    in.seekg(0);
    // A file that tells no size (a pipe, a /proc file) is read to its end.
    if (size <= 0) return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // gcount trims the buffer when the file shrank between taking its size and reading it.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

void WriteFileBytes(const std::string& path, const void* data, size_t size) {
    // trunc replaces any earlier content of the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void WriteFileText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, text.data(), text.size());
}

}  // namespace qvtest
