#pragma once
// Starting other programs: from an argv array with posix_spawn, never through
// a shell, so arguments with spaces, quotes or any other characters arrive as
// given. A waiter thread reaps each child; Wait answers kWaitObject0 once it
// has ended, kWaitTimeout before.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct ProcessStartOptions {
    // Empty: the caller's current folder.
    std::u16string workingFolder;
    // Descriptors for the child's standard streams; -1 keeps the caller's.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    // A descriptor the child gets as its descriptor 3, the one it has beside
    // the standard streams (a channel to a helper of ours); -1 none.
    int passedFd = -1;
    // The program does this process's work (a command handed to another
    // program and waited for): a termination signal that ends this process
    // is passed on to it first (PassSignalToRunPrograms). It carries this
    // process's mark in its environment (what it starts in turn inherits a
    // mark that names this process, not it).
    bool passTerminationSignals = false;
};

// Starts the program as Process::Start does (the same errors), but with no
// waiter: the caller reaps the child itself, as a process that waits for all
// its children at once must. The child's process id, or -1.
int SpawnProcess(const std::vector<std::u16string>& argv, const ProcessStartOptions& options = {});

// Passes the signal on to every program this process started with
// passTerminationSignals (whichever copy of this code started it) that has
// not ended yet; the number of programs it reached.
int PassSignalToRunPrograms(int sig);
// Waits until every such program has ended, at most timeoutMs in all.
void WaitForRunPrograms(uint32_t timeoutMs);

class Process {
public:
    // argv[0] is the program: a path, or a bare name looked up in PATH. Null
    // with kErrorFileNotFound (no such program), kErrorAccessDenied (not
    // executable), kErrorInvalidName (a lone surrogate or NUL in an argument)
    // or kErrorInvalidParameter (no argv).
    static std::unique_ptr<Process> Start(const std::vector<std::u16string>& argv,
                                          const ProcessStartOptions& options = {});
    // Closing the object neither waits for nor ends the child.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    uint32_t Wait(uint32_t timeoutMs);
    // kStillActive while it runs; its exit status once ended, or 128 + the
    // signal's number when a signal ended it (as shells report it).
    uint32_t ExitCode() const;
    // Ends it at once (SIGKILL); true when it had already ended too.
    bool Terminate();
    int Id() const;

private:
    struct State;
    Process() = default;
    // A started child, reaped by a waiter thread of its own.
    static std::unique_ptr<Process> Adopt(int pid);
    std::shared_ptr<State> state_;
};

}  // namespace platform
