#pragma once
// The termination signals a program handles (SIGINT, SIGTERM, SIGHUP), and
// the one rule every program follows when it installs a handler: a signal
// that was ignored when the program started stays ignored. `nohup` starts a
// program with SIGHUP ignored, and a shell starts a background job of a
// script with SIGINT ignored; a handler put in their place would let the
// logout or the Ctrl+C meant for the foreground kill the run after all.

#include <signal.h>

#include <initializer_list>

namespace platform {

// The signals that end a run when a user or the system asks it to stop.
inline constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Whether the signal was ignored (SIG_IGN) when the process started. The
// dispositions are read once, before any handler of ours can replace them.
bool SignalIgnoredAtStart(int sig);

// Installs the action for each termination signal that was not ignored at
// start; an ignored one stays ignored.
void InstallTerminationAction(const struct sigaction& action);

// Ends the process by the signal, with its default action, so the parent
// sees "killed by" that signal (128 + its number where the parent is a
// shell). Falls back to exit status 128 + the number.
[[noreturn]] void EndBySignal(int sig);

}  // namespace platform
