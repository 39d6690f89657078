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

uint32_t StartError(int err) { return err == ENOENT || err == ENOTDIR ? kErrorFileNotFound : ErrorFromErrno(err); }

}  // namespace

int SpawnProcess(const std::vector<std::u16string>& argv, const ProcessStartOptions& options) {
    if (argv.empty() || argv[0].empty()) {
        SetLastError(kErrorInvalidParameter);
        return -1;
    }
    std::vector<std::string> arguments;
    arguments.reserve(argv.size());
    for (const std::u16string& arg : argv) {
        std::string utf8;
        if (!Utf16ToUtf8Strict(arg, utf8) || utf8.find('\0') != std::string::npos) {
            SetLastError(kErrorInvalidName);
            return -1;
        }
        arguments.push_back(std::move(utf8));
    }
    std::string folder;
    if (!options.workingFolder.empty() && !Utf16ToUtf8Strict(options.workingFolder, folder)) {
        SetLastError(kErrorInvalidName);
        return -1;
    }
    std::vector<char*> pointers;
    for (std::string& arg : arguments) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    SpawnActions actions;
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions.actions, folder.c_str());
    const int redirects[3] = {options.stdinFd, options.stdoutFd, options.stderrFd};
    for (int target = 0; target < 3; ++target) {
        if (redirects[target] >= 0) posix_spawn_file_actions_adddup2(&actions.actions, redirects[target], target);
    }
    // The passed descriptor goes through a copy above 3, so that the copy to
    // 3 is a real one (which drops close-on-exec) whatever its number here.
    int passed = -1;
    if (options.passedFd >= 0) {
        passed = ::fcntl(options.passedFd, F_DUPFD_CLOEXEC, 4);
        if (passed < 0) {
            SetLastErrorFromErrno();
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions.actions, passed, 3);
    }
    // The child inherits no other descriptor: a lock, a pipe end or a command
    // file held here must not stay open in it.
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, passed >= 0 ? 4 : 3);
    // The child starts with default signal handling and nothing blocked,
    // whatever this process ignores (it ignores SIGPIPE for its pipes) or
    // blocks, save a termination signal that was ignored when this process
    // started: under nohup the programs it starts are the run too.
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
    if (passed >= 0) ::close(passed);
    if (r != 0) {
        SetLastError(StartError(r));
        return -1;
    }
    return pid;
}

std::unique_ptr<Process> Process::Start(const std::vector<std::u16string>& argv, const ProcessStartOptions& options) {
    const int pid = SpawnProcess(argv, options);
    if (pid < 0) return nullptr;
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
