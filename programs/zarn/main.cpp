// zarn: the console front end of the program. It starts "quendravine" in
// console mode, linked by three FIFOs named after the started process's id and
// a session lock it holds while it waits, relays standard input, output and
// error, hides typed input between the program's echo markers, restores the
// terminal on every way out, and exits with the program's exit code (128 + the
// signal's number when a signal ended it). The program runs in its own
// process group, so Ctrl+C reaches only this front end, which passes SIGINT,
// SIGTERM and SIGHUP on to the program and waits for it to end: the two end
// together. FIFOs and lock files that killed runs left are removed first, and
// the sets whose commit a killed run did not finish are settled.

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmdline/console_leftovers.h"
#include "platform/set_commit_record.h"
#include "cmdline/console_session.h"
#include "cmdline/front_end_arguments.h"
#include "echo_markers.h"
#include "foundation/program_run.h"
#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/named_objects.h"
#include "platform/text.h"

namespace {

constexpr int kOutputPipeBytes = 1 << 20;
// Each read takes up to this much of the output pipe: a buffer a quarter of
// the pipe is touched a page at a time once, not the whole megabyte.
constexpr size_t kReadBytes = 256 << 10;
// Where the program finds the hand-over pipe: the first past the standard three.
constexpr int kHandOverFd = 3;
bool g_haveTerminal = false;
termios g_savedTerminal{};

void RestoreTerminal() {
    if (g_haveTerminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
}

void SetEcho(bool on) {
    if (!g_haveTerminal) return;
    termios t = g_savedTerminal;
    if (!on) t.c_lflag &= tcflag_t(~ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

// zarn's ending of the run: a signal goes on to the started program, which
// ends the work, tells its closing line and ends by it; zarn shows what it
// wrote and exits with its code. One that came before the program was there
// is kept until then.
class PassOnToProgram final : public foundation::ISignalEndingServices {
public:
    void EndOnSignal(int sig) override {
        pending_ = sig;
        if (const pid_t child = child_.load(); child > 0) ::kill(child, sig);
    }
    void Started(pid_t child) {
        child_ = child;
        if (const int sig = pending_.exchange(0)) ::kill(child, sig);
    }

private:
    std::atomic<pid_t> child_{-1};
    std::atomic<int> pending_{0};
};

void WriteAll(int fd, std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += size_t(n);
    }
}

std::string ProgramPath() {
    std::u16string folder;
    if (platform::GetProgramFolder(folder)) {
        const std::string path = platform::Utf16ToUtf8(folder) + "/quendravine";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "quendravine";
}

int StatusToExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

struct Pipes {
    int pid = 0;
    std::string paths[3];
    ~Pipes() {
        for (const std::string& p : paths)
            if (!p.empty()) ::unlink(p.c_str());
    }
};

// Set while the write end of the program's input is being opened: a program
// that ends before it opens its read end would leave that open blocked for
// ever, so the child's end opens a reader of our own and lets it through.
const char* volatile g_inputPath = nullptr;
volatile sig_atomic_t g_childEnded = 0;
volatile int g_childEndReader = -1;

void OnChildEnded(int) {
    const int saved = errno;
    g_childEnded = 1;
    const char* path = g_inputPath;
    if (path && g_childEndReader < 0) g_childEndReader = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    errno = saved;
}

// The write end of the program's input, opened blocking (the program opens
// its read end right after its output); false with `ended` set when the
// program ended without opening it.
int OpenInputEnd(const std::string& path, pid_t child, int& status, bool& ended) {
    g_inputPath = path.c_str();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int fd = -1;
    if (!g_childEnded) {
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
    }
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(SIGCHLD, &plain, nullptr);
    g_inputPath = nullptr;
    if (g_childEndReader >= 0) ::close(g_childEndReader);
    g_childEndReader = -1;
    if (g_childEnded) {
        // Ended before or right after opening its input: whatever it wrote
        // is already in the pipes, and no more can come.
        if (fd >= 0) ::close(fd);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ended = true;
        return -1;
    }
    return fd;
}

// What an ended program left in one of its output pipes, passed through `pass`.
template <typename Pass>
void DrainPipe(int from, char* buffer, size_t size, Pass pass) {
    for (;;) {
        const ssize_t n = ::read(from, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pass(std::string_view(buffer, size_t(n)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // First: standard streams closed by our caller are valid before any pipe
    // is made, a write past the file-size limit fails, and the termination
    // signals are the run's.
    foundation::StartProgramRun();
    ::signal(SIGPIPE, SIG_IGN);
    g_haveTerminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;

    // The arguments go to the program over a pipe of its own, never in its
    // argv, where every local user could read a password; ours are blanked.
    // The program reads them first thing and they are written once the
    // console pipes are made, so the pipe is also what holds the program back
    // until its pipes are there: it loads meanwhile.
    int handOver[2];
    if (::pipe2(handOver, O_CLOEXEC) != 0) return 1;
    std::vector<std::string> given;
    for (int i = 1; i < argc; ++i) {
        given.emplace_back(argv[i]);
        std::memset(argv[i], 0, std::strlen(argv[i]));
    }
    // A password can come from our input or a descriptor instead of argv.
    std::string unread;
    if (!cmdline::ReadPasswordArguments(given, STDIN_FILENO, unread)) {
        std::fprintf(stderr, "zarn: %s\n", unread.c_str());
        return 1;
    }
    std::string arguments;
    for (std::string& argument : given) {
        arguments.append(argument);
        arguments.push_back('\0');
        std::memset(argument.data(), 0, argument.size());
    }
    arguments.push_back(cmdline::kArgumentsEnd);
    const std::string program = ProgramPath();
    cmdline::RemoveLeftoverConsoleFiles();
    // So are the sets whose commit a killed run did not finish.
    platform::SettleInterruptedSets();
    // Before the start, so that no end of the child goes unseen.
    struct sigaction childEnd {};
    childEnd.sa_handler = OnChildEnded;
    // Calls under way go on: a blocked open of the input end goes on to find
    // the reader the handler opened.
    childEnd.sa_flags = SA_RESTART;
    sigemptyset(&childEnd.sa_mask);
    ::sigaction(SIGCHLD, &childEnd, nullptr);
    // From now on an interrupt is the program's to end with. One ignored
    // at our start (nohup, a background job) is ignored by the program too:
    // it inherits the ignoring and installs no handler of its own either.
    static PassOnToProgram passOn;
    foundation::SetSignalEndingServices(&passOn);
    // Started without a copy of this process (posix_spawn is a vfork): in
    // its own process group, so that the terminal's Ctrl+C is the front
    // end's, with /dev/null as its input and the hand-over pipe as its one
    // descriptor past the standard three. Whatever else our caller left open
    // (a password's descriptor, a script's files) stays ours: a program that
    // held it would keep a pipe from ending or a drive busy.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Onto itself when it is already there: the descriptor loses its
    // close-on-exec flag either way.
    ::posix_spawn_file_actions_adddup2(&actions, handOver[0], kHandOverFd);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kHandOverFd + 1);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::setenv(cmdline::kArgumentsFdVariable, std::to_string(kHandOverFd).c_str(), 1);
    cmdline::AskForLargeHeapPages();
    char* args[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, args[0], &actions, &attributes, args, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        std::fprintf(stderr, "zarn: cannot start %s: %s\n", program.c_str(), std::strerror(spawned));
        return 127;
    }
    ::setpgid(child, child);
    ::close(handOver[0]);

    passOn.Started(child);

    Pipes pipes;
    pipes.pid = int(child);
    const char16_t* streams[3] = {u"cout", u"cin", u"cerr"};
    bool made = true;
    for (int i = 0; i < 3 && made; ++i) {
        const std::u16string name = cmdline::ConsolePipeName(int(child), streams[i]);
        made = platform::NamedPipePath(name, pipes.paths[i]) && platform::CreateNamedPipe(name);
        if (!made && platform::GetLastError() == platform::kErrorAlreadyExists) {
            // Left by a front end that was killed while an earlier program
            // had this process id: the id is our child's now, so no one else
            // uses them.
            made = platform::DeleteNamedPipe(name) && platform::CreateNamedPipe(name);
        }
        if (!made) pipes.paths[i].clear();
    }
    bool existed = false;
    std::unique_ptr<platform::NamedMutex> session =
        made ? platform::NamedMutex::Create(cmdline::ConsoleSessionName(int(child)), true, &existed) : nullptr;
    if (!session) {
        const std::string why = platform::Utf16ToUtf8(platform::ErrorText(platform::GetLastError()));
        std::fprintf(stderr, "zarn: cannot make the console pipes in %s: %s\n",
                     platform::RuntimeFolderPathUtf8().c_str(), why.c_str());
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return 1;
    }
    session->Wait(0);

    // The read ends open at once, before the program starts, so that its
    // output and error ends find their reader at the first try.
    const int outFd = ::open(pipes.paths[0].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int errFd = outFd >= 0 ? ::open(pipes.paths[2].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    // Room for a whole piece of a long listing: the program writes it at once
    // instead of waiting for this end a pipe's default 64 KiB at a time. A
    // system that allows less keeps the default.
    if (outFd >= 0) ::fcntl(outFd, F_SETPIPE_SZ, kOutputPipeBytes);
    // The program reads them first thing; one that ended leaves the write
    // failing (SIGPIPE is ignored).
    WriteAll(handOver[1], arguments);
    ::close(handOver[1]);
    std::fill(arguments.begin(), arguments.end(), '\0');

    int status = 0;
    bool ended = false;
    int inFd = errFd >= 0 ? OpenInputEnd(pipes.paths[1], child, status, ended) : -1;

    zarn::EchoMarkerFilter filter([](bool on) { SetEcho(on); });
    bool outOpen = inFd >= 0, errOpen = inFd >= 0, inOpen = inFd >= 0;
    static char buffer[kReadBytes];
    std::string shown;
    if (ended && errFd >= 0) {
        DrainPipe(outFd, buffer, sizeof buffer,
                  [&](std::string_view bytes) { WriteAll(STDOUT_FILENO, filter.Feed(bytes, shown)); });
        DrainPipe(errFd, buffer, sizeof buffer, [](std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); });
    }
    while (!ended && (outOpen || errOpen)) {
        pollfd watch[3];
        int count = 0;
        const int outAt = outOpen ? count : -1;
        if (outOpen) watch[count++] = {outFd, POLLIN, 0};
        const int errAt = errOpen ? count : -1;
        if (errOpen) watch[count++] = {errFd, POLLIN, 0};
        const int inAt = inOpen ? count : -1;
        if (inOpen) watch[count++] = {STDIN_FILENO, POLLIN, 0};
        if (::poll(watch, nfds_t(count), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (outAt >= 0 && watch[outAt].revents) {
            const ssize_t n = ::read(outFd, buffer, sizeof buffer);
            if (n > 0) WriteAll(STDOUT_FILENO, filter.Feed(std::string_view(buffer, size_t(n)), shown));
            else if (n == 0 || errno != EINTR) outOpen = false;
        }
        if (errAt >= 0 && watch[errAt].revents) {
            const ssize_t n = ::read(errFd, buffer, sizeof buffer);
            if (n > 0) WriteAll(STDERR_FILENO, std::string_view(buffer, size_t(n)));
            else if (n == 0 || errno != EINTR) errOpen = false;
        }
        if (inAt >= 0 && watch[inAt].revents) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                WriteAll(inFd, std::string_view(buffer, size_t(n)));
            } else if (n == 0 || errno != EINTR) {
                // End of input reaches the program as the end of its input.
                inOpen = false;
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    WriteAll(STDOUT_FILENO, filter.Flush());
    RestoreTerminal();
    if (!ended) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (inFd >= 0) ::close(inFd);
    return StatusToExitCode(status);
}
