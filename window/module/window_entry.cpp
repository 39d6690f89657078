// The entries of the window half (libqvwindow.so). The program loads this
// library only when it starts as a window program or a helper-mode run has a
// question for the user, so console runs never map Qt or the window code;
// everything below the window layer is the program's own copy, which this
// library binds to when it loads.

#include "window/dialogs/helper_mode_prompts.h"
#include "window/frame/window_program.h"

extern "C" __attribute__((visibility("default"))) int qv_run_window_program(int argc, char** argv) {
    return window::RunWindowProgram(argc, argv);
}

// The questions of a helper-mode run, asked on the display (the program loads
// this library for them only when one is asked).
extern "C" __attribute__((visibility("default"))) foundation::IPromptServices* qv_helper_mode_prompts() {
    static window::dialogs::HelperModePrompts prompts;
    return &prompts;
}
