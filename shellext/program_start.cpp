#include "shellext/program_start.h"

#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/messages.h"
#include "foundation/messages_ui.h"
#include "foundation/registry.h"
#include "foundation/settings.h"
#include "platform/folders.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "shellext/shell_extension.h"
#include "vdrive/virtual_drives.h"

namespace shellext {
namespace {

// Where the program's messages go: a file of no name in the runtime folder
// (a pipe would have to be read while the program runs, and would end it at
// its next message should we stop). Read back when it fails, as the reason,
// which would otherwise go to an output nobody reads.
struct OutputFile {
    int fd = -1;
    OutputFile() {
        std::string folder;
        if (!platform::GetRuntimeFolderUtf8(folder)) return;
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return;
        std::string name = folder + "/output-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    ~OutputFile() {
        if (fd >= 0) ::close(fd);
    }
    std::u16string Text() const {
        std::string bytes;
        char buffer[4096];
        for (off_t at = 0; fd >= 0 && bytes.size() < 65536;) {
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            bytes.append(buffer, size_t(n));
            at += n;
        }
        while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' ')) bytes.pop_back();
        return platform::Utf8ToUtf16(bytes);
    }
};

std::u16string WithoutTrailingSlash(std::u16string path) {
    while (path.size() > 1 && path.back() == u'/') path.pop_back();
    return path;
}

std::optional<std::u16string> NonEmptyString(foundation::RegistryHive hive, std::u16string_view key,
                                             std::u16string_view name) {
    auto value = foundation::RegistryRead(hive, key, name);
    if (!value || value->type != foundation::RegistryValueType::String || value->text.empty()) return std::nullopt;
    return value->text;
}

std::u16string LibraryFolder() {
    const std::u16string file = LibraryFilePath();
    const size_t slash = file.rfind(u'/');
    if (slash == std::u16string::npos) return {};
    return slash == 0 ? std::u16string(u"/") : file.substr(0, slash);
}

bool IsExecutableFile(const std::u16string& path) {
    std::string utf8;
    struct stat st {};
    return platform::Utf16ToUtf8Strict(path, utf8) && ::stat(utf8.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(utf8.c_str(), X_OK) == 0;
}

class StandInDialogs final : public IShellDialogServices {
public:
    ChosenFile ChooseFileToMount() override { return {}; }
    DialogEnd RunDriveConfiguration() override {
        return TakeProgramEnd(RunProgramToItsEnd({MainProgramPath()}, false)) ? DialogEnd::Accepted : DialogEnd::Unshown;
    }
};

// A signal's end as shells report it: 128 + N.
int SignalOfExit(uint32_t exitCode) { return exitCode > 128 && exitCode < 128 + uint32_t(NSIG) ? int(exitCode - 128) : 0; }

foundation::ServiceSlot<IShellDialogServices, StandInDialogs>& DialogSlot() {
    static foundation::ServiceSlot<IShellDialogServices, StandInDialogs> slot;
    return slot;
}

}  // namespace

std::u16string LibraryFilePath() {
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&LibraryFilePath), &info) == 0 || !info.dli_fname) return {};
    char* resolved = ::realpath(info.dli_fname, nullptr);
    if (!resolved) return {};
    std::u16string path = platform::Utf8ToUtf16(resolved);
    ::free(resolved);
    return path;
}

IShellDialogServices* SetShellDialogServices(IShellDialogServices* services) { return DialogSlot().Install(services); }
IShellDialogServices& ShellDialogServices() { return DialogSlot().Get(); }

std::u16string GetMainProgramDir() {
    if (auto dir = NonEmptyString(foundation::RegistryHive::LocalMachine, foundation::kInstallKey, u"Install_Dir"))
        return WithoutTrailingSlash(*dir);
    if (auto dir = NonEmptyString(foundation::RegistryHive::CurrentUser, foundation::kSettingsKey, u"Install_Dir"))
        return WithoutTrailingSlash(*dir);
    return LibraryFolder();
}

std::u16string MainProgramPath() {
    const std::u16string dir = GetMainProgramDir();
    return dir.empty() ? std::u16string() : dir + u"/quendravine";
}

std::u16string HelperProgramPath() {
    std::u16string dir;
    if (auto own = foundation::GetVirtualDriveString(u"Install_Dir"); own && !own->empty())
        dir = WithoutTrailingSlash(*own);
    else
        dir = GetMainProgramDir();
    return dir.empty() ? std::u16string() : dir + u"/qvhelper";
}

bool IsVirtualDriveInstalledHere() { return IsExecutableFile(HelperProgramPath()); }

std::u16string OwnerWindowText(uintptr_t window) {
    std::u16string text;
    for (int i = 0; i < 4; ++i) text += platform::Format(u"%02x", uint32_t((window >> (8 * i)) & 0xFF));
    return text;
}

ProgramEnd RunProgramToItsEnd(const std::vector<std::u16string>& argv, bool keepOutput) {
    ProgramEnd end;
    end.kept = keepOutput;
    if (argv.empty() || argv[0].empty()) {
        end.said = platform::ErrorText(platform::kErrorFileNotFound);
        return end;
    }
    end.program = argv[0];
    std::optional<OutputFile> output;
    platform::ProcessStartOptions options;
    // It does this command's work: a signal that ends this process ends it too.
    options.passTerminationSignals = true;
    // A question it would ask on a console nobody sees is answered as
    // nobody answers it (its questions on a display are its dialogs').
    const int nothing = keepOutput ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    if (keepOutput) {
        output.emplace();
        options.stdinFd = nothing;
        options.stdoutFd = output->fd;
        options.stderrFd = output->fd;
    }
    auto process = platform::Process::Start(argv, options);
    if (nothing >= 0) ::close(nothing);
    if (!process) {
        end.said = platform::ErrorText(platform::GetLastError());
        return end;
    }
    end.started = true;
    process->Wait(platform::kInfinite);
    end.exitCode = process->ExitCode();
    if (output) end.said = output->Text();
    return end;
}

bool TakeProgramEnd(const ProgramEnd& end, foundation::RunOutcome failure) {
    using foundation::RunOutcome;
    if (end.started && end.exitCode == 0) return true;
    const int sig = end.started ? SignalOfExit(end.exitCode) : 0;
    // A mount with damage has done what could be done, and says what not.
    const bool done = end.started && !sig && failure == RunOutcome::DoneWithDamage;
    foundation::NoteRunOutcome(done ? failure : RunOutcome::NothingDone);
    std::u16string text;
    if (!end.started) {
        text = platform::Format(u"%s\r\n\r\nThe program could not be started: %s", end.program, end.said);
    } else if (sig) {
        // Whatever it said before, nothing of its own ending was seen.
        const char* name = sigabbrev_np(sig);
        text = platform::Format(u"%s\r\n\r\nThe program was ended by signal %d (SIG%s) before its work was done.",
                                end.program, sig, platform::Utf8ToUtf16(name ? name : "?"));
    } else if (!end.kept) {
        // Its words went where the user sees them: its own boxes, or the
        // console this process writes on.
        foundation::NoteRunOutcomeTold();
        return false;
    } else {
        text = !end.said.empty() ? end.said
                                 : platform::Format(u"%s\r\n\r\nThe program ended with exit status %d and said nothing of why.",
                                                    end.program, int(end.exitCode));
    }
    foundation::AppMessageBox(text, done ? foundation::kMbIconExclamation : foundation::kMbIconStop);
    return done;
}

int RunMainProgramCommand(const std::vector<std::u16string>& command, bool wait) {
    const std::u16string dir = GetMainProgramDir();
    std::vector<std::u16string> argv = {dir.empty() ? std::u16string() : dir + u"/quendravine", u"-ii2", u"-hwnd",
                                        OwnerWindowText(OwnerWindow())};
    argv.insert(argv.end(), command.begin(), command.end());
    if (!wait) {
        if (!argv[0].empty() && platform::Process::Start(argv)) return 0;
        ProgramEnd end;
        end.program = argv[0];
        end.said = platform::ErrorText(platform::GetLastError());
        TakeProgramEnd(end);
        return -1;
    }
    // It runs as a console command processor on no console: what it says
    // is kept, and shown when it fails. A mount that went on with damage
    // says so in the drive code's words, and has mounted what could be read.
    const ProgramEnd end = RunProgramToItsEnd(argv, true);
    const bool damaged = end.said.find(vdrive::kMountedWithDamageText) != std::u16string::npos;
    return TakeProgramEnd(end, damaged ? foundation::RunOutcome::DoneWithDamage : foundation::RunOutcome::NothingDone) ? 0
                                                                                                                    : -1;
}

int MountImageOnDrive(char16_t letter, const std::u16string& file) {
    return RunMainProgramCommand({u"mount", file, std::u16string(1, letter) + u":"}, true);
}

bool MountFileThroughMainProgram(uint32_t index, std::optional<std::u16string> file) {
    const std::vector<vdrive::VirtualDriveEntry> drives = vdrive::GetVirtualDriveList();
    if (index >= drives.size()) return false;
    if (!file) {
        const ChosenFile chosen = ShellDialogServices().ChooseFileToMount();
        if (chosen.end == DialogEnd::Cancelled) {
            foundation::NoteRunOutcome(foundation::RunOutcome::Cancelled);
            return true;
        }
        if (chosen.end == DialogEnd::Unshown) return false;
        file = chosen.path;
    }
    return MountImageOnDrive(drives[index].letter, *file) == 0;
}

bool RunHelper(const std::vector<std::u16string>& arguments) {
    std::vector<std::u16string> argv = {HelperProgramPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return TakeProgramEnd(RunProgramToItsEnd(argv, true));
}

}  // namespace shellext
