#include "shellext/run_keeper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/folders.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/termination_signals.h"
#include "platform/text.h"
#include "shellext/program_start.h"
#include "vdrive/drive_users.h"

namespace shellext {
namespace {

using Clock = std::chrono::steady_clock;

// The channel carries one message a packet; its first byte says what it is.
constexpr char kFolder = 'F';       // keeper: the folder's path
constexpr char kNoFolder = 'E';     // keeper: no folder could be made; the error code
constexpr char kRun = 'P';          // asker: the kind, then the working folder and argv, each ended by NUL
constexpr char kStarted = 'S';      // keeper: the program runs
constexpr char kNotStarted = 'N';   // keeper: it could not start; the error code
constexpr char kEnded = 'D';        // keeper: the program's exit code, then 1 when others remain
constexpr char kGiveUp = 'X';       // asker: nothing will run; the folder goes now
constexpr char kRemoved = 'R';      // keeper: the folder is gone

constexpr int kChannelFd = 3;
constexpr size_t kMessageLimit = 65536;
// A program just written may be held open for writing for an instant by a
// child another thread of the asker forked meanwhile (ETXTBSY).
constexpr auto kBusyStartFor = std::chrono::seconds(2);
constexpr auto kBusyPause = std::chrono::milliseconds(20);
// A desktop's opener may hand the file to an application and end before the
// application has opened it.
constexpr auto kOpenerGrace = std::chrono::seconds(10);
constexpr int kUsePollMs = 250;
// What a termination signal leaves the run's processes to end in.
constexpr auto kEndingGrace = std::chrono::seconds(5);
// The asker waits this long at most for the keeper's first word and for the
// folder's removal, which take an instant.
constexpr int kAnswerWaitMs = 60000;

bool Send(int fd, std::string_view message) {
    ssize_t sent;
    do {
        sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(message.size());
}

std::string WithCode(char kind, uint32_t code) {
    std::string message(1, kind);
    message.append(reinterpret_cast<const char*>(&code), sizeof code);
    return message;
}

uint32_t CodeOf(const std::string& message) {
    uint32_t code = platform::kErrorInvalidFunction;
    if (message.size() >= 1 + sizeof code) std::memcpy(&code, message.data() + 1, sizeof code);
    return code;
}

// One message; false at the end of the channel, on an error, or after
// timeoutMs (-1: no limit).
bool Receive(int fd, std::string& message, int timeoutMs = -1) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        break;
    }
    message.resize(kMessageLimit);
    ssize_t got;
    do {
        got = ::recv(fd, message.data(), message.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    message.resize(size_t(got));
    return true;
}

// qvshell beside this library (the one that came with it); else beside the
// window program.
std::u16string KeeperProgramPath() {
    const std::u16string library = LibraryFilePath();
    const size_t slash = library.rfind(u'/');
    if (slash != std::u16string::npos) {
        const std::u16string beside = library.substr(0, slash) + u"/qvshell";
        std::string utf8;
        if (platform::Utf16ToUtf8Strict(beside, utf8) && ::access(utf8.c_str(), X_OK) == 0) return beside;
    }
    return GetMainProgramDir() + u"/qvshell";
}

// ---- The keeper's side ----

uint32_t ExitCodeOf(int status) {
    if (WIFEXITED(status)) return uint32_t(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return 128u + uint32_t(WTERMSIG(status));
    return 0xFFFFFFFFu;
}

// The processes whose parent is this one: the program, and what it left
// behind once its parent ended.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const std::string stat = std::string("/proc/") + entry->d_name + "/stat";
        const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (got <= 0) continue;
        buffer[got] = 0;
        // "pid (name) state ppid ...": the name may hold anything but the
        // last ')' ends it.
        const char* close = std::strrchr(buffer, ')');
        char state = 0;
        int parent = 0;
        if (close && std::sscanf(close + 1, " %c %d", &state, &parent) == 2 && parent == self)
            children.push_back(pid_t(std::atoi(entry->d_name)));
    }
    ::closedir(proc);
    return children;
}

class Keeper {
public:
    int Run();

private:
    bool Reap();
    void OnMessage(const std::string& message);
    uint32_t StartProgram(const std::string& message);
    void OnSignal(const signalfd_siginfo& info);
    bool Quiet(bool childrenLeft);
    void Remove();
    void LetGoOfTheStreams();

    std::u16string folder_;
    std::string folderUtf8_;
    bool connected_ = true;
    int asker_ = -1;   // a pidfd of the asker, -1 when the system has none
    pid_t askerId_ = 0;
    pid_t program_ = -1;
    bool programEnded_ = false;
    int programStatus_ = 0;
    bool opener_ = false;
    bool told_ = false;
    // The opener's grace: since when nothing is left, and whether anything
    // has worked in the folder since.
    bool allEnded_ = false;
    Clock::time_point allEndedAt_{};
    bool taken_ = false;
    int endingSignal_ = 0;
    Clock::time_point endingBy_{};
};

bool Keeper::Reap() {
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(-1, &status, WNOHANG);
        if (got > 0) {
            if (got == program_) {
                programEnded_ = true;
                programStatus_ = status;
            }
            continue;
        }
        if (got == 0) return true;
        if (errno == EINTR) continue;
        return false;
    }
}

void Keeper::Remove() {
    if (folder_.empty()) return;
    platform::RemoveFolderTree(folder_);
    folder_.clear();
}

// The program has the asker's streams; the keeper itself keeps none of them,
// or whoever reads the asker's output would wait for the keeper's end too.
void Keeper::LetGoOfTheStreams() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::close(null);
}

uint32_t Keeper::StartProgram(const std::string& message) {
    if (program_ >= 0 || message.size() < 2) return platform::kErrorInvalidParameter;
    const char kind = message[1];
    std::vector<std::u16string> parts;
    for (size_t at = 2; at < message.size();) {
        const size_t end = message.find('\0', at);
        if (end == std::string::npos) return platform::kErrorInvalidParameter;
        std::u16string part;
        if (!platform::Utf8ToUtf16Strict(message.substr(at, end - at), part)) return platform::kErrorInvalidName;
        parts.push_back(std::move(part));
        at = end + 1;
    }
    if (parts.size() < 2 || (kind != char(RunKeeper::Kind::Program) && kind != char(RunKeeper::Kind::Opener)))
        return platform::kErrorInvalidParameter;
    platform::ProcessStartOptions options;
    options.workingFolder = parts[0];
    const std::vector<std::u16string> argv(parts.begin() + 1, parts.end());
    const Clock::time_point until = Clock::now() + kBusyStartFor;
    for (;;) {
        const int pid = platform::SpawnProcess(argv, options);
        if (pid > 0) {
            program_ = pid;
            opener_ = kind == char(RunKeeper::Kind::Opener);
            LetGoOfTheStreams();
            return platform::kErrorSuccess;
        }
        const uint32_t error = platform::GetLastError();
        if (error != platform::kErrorBusy || Clock::now() >= until) return error;
        std::this_thread::sleep_for(kBusyPause);
    }
}

void Keeper::OnMessage(const std::string& message) {
    if (message.empty()) return;
    if (message[0] == kRun) {
        const uint32_t error = StartProgram(message);
        Send(kChannelFd, error == platform::kErrorSuccess ? std::string(1, kStarted) : WithCode(kNotStarted, error));
    } else if (message[0] == kGiveUp && program_ < 0) {
        Remove();
        Send(kChannelFd, std::string(1, kRemoved));
    }
}

void Keeper::OnSignal(const signalfd_siginfo& info) {
    const int sig = int(info.ssi_signo);
    if (sig == SIGCHLD || endingSignal_ != 0) return;
    endingSignal_ = sig;
    endingBy_ = Clock::now() + kEndingGrace;
    // The terminal sends its signal to the whole group (the asker and the
    // program among them): it is not sent twice.
    if (info.ssi_code == SI_KERNEL) return;
    if (connected_) {
        if (asker_ >= 0) ::syscall(SYS_pidfd_send_signal, asker_, sig, nullptr, 0);
        else if (askerId_ > 1) ::kill(askerId_, sig);
    }
    for (pid_t child : Children()) ::kill(child, sig);
}

// Nothing of the run is left: every process ended and, for a file handed to
// the desktop's opener, nothing has worked in the folder for a while.
bool Keeper::Quiet(bool childrenLeft) {
    if (!programEnded_ || childrenLeft) {
        allEnded_ = false;
        return false;
    }
    if (!opener_) return true;
    if (!allEnded_) {
        allEnded_ = true;
        allEndedAt_ = Clock::now();
    }
    const bool inUse = !vdrive::FindDriveUsers(folderUtf8_, 1).empty();
    if (inUse) taken_ = true;
    return !inUse && (taken_ || Clock::now() - allEndedAt_ >= kOpenerGrace);
}

int Keeper::Run() {
    struct stat st {};
    if (::fstat(kChannelFd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        std::fputs("qvshell: --keep-run is started by the shell extension, with its channel\n", stderr);
        return 2;
    }
    ::fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
    // Every signal this process handles is taken from a descriptor, before
    // the folder exists; one ignored at start stays ignored.
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    for (int sig : platform::kTerminationSignals)
        if (!platform::SignalIgnoredAtStart(sig)) sigaddset(&watched, sig);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    // The asker is the process at the channel's other end (its parent may
    // already be someone else's).
    ucred peer {};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(kChannelFd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0) askerId_ = peer.pid;
    asker_ = askerId_ > 1 ? int(::syscall(SYS_pidfd_open, askerId_, 0)) : -1;
    if (asker_ >= 0) ::fcntl(asker_, F_SETFD, FD_CLOEXEC);
    // A long life: it holds no folder of anyone's.
    [[maybe_unused]] const int rooted = ::chdir("/");
    if (signals < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        platform::SetLastErrorFromErrno();
        Send(kChannelFd, WithCode(kNoFolder, platform::GetLastError()));
        return 1;
    }
    if (!platform::CreatePrivateTempFolder(folder_) || !platform::Utf16ToUtf8Strict(folder_, folderUtf8_)) {
        Send(kChannelFd, WithCode(kNoFolder, platform::GetLastError()));
        return 1;
    }
    if (!Send(kChannelFd, std::string(1, kFolder) + folderUtf8_)) connected_ = false;
    for (;;) {
        const bool childrenLeft = Reap();
        if (folder_.empty()) return 0;   // given up, and removed
        bool over = false;
        if (program_ < 0) {
            over = !connected_;
        } else {
            over = Quiet(childrenLeft);
            if (over) Remove();
            // A program's end is told at once, with whether others remain;
            // an opener's once the folder has gone.
            if (connected_ && !told_ && programEnded_ && (over || !opener_)) {
                told_ = true;
                Send(kChannelFd, WithCode(kEnded, ExitCodeOf(programStatus_)) + char(childrenLeft ? 1 : 0));
            }
        }
        if (endingSignal_ != 0 && (over || (!connected_ && !childrenLeft) || Clock::now() >= endingBy_)) {
            Remove();
            platform::EndBySignal(endingSignal_);
        }
        if (over) {
            Remove();
            return 0;
        }
        int timeoutMs = -1;
        if (endingSignal_ != 0)
            timeoutMs = std::max(
                0, int(std::chrono::duration_cast<std::chrono::milliseconds>(endingBy_ - Clock::now()).count()) + 1);
        if (programEnded_ && opener_ && !childrenLeft) timeoutMs = timeoutMs < 0 ? kUsePollMs : std::min(timeoutMs, kUsePollMs);
        pollfd entries[2] = {{signals, POLLIN, 0}, {connected_ ? kChannelFd : -1, POLLIN, 0}};
        if (::poll(entries, 2, timeoutMs) < 0 && errno != EINTR) {
            Remove();
            return 1;
        }
        if (entries[0].revents & POLLIN) {
            signalfd_siginfo info {};
            while (::read(signals, &info, sizeof info) == ssize_t(sizeof info)) OnSignal(info);
        }
        if (connected_ && (entries[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            std::string message;
            if (Receive(kChannelFd, message, 0)) {
                OnMessage(message);
            } else {
                connected_ = false;
                ::close(kChannelFd);
            }
        }
    }
}

}  // namespace

// ---- The asker's side ----

RunKeeper::RunKeeper() = default;

RunKeeper::~RunKeeper() {
    if (socket_ < 0) return;
    if (!started_) GiveUp();
    ::close(socket_);
}

void RunKeeper::GiveUp() {
    if (!Send(socket_, std::string(1, kGiveUp))) return;
    std::string message;
    while (Receive(socket_, message, kAnswerWaitMs) && message[0] != kRemoved) {
    }
}

RunKeeper::Start RunKeeper::Begin() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        platform::SetLastErrorFromErrno();
        return Start::NoKeeper;
    }
    keeperProgram_ = KeeperProgramPath();
    platform::ProcessStartOptions options;
    options.passedFd = pair[1];
    keeper_ = platform::Process::Start({keeperProgram_, u"--keep-run"}, options);
    const uint32_t startError = platform::GetLastError();
    ::close(pair[1]);
    if (!keeper_) {
        ::close(pair[0]);
        platform::SetLastError(startError);
        return Start::NoKeeper;
    }
    socket_ = pair[0];
    std::string message;
    if (!Receive(socket_, message, kAnswerWaitMs) || message.empty()) {
        platform::SetLastError(platform::kErrorBrokenPipe);
        return Start::NoKeeper;
    }
    if (message[0] == kFolder) {
        folder_ = platform::Utf8ToUtf16(message.substr(1));
        return Start::Ready;
    }
    platform::SetLastError(message[0] == kNoFolder ? CodeOf(message) : platform::kErrorInvalidFunction);
    return Start::NoFolder;
}

bool RunKeeper::Run(const std::vector<std::u16string>& argv, const std::u16string& workingFolder, Kind kind) {
    std::string message{kRun, char(kind)};
    std::vector<const std::u16string*> parts{&workingFolder};
    for (const std::u16string& arg : argv) parts.push_back(&arg);
    for (const std::u16string* part : parts) {
        std::string utf8;
        if (!platform::Utf16ToUtf8Strict(*part, utf8) || utf8.find('\0') != std::string::npos) {
            platform::SetLastError(platform::kErrorInvalidName);
            return false;
        }
        message += utf8;
        message += '\0';
    }
    std::string answer;
    if (argv.empty() || !Send(socket_, message) || !Receive(socket_, answer) || answer.empty()) {
        platform::SetLastError(argv.empty() ? platform::kErrorInvalidParameter : platform::kErrorBrokenPipe);
        return false;
    }
    if (answer[0] == kStarted) {
        started_ = true;
        return true;
    }
    platform::SetLastError(CodeOf(answer));
    return false;
}

RunKeeper::Ended RunKeeper::WaitForProgram() {
    Ended ended;
    std::string message;
    while (Receive(socket_, message)) {
        if (message.empty() || message[0] != kEnded) continue;
        ended.known = true;
        ended.exitCode = CodeOf(message);
        ended.othersRemain = message.size() > 1 + sizeof(uint32_t) && message[1 + sizeof(uint32_t)] != 0;
        break;
    }
    return ended;
}

int RunKeeper::KeeperId() const { return keeper_ ? keeper_->Id() : -1; }

int KeepRun() {
    Keeper keeper;
    return keeper.Run();
}

}  // namespace shellext
