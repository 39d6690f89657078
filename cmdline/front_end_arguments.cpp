#include "cmdline/front_end_arguments.h"

#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {
namespace {

// More than any command line the system itself would pass (ARG_MAX).
constexpr size_t kMaxArgumentBytes = 4u << 20;

constexpr char kTunables[] = "GLIBC_TUNABLES";
// Transparent huge pages for the heap; and freed memory kept (up to 64 MB)
// and reused, large blocks included, instead of given back to the system and
// faulted in again, zeroed, by the next pass over the archive.
constexpr std::string_view kHeapTunables[] = {
    "glibc.malloc.hugetlb=1",
    "glibc.malloc.mmap_threshold=33554432",
    "glibc.malloc.trim_threshold=67108864",
};
// The caller's GLIBC_TUNABLES while the front end's stands in its place: "-"
// when it had none, else "=" and its value.
constexpr char kCallerTunables[] = "QV_CALLER_TUNABLES";

}  // namespace

void AskForLargeHeapPages() {
    const char* set = std::getenv(kTunables);
    const std::string caller = set ? set : "";
    std::string tunables = caller;
    for (const std::string_view tunable : kHeapTunables) {
        const std::string_view key = tunable.substr(0, tunable.find('=') + 1);
        if (caller.find(key) != std::string::npos) continue;   // the caller's own choice
        if (!tunables.empty()) tunables += ':';
        tunables += tunable;
    }
    if (tunables == caller) return;
    ::setenv(kCallerTunables, set ? ("=" + caller).c_str() : "-", 1);
    ::setenv(kTunables, tunables.c_str(), 1);
}

void RestoreCallerTunables() {
    const char* caller = std::getenv(kCallerTunables);
    if (!caller) return;
    if (caller[0] == '=') ::setenv(kTunables, caller + 1, 1);
    else ::unsetenv(kTunables);
    ::unsetenv(kCallerTunables);
}

bool TakeFrontEndArguments(int& argc, char**& argv) {
    RestoreCallerTunables();
    const char* named = std::getenv(kArgumentsFdVariable);
    if (!named) return true;
    char* end = nullptr;
    const long fd = std::strtol(named, &end, 10);
    ::unsetenv(kArgumentsFdVariable);
    if (!end || *end != '\0' || fd < 3 || fd > 1 << 20) return true;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(int(fd), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, size_t(n));
        if (bytes.size() > kMaxArgumentBytes) break;
    }
    ::close(int(fd));
    if (bytes.empty() || bytes.back() != kArgumentsEnd) {
        std::memset(bytes.data(), 0, bytes.size());
        return false;
    }
    bytes.pop_back();
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.clear();
    texts.emplace_back(argc > 0 ? argv[0] : "quendravine");
    for (size_t at = 0; at < bytes.size();) {
        const size_t nul = bytes.find('\0', at);
        if (nul == std::string::npos) break;   // a cut-off last argument is dropped
        texts.emplace_back(bytes.substr(at, nul - at));
        at = nul + 1;
    }
    std::memset(bytes.data(), 0, bytes.size());
    pointers.clear();
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    argc = int(texts.size());
    argv = pointers.data();
    return true;
}

void HidePasswordArguments(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (::strcasecmp(argv[i], "-setpassword") == 0 || ::strcasecmp(argv[i], "-password") == 0) {
            std::memset(argv[i + 1], 0, std::strlen(argv[i + 1]));
            ++i;
        }
    }
}

namespace {

// One line of the descriptor up to its line end (a CR before it dropped);
// nothing at once at the end of input.
std::optional<std::string> ReadOneLine(int fd) {
    std::string line;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) {
            if (line.empty()) return std::nullopt;
            break;
        }
        if (c == '\n') break;
        line.push_back(c);
        if (line.size() > 65536) return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

bool ReadPasswordArguments(std::vector<std::string>& args, int stdinFd, std::string& error) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-password" && args[i] != "-setpassword") continue;
        std::string& value = args[++i];
        int fd = -1;
        if (value == "-") {
            fd = stdinFd;
        } else if (value.rfind("fd:", 0) == 0 && value.size() > 3 &&
                   value.find_first_not_of("0123456789", 3) == std::string::npos && value.size() <= 12) {
            fd = int(std::strtol(value.c_str() + 3, nullptr, 10));
        } else {
            continue;
        }
        const std::string source = value == "-" ? std::string("standard input") : "descriptor " + value.substr(3);
        // Typed at a terminal, the password is not shown.
        termios saved {};
        const bool hidden = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
        if (hidden) {
            termios quiet = saved;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(fd, TCSAFLUSH, &quiet);
        }
        std::optional<std::string> line = ReadOneLine(fd);
        if (hidden) {
            ::tcsetattr(fd, TCSAFLUSH, &saved);
            if (::write(STDERR_FILENO, "\n", 1) < 0) {
            }
        }
        if (!line) {
            error = "no password could be read for " + args[i - 1] + " from " + source;
            return false;
        }
        std::memset(value.data(), 0, value.size());
        value = std::move(*line);
    }
    return true;
}

}  // namespace cmdline
