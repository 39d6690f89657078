#pragma once
// The console side of start-up: whether the switches ask for console mode, and
// the console run itself (commands, command files, exit code).

namespace foundation {
class IPromptServices;
}

namespace cmdline {

// True for the helper modes ("-ii1", "-ii2"), when the console front end
// made this process's pipes (then bound here, so a command file it hands on
// with "-pf" reads its answers from the front end too), and for a command
// file named after "-pf"/"-pfh" with no display for the window program.
// Otherwise the window program follows: the command file is loaded and left
// as the window program's startup action (app/startup_actions.h).
bool WantsConsole(int argc, char** argv);
// The console run: the command line's command, or the command file named
// after "-pf"/"-pfh" when there is no display for the window program
// (cmdline/command_file.h).
int RunConsole(int argc, char** argv);
// After RunConsole: true when the command asked the window program to follow
// ("create-lang-file"); console mode has then been left.
bool ContinuesAsWindowProgram();

// The questions of a helper-mode run ("-ii1", "-ii2": started by the shell
// extension or the program itself, with no console anyone sees), such as an
// encrypted archive's password before a mount; the console's questions when
// none is given. Not owned; set before RunConsole.
void SetHelperModePrompts(foundation::IPromptServices* prompts);

}  // namespace cmdline
