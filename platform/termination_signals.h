#pragma once
// The termination signals a program handles (SIGINT, SIGTERM, SIGHUP), and
// the one rule every program follows when it installs a handler: a signal
// that was ignored when the program started stays ignored. `nohup` starts a
// program with SIGHUP ignored, and a shell starts a background job of a
// script with SIGINT ignored; a handler put in their place would let the
// logout or the Ctrl+C meant for the foreground kill the run after all.
//
// What a signal then does is not decided in a handler: the one handler
// writes the signal's number to the process's signal pipe, and whoever reads
// that pipe (foundation/program_run.h) ends the run.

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

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (input
// for reading, the outputs for writing). A program started with one of them
// closed would otherwise hand its number to the first pipe or file it makes,
// and read a question's answer from its own signal pipe or write its
// messages into a file it is making. False when one could not be opened.
bool MakeStandardStreamsValid();

// The read end of the process's one termination-signal pipe; the pipe is
// made and the handler installed on the first call. The handler writes the
// signal's number as one byte and does nothing else; calls under way are
// restarted, so a question waiting for input or a write is not cut short
// with an error of its own. -1 when no pipe could be made.
int TerminationSignalPipe();

// Ends the process by the signal, with its default action, so the parent
// sees "killed by" that signal (128 + its number where the parent is a
// shell). Falls back to exit status 128 + the number.
[[noreturn]] void EndBySignal(int sig);

}  // namespace platform
