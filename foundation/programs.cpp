#include "foundation/programs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/launch_services.h"
#include "foundation/language.h"
#include "foundation/paths.h"
#include "foundation/settings.h"
#include "foundation/window_faces.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/format.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace foundation {

namespace {

// Runs a program to its end and gives its standard output; nothing when it
// could not start or did not exit with 0.
std::optional<std::string> RunForOutput(const std::vector<std::u16string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    platform::ProcessStartOptions options;
    options.stdoutFd = fds[1];
    std::unique_ptr<platform::Process> child = platform::Process::Start(argv, options);
    close(fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            // A query answers in a line; more than this is not an answer.
            if (output.size() < 65536) output.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(fds[0]);
    if (!child) return std::nullopt;
    while (child->Wait(1000) == platform::kWaitTimeout) {
    }
    if (child->ExitCode() != 0) return std::nullopt;
    return output;
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The waiter threads: one per launched program, each owning its launch record.
struct Waiters {
    std::mutex lock;
    std::condition_variable idle;
    size_t running = 0;
};
// Shared with every waiter thread: a detached waiter may still finish while
// the program exits, and must not find its lock gone.
const std::shared_ptr<Waiters>& TheWaitersPtr() {
    static const std::shared_ptr<Waiters> waiters = std::make_shared<Waiters>();
    return waiters;
}
Waiters& TheWaiters() { return *TheWaitersPtr(); }

// Owned by its waiter thread.
struct LaunchRecord {
    std::unique_ptr<platform::Process> process;
    std::u16string path;
};

// The waiter thread's body: waits in steps of a second until the program has
// ended, reads its exit code and releases the launch record.
void WaitForLaunchedProcess(std::unique_ptr<LaunchRecord> record, std::shared_ptr<Waiters> shared) {
    while (record->process->Wait(1000) == platform::kWaitTimeout) {
    }
    const int exitCode = static_cast<int>(record->process->ExitCode());
    Waiters& waiters = *shared;
    if (!record->path.empty()) LaunchServices().LaunchEnded(record->path, exitCode);
    record.reset();
    std::lock_guard<std::mutex> guard(waiters.lock);
    --waiters.running;
    waiters.idle.notify_all();
}

bool StartWatched(const std::vector<std::u16string>& argv, std::u16string_view path) {
    auto record = std::make_unique<LaunchRecord>();
    record->path = std::u16string(path);
    record->process = platform::Process::Start(argv);
    if (!record->process) return false;
    Waiters& waiters = TheWaiters();
    {
        std::lock_guard<std::mutex> guard(waiters.lock);
        ++waiters.running;
    }
    std::thread(WaitForLaunchedProcess, std::move(record), TheWaitersPtr()).detach();
    return true;
}

// What an opener a run waits for wrote on its standard error. Drained to its
// end by a thread of its own: the application the opener starts inherits the
// pipe, and must never meet a closed one.
struct OpenerErrors {
    std::mutex lock;
    std::condition_variable changed;
    std::string text;
    bool ended = false;   // the pipe's end: nobody writes to it any more
};

// A reason shown in a line or a box: a few lines at most.
constexpr size_t kOpenerReasonBytes = 1024;
// How long the last words of an opener that has ended may take to arrive.
constexpr auto kOpenerLastWords = std::chrono::milliseconds(200);

void DrainOpenerErrors(int fd, std::shared_ptr<OpenerErrors> errors) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(errors->lock);
        if (errors->text.size() < kOpenerReasonBytes)
            errors->text.append(buffer, std::min(size_t(n), kOpenerReasonBytes - errors->text.size()));
        errors->changed.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> guard(errors->lock);
    errors->ended = true;
    errors->changed.notify_all();
}

// A path handed to another program as an argument. One that starts with '-'
// would read as an option of that program (an extracted item may well be
// named "--help" or "-e"), so it goes with "./" in front, which names the
// same file.
std::u16string PathArgument(std::u16string_view path) {
    std::u16string argument;
    if (!path.empty() && path.front() == u'-') argument = u"./";
    argument.append(path);
    return argument;
}

// Started and reaped in the background, nobody told.
bool StartUnwatched(const std::vector<std::u16string>& argv) { return StartWatched(argv, u""); }

// The desktop has an application for the file's type.
bool HasAssociation(std::u16string_view path) {
    auto type = RunForOutput({u"xdg-mime", u"query", u"filetype", PathArgument(path)});
    if (!type) return false;
    std::string mime = FirstLine(*type);
    mime = mime.substr(0, mime.find(';'));
    if (mime.empty()) return false;
    auto application = RunForOutput({u"xdg-mime", u"query", u"default", platform::Utf8ToUtf16(mime)});
    return application && !FirstLine(*application).empty();
}

bool StartProgramIn(const std::u16string& folder, std::u16string_view program,
                    const std::vector<std::u16string>& arguments) {
    if (folder.empty()) return false;  // GetInstallDir has set the last error
    std::vector<std::u16string> argv{CombinePath(folder, program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return StartUnwatched(argv);
}

enum class OpenerAnswer { Took, Failed, NotStarted };

// Starts an opener and waits for its answer (see kOpenerAnswerMs); one that
// still runs then is watched as LaunchFile's are. The reason of one that did
// not take the file goes to why (the last error says why one did not start).
OpenerAnswer RunOpener(const std::vector<std::u16string>& argv, std::u16string_view path, std::u16string& why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        platform::SetLastErrorFromErrno();
        why = platform::ErrorText(platform::GetLastError());
        return OpenerAnswer::NotStarted;
    }
    platform::ProcessStartOptions options;
    options.stderrFd = fds[1];
    auto record = std::make_unique<LaunchRecord>();
    record->path = std::u16string(path);
    record->process = platform::Process::Start(argv, options);
    close(fds[1]);
    if (!record->process) {
        const uint32_t error = platform::GetLastError();
        close(fds[0]);
        why = platform::Format(u"%s: %s", argv[0], platform::ErrorText(error));
        platform::SetLastError(error);
        return OpenerAnswer::NotStarted;
    }
    auto errors = std::make_shared<OpenerErrors>();
    std::thread(DrainOpenerErrors, fds[0], errors).detach();
    if (record->process->Wait(kOpenerAnswerMs) == platform::kWaitTimeout) {
        // Still with the file: watched as a launch until it ends.
        Waiters& waiters = TheWaiters();
        {
            std::lock_guard<std::mutex> guard(waiters.lock);
            ++waiters.running;
        }
        std::thread(WaitForLaunchedProcess, std::move(record), TheWaitersPtr()).detach();
        return OpenerAnswer::Took;
    }
    const uint32_t code = record->process->ExitCode();
    LaunchServices().LaunchEnded(record->path, int(code));
    if (code == 0) return OpenerAnswer::Took;
    std::string said;
    {
        std::unique_lock<std::mutex> guard(errors->lock);
        errors->changed.wait_for(guard, kOpenerLastWords, [&] { return errors->ended; });
        said = errors->text;
    }
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ')) said.pop_back();
    why = said.empty() ? platform::Format(u"%s ended with exit status %u.", argv[0], code) : platform::Utf8ToUtf16(said);
    return OpenerAnswer::Failed;
}

constexpr std::u16string_view kHomePage = u"https://www.quendravine.example/";
constexpr std::u16string_view kHomePageChinese = u"https://cn.quendravine.example/";
constexpr std::u16string_view kSupportMail = u"support@quendravine.example";
constexpr uint32_t kLanguageChineseSimplified = 2052;

}  // namespace

bool LaunchFile(std::u16string_view path, LaunchMode mode) {
    if (path.empty()) return false;
    switch (mode) {
        case LaunchMode::Open: {
            const std::vector<std::u16string> opener = DesktopOpenerCommand(path);
            return !opener.empty() && StartWatched(opener, path);
        }
        case LaunchMode::OpenWith: {
            WindowFaces* faces = InstalledWindowFaces();
            return faces != nullptr && faces->OpenWithChooser(path);
        }
        case LaunchMode::DefaultViewer: {
            const std::u16string viewer = GetDefaultViewer();
            if (viewer.empty()) return false;
            return StartWatched({viewer, PathArgument(path)}, path);
        }
    }
    return false;
}

std::vector<std::u16string> DesktopOpenerCommand(std::u16string_view path) {
    if (!HasAssociation(path)) {
        platform::SetLastError(platform::kErrorNotFound);
        return {};
    }
    return {u"xdg-open", PathArgument(path)};
}

bool OpenFileForRun(std::u16string_view path, std::u16string& why) {
    if (path.empty()) return false;
    if (!HasAssociation(path)) {
        platform::SetLastError(platform::kErrorNotFound);
        why = u"The desktop has no application to open this file with.";
        return false;
    }
    return RunOpener({u"xdg-open", PathArgument(path)}, path, why) == OpenerAnswer::Took;
}

bool SetDefaultViewer(std::u16string_view program) { return WriteSettingString(u"DefaultViewer", program); }

bool ShellOpen(std::u16string_view fileOrLink) {
    if (fileOrLink.empty()) return false;
    return StartUnwatched({u"xdg-open", PathArgument(fileOrLink)});
}

bool RestartElevated(const std::vector<std::u16string>& arguments) {
    return StartProgramIn(GetInstallDir(), u"quendravine", arguments);
}

bool StartHelperElevated(const std::vector<std::u16string>& arguments) {
    return StartProgramIn(GetVirtualDriveInstallDir(), u"qvhelper", arguments);
}

int32_t SendFileByMail(std::u16string_view path, std::u16string* why) {
    std::u16string reason;
    const OpenerAnswer answer = RunOpener({u"xdg-email", u"--attach", PathArgument(path)}, path, reason);
    if (answer == OpenerAnswer::Took) return kMailHandedOver;
    if (why) *why = reason;
    if (answer == OpenerAnswer::Failed) return kMailFailed;
    return platform::GetLastError() == platform::kErrorNotEnoughMemory ? kMailOutOfMemory : kMailProgramMissing;
}

std::u16string GetWebLinkForLanguage(int32_t kind, uint32_t uiLanguageId) {
    // The support address is one mailbox whatever the language.
    if (kind == 3) return std::u16string(kSupportMail);
    if (uiLanguageId == kLanguageChineseSimplified) {
        std::u16string link(kHomePageChinese);
        if (kind != 6) link.append(u"index.htm");
        return link;
    }
    std::u16string link(kHomePage);
    switch (kind) {
        case 2: link.append(u"order.htm"); break;
        case 4: link.append(u"download.htm"); break;
        case 5: link.append(u"virtual-drive.htm"); break;
        case 7: link.append(u"tutorial/index.htm"); break;
        default: break;
    }
    return link;
}

std::u16string GetWebLink(int32_t kind) { return GetWebLinkForLanguage(kind, GetLanguageTable().uiLanguageId); }

void WaitForLaunchWaiters() {
    Waiters& waiters = TheWaiters();
    std::unique_lock<std::mutex> guard(waiters.lock);
    waiters.idle.wait(guard, [&] { return waiters.running == 0; });
}

}  // namespace foundation
