// The one program that is both the window program and the console command
// processor. The switches decide first, so console mode never constructs a
// QApplication and runs without a display. The window half lives in
// libqvwindow.so beside the program and is loaded only when a window is to
// be shown: a console run neither maps Qt nor pays for its start-up.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdline/console_start.h"
#include "foundation/console_prompts.h"
#include "foundation/program_run.h"
#include "foundation/prompt_services.h"
#include "platform/folders.h"
#include "platform/text.h"
#include "cmdline/front_end_arguments.h"
#include "shellext/shell_integration.h"

// The sanitizer build's leak check: the desktop's bus and font libraries keep
// a few allocations until the process ends, which are none of ours.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace {

// The window half, loaded once and kept to the end: Qt's exit handlers run
// from its code. Null (with the reason on standard error) when it cannot load.
void* WindowHalf() {
    static void* half = [] {
        std::u16string folder;
        const std::string path = (platform::GetProgramFolder(folder) ? platform::Utf16ToUtf8(folder) + "/" : std::string()) +
                                 "libqvwindow.so";
        void* loaded = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!loaded) std::fprintf(stderr, "quendravine: cannot load the window program (%s): %s\n", path.c_str(), ::dlerror());
        return loaded;
    }();
    return half;
}

int RunWindowHalf(int argc, char** argv) {
    using Entry = int (*)(int, char**);
    void* half = WindowHalf();
    Entry entry = half ? reinterpret_cast<Entry>(::dlsym(half, "qv_run_window_program")) : nullptr;
    if (!entry) {
        if (half) std::fprintf(stderr, "quendravine: cannot load the window program: no entry\n");
        return 1;
    }
    return entry(argc, argv);
}

// A person is at a screen (not an offscreen or headless toolkit platform).
bool HasScreen() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && (std::strcmp(platform, "offscreen") == 0 || std::strcmp(platform, "minimal") == 0)) return false;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// The questions of a mount started from a file manager's menu: asked in the
// window half's dialogs on the display, which load with the first question,
// so a mount that asks nothing never maps Qt. Without the window half they
// go to the console, whose failure the extension shows.
class DisplayedQuestions final : public foundation::IPromptServices {
public:
    void Show(foundation::UserPromptRequest& request) override {
        using Entry = foundation::IPromptServices* (*)();
        void* half = WindowHalf();
        Entry entry = half ? reinterpret_cast<Entry>(::dlsym(half, "qv_helper_mode_prompts")) : nullptr;
        if (foundation::IPromptServices* prompts = entry ? entry() : nullptr) prompts->Show(request);
        else console_.Show(request);
    }

private:
    foundation::ConsolePrompts console_;
};

}  // namespace

int main(int argc, char** argv) {
    // Before anything can make a pipe or open a file: its standard streams,
    // the file-size limit's failures and the termination signals.
    foundation::StartProgramRun();
    // A front end that went away before handing the command over leaves
    // nothing to do.
    if (!cmdline::TakeFrontEndArguments(argc, argv)) return 127;
    shellext::InstallShellIntegration();
    static DisplayedQuestions questions;
    if (argc > 2 && std::strcmp(argv[1], "-ii2") == 0 && HasScreen()) cmdline::SetHelperModePrompts(&questions);
    if (cmdline::WantsConsole(argc, argv)) {
        const int code = cmdline::RunConsole(argc, argv);
        if (!cmdline::ContinuesAsWindowProgram()) return code;
    }
    return RunWindowHalf(argc, argv);
}
