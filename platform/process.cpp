#include "platform/process.h"

#include "platform/last_error.h"
#include "platform/sync.h"
#include "platform/termination_signals.h"
#include "platform/text.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <string_view>
#include <thread>
#include <vector>
#include <unistd.h>

extern char** environ;

namespace platform {

struct Process::State {
    pid_t pid = -1;
    Event ended{EventReset::Manual, false};
    std::atomic<uint32_t> exitCode{kStillActive};
    // Held while reaping and while signalling, so a signal never reaches a
    // process that took over the number of a reaped child.
    std::mutex reapLock;
    bool reaped = false;
};

namespace {

// Marks a program started with passTerminationSignals, in its environment:
// the process's own copies of this file (the shell extension's library
// carries one) then all find the programs doing its work the same way, from
// what the system shows of its children.
constexpr std::string_view kRunWorkMark = "QV_RUN_WORK_OF=";

std::string RunWorkMark() { return std::string(kRunWorkMark) + std::to_string(::getpid()); }

// This process's children (of every thread) that carry its mark and have
// not ended: each as a descriptor of the process itself, so a number that
// is reused meanwhile is never signalled.
std::vector<int> MarkedChildren() {
    std::vector<int> found;
    const std::string mark = RunWorkMark();
    const auto readAll = [](const std::string& path) {
        std::string bytes;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return bytes;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            bytes.append(buffer, size_t(n));
        }
        ::close(fd);
        return bytes;
    };
    const std::string tasks = "/proc/self/task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder) return found;
    while (const dirent* task = ::readdir(folder)) {
        if (task->d_name[0] == '.') continue;
        const std::string children = readAll(tasks + "/" + task->d_name + "/children");
        for (size_t at = 0; at < children.size();) {
            const size_t end = children.find(' ', at);
            const int pid = std::atoi(children.substr(at, end - at).c_str());
            at = end == std::string::npos ? children.size() : end + 1;
            if (pid <= 0) continue;
            const int handle = int(::syscall(SYS_pidfd_open, pid, 0));
            if (handle < 0) continue;
            // Read after the descriptor was taken: an ended child shows an
            // empty environment, and one whose number went to another
            // process meanwhile can no longer be reached through it.
            const std::string environment = readAll("/proc/" + std::to_string(pid) + "/environ");
            bool marked = false;
            for (size_t entry = 0; entry < environment.size() && !marked;) {
                const size_t next = environment.find('\0', entry);
                marked = environment.compare(entry, next - entry, mark) == 0;
                entry = next == std::string::npos ? environment.size() : next + 1;
            }
            if (marked) found.push_back(handle);
            else ::close(handle);
        }
    }
    ::closedir(folder);
    return found;
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// The signals a child starts with in their default handling, whatever
// this process ignores (it ignores SIGPIPE for its pipes); one that was
// ignored when this process started stays ignored in its children (nohup).
constexpr int kDefaultedSignals[] = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGXFSZ};

// What the keeper needs, made before the fork: after it only calls that are
// safe in the child of a process with threads remain.
struct KeeperPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    const char* folder = nullptr;   // null: the caller's
    int redirects[3] = {-1, -1, -1};
    int report = -1;                // write end: errno of a failed start
};

void CloseAbove2But(int keep) {
    const auto closeRange = [](unsigned first, unsigned last) {
        if (first > last) return;
        if (::syscall(SYS_close_range, first, last, 0) == 0) return;
        for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(int(fd));
    };
    closeRange(3, unsigned(keep) - 1);
    closeRange(unsigned(keep) + 1, ~0u);
}

[[noreturn]] void Report(int report, int err) {
    while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The keeper: starts the program, takes in every process the program leaves
// behind, and ends with the program's status once none is left.
[[noreturn]] void Keep(const KeeperPlan& plan) {
    // A handler of this process means nothing in its copy.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        bool reset = (old.sa_flags & SA_SIGINFO) != 0 || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
        for (int defaulted : kDefaultedSignals) reset = reset || (sig == defaulted && !SignalIgnoredAtStart(sig));
        if (!reset) continue;
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        ::sigaction(sig, &byDefault, nullptr);
    }
    for (int target = 0; target < 3; ++target)
        if (plan.redirects[target] >= 0 && ::dup2(plan.redirects[target], target) < 0) Report(plan.report, errno);
    // Nothing this process holds (a file being written, a lock) stays open
    // in the keeper or the program.
    CloseAbove2But(plan.report);
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) Report(plan.report, errno);
    const pid_t program = ::fork();
    if (program == 0) {
        if (plan.folder && ::chdir(plan.folder) != 0) Report(plan.report, errno);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(plan.program, plan.argv, environ);
        Report(plan.report, errno);
    }
    if (program < 0) Report(plan.report, errno);
    ::close(plan.report);
    // Signals stay blocked here: the keeper ends when the last process does,
    // never before.
    int programStatus = 0;
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(-1, &status, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (got == program) programStatus = status;
    }
    if (WIFEXITED(programStatus)) ::_exit(WEXITSTATUS(programStatus));
    ::_exit(WIFSIGNALED(programStatus) ? 128 + WTERMSIG(programStatus) : 255);
}

uint32_t StartError(int err) { return err == ENOENT || err == ENOTDIR ? kErrorFileNotFound : ErrorFromErrno(err); }

// A descriptor above the standard streams, which the keeper may replace.
int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

}  // namespace

std::unique_ptr<Process> Process::StartKept(std::vector<std::string>& arguments, const std::string& folder,
                                            const ProcessStartOptions& options) {
    if (arguments[0].find('/') == std::string::npos) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::vector<char*> pointers;
    for (std::string& arg : arguments) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    report[0] = AboveStandardStreams(report[0]);
    report[1] = AboveStandardStreams(report[1]);
    if (report[0] < 0 || report[1] < 0) {
        const int err = errno;
        if (report[0] >= 0) ::close(report[0]);
        if (report[1] >= 0) ::close(report[1]);
        SetLastErrorFromErrno(err);
        return nullptr;
    }
    KeeperPlan plan;
    plan.program = arguments[0].c_str();
    plan.argv = pointers.data();
    plan.folder = folder.empty() ? nullptr : folder.c_str();
    plan.redirects[0] = options.stdinFd;
    plan.redirects[1] = options.stdoutFd;
    plan.redirects[2] = options.stderrFd;
    plan.report = report[1];
    // No handler of this process may run in the keeper before it has reset them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t keeper = ::fork();
    if (keeper == 0) Keep(plan);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (keeper < 0) {
        ::close(report[0]);
        SetLastErrorFromErrno(forkError);
        return nullptr;
    }
    // The report's write end closes when the program starts (close-on-exec)
    // and the keeper has let its own go: nothing read is a start.
    int err = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == ssize_t(sizeof err)) {
        while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        SetLastError(StartError(err));
        return nullptr;
    }
    return Adopt(keeper);
}

std::unique_ptr<Process> Process::Start(const std::vector<std::u16string>& argv, const ProcessStartOptions& options) {
    if (argv.empty() || argv[0].empty()) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    std::vector<std::string> arguments;
    arguments.reserve(argv.size());
    for (const std::u16string& arg : argv) {
        std::string utf8;
        if (!Utf16ToUtf8Strict(arg, utf8) || utf8.find('\0') != std::string::npos) {
            SetLastError(kErrorInvalidName);
            return nullptr;
        }
        arguments.push_back(std::move(utf8));
    }
    std::string folder;
    if (!options.workingFolder.empty() && !Utf16ToUtf8Strict(options.workingFolder, folder)) {
        SetLastError(kErrorInvalidName);
        return nullptr;
    }
    if (options.waitForDescendants) return StartKept(arguments, folder, options);
    std::vector<char*> pointers;
    for (std::string& arg : arguments) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    SpawnActions actions;
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions.actions, folder.c_str());
    const int redirects[3] = {options.stdinFd, options.stdoutFd, options.stderrFd};
    for (int target = 0; target < 3; ++target) {
        if (redirects[target] >= 0) posix_spawn_file_actions_adddup2(&actions.actions, redirects[target], target);
    }
    // The child inherits no descriptor beyond its standard streams: a lock,
    // a pipe end or a command file held here must not stay open in it.
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    // The child starts with default signal handling and nothing blocked,
    // whatever this process ignores (it ignores SIGPIPE for its pipes), save
    // a termination signal that was ignored when this process started: under
    // nohup the programs it starts are the run too.
    SpawnAttributes attributes;
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : kDefaultedSignals)
        if (!SignalIgnoredAtStart(sig)) sigaddset(&defaults, sig);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes.attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // Ours with the mark of a program doing our work, in place of one a
    // program that started us put there.
    std::vector<std::string> marked;
    std::vector<char*> environment;
    if (options.passTerminationSignals) {
        for (char** entry = environ; *entry; ++entry)
            if (std::string_view(*entry).substr(0, kRunWorkMark.size()) != kRunWorkMark) environment.push_back(*entry);
        marked.push_back(RunWorkMark());
        environment.push_back(marked.back().data());
        environment.push_back(nullptr);
    }
    char** const childEnvironment = options.passTerminationSignals ? environment.data() : environ;

    pid_t pid = -1;
    bool searchPath = arguments[0].find('/') == std::string::npos;
    int r = searchPath ? posix_spawnp(&pid, arguments[0].c_str(), &actions.actions, &attributes.attributes,
                                      pointers.data(), childEnvironment)
                       : posix_spawn(&pid, arguments[0].c_str(), &actions.actions, &attributes.attributes,
                                     pointers.data(), childEnvironment);
    if (r != 0) {
        SetLastError(StartError(r));
        return nullptr;
    }

    return Process::Adopt(pid);
}

std::unique_ptr<Process> Process::Adopt(int pid) {
    std::unique_ptr<Process> process(new Process());
    process->state_ = std::make_shared<State>();
    process->state_->pid = pid;
    // The waiter holds the state, so the child is reaped even when nobody
    // keeps its Process; it lives exactly as long as the child.
    std::shared_ptr<State> state = process->state_;
    try {
        std::thread([state]() {
            // Wait for the end but leave the child unreaped until the lock is
            // ours; its number stays taken meanwhile.
            siginfo_t info {};
            while (waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            int status = 0;
            pid_t got;
            {
                std::lock_guard<std::mutex> guard(state->reapLock);
                do {
                    got = waitpid(state->pid, &status, 0);
                } while (got < 0 && errno == EINTR);
                state->reaped = true;
            }
            uint32_t code = 0xFFFFFFFFu;
            if (got == state->pid) {
                if (WIFEXITED(status)) code = static_cast<uint32_t>(WEXITSTATUS(status));
                else if (WIFSIGNALED(status)) code = 128u + static_cast<uint32_t>(WTERMSIG(status));
            }
            state->exitCode = code;
            state->ended.Set();
        }).detach();
    } catch (const std::system_error&) {
        // Without a waiter nobody could report the end: end the child now.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        SetLastError(kErrorNotEnoughMemory);
        return nullptr;
    }
    SetLastError(kErrorSuccess);
    return process;
}

Process::~Process() = default;

uint32_t Process::Wait(uint32_t timeoutMs) { return state_->ended.Wait(timeoutMs); }

uint32_t Process::ExitCode() const { return state_->ended.IsSet() ? state_->exitCode.load() : kStillActive; }

bool Process::Terminate() {
    std::lock_guard<std::mutex> guard(state_->reapLock);
    if (state_->reaped) return true;
    if (kill(state_->pid, SIGKILL) != 0 && errno != ESRCH) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

int Process::Id() const { return state_->pid; }

int PassSignalToRunPrograms(int sig) {
    int reached = 0;
    for (int handle : MarkedChildren()) {
        if (::syscall(SYS_pidfd_send_signal, handle, sig, nullptr, 0) == 0) ++reached;
        ::close(handle);
    }
    return reached;
}

void WaitForRunPrograms(uint32_t timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::vector<int> running = MarkedChildren();
        for (int handle : running) ::close(handle);
        if (running.empty() || std::chrono::steady_clock::now() >= until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace platform
