#include "foundation/program_run.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/console.h"
#include "foundation/operation_status.h"
#include "foundation/run_end.h"
#include "foundation/run_outcome.h"
#include "foundation/work_folder.h"
#include "platform/process.h"
#include "platform/staged_names.h"
#include "platform/termination_signals.h"
#include "platform/text.h"

namespace foundation {
namespace {

// How long the programs doing the run's work are given to end (each removes
// its own staged files and tells its own line) before this one ends.
constexpr uint32_t kRunProgramsEndMs = 10000;

// The terminal as the program found it: a run ended while a password was
// typed with the echo off leaves the echo on.
bool g_haveTerminal = false;
termios g_terminal{};

// Held while an ending runs and while one is installed, so an ending taken
// away is never called after. Lives until the process has ended: the run's
// ending may still hold it while the main thread leaves.
std::mutex& EndingLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
ISignalEndingServices* g_ending = nullptr;   // guarded by EndingLock
bool g_endingTaken = false;                  // guarded by EndingLock
// The run's ending has begun: the process ends by the signal, never by a
// return from main() that the work's own end would make meanwhile (a
// program it passed the signal on to ends, and the caller takes that for a
// failure of its own).
std::atomic<bool> g_endingBegun{false};

// The steps of work others do for the run (AddRunEndingStep). Lives until
// the process has ended: the ending takes the lock for good.
std::mutex& StepsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<IRunEndingStep*>& Steps() {   // guarded by StepsLock
    static auto* steps = new std::vector<IRunEndingStep*>;
    return *steps;
}

void HoldExitWhileEnding() {
    while (g_endingBegun.load()) ::pause();
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(size_t(n));
    }
}

// The closing line of a run a signal ended: on the console the run reports
// on, else on standard error, where the program's starter sees it. Never a
// box: nobody would answer it before the end.
void TellSignalEnding(int sig) {
    const std::u16string text = RunOutcomeText(RunOutcome::EndedBySignal, sig);
    if (ConsoleMode) ConsoleWriteAtEnd(text + u"\n");
    else WriteAll(STDERR_FILENO, platform::Utf16ToUtf8(text) + "\n");
}

// The run's ending; never returns.
[[noreturn]] void EndRunBySignal(int sig) {
    g_endingBegun = true;
    const bool inRun = RunUnderWay();
    NoteEndingSignal(sig);
    // Never given back: a step removed from now on waits for the end.
    StepsLock().lock();
    for (IRunEndingStep* step : Steps()) step->OnRunEnding();
    platform::RemoveStagedFilesForGood();
    // The run's work folder goes with it, as at a console run's end.
    DeleteTempWorkFolder();
    // The programs that do the run's work end by it too, each with its own
    // line: theirs are the run's.
    const bool passedOn = platform::PassSignalToRunPrograms(sig) > 0;
    if (passedOn) platform::WaitForRunPrograms(kRunProgramsEndMs);
    else if (inRun) TellSignalEnding(sig);
    if (g_haveTerminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
    platform::EndBySignal(sig);
}

void ReadSignals(int pipeFd) {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(pipeFd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        std::lock_guard<std::mutex> guard(EndingLock());
        if (g_ending) {
            g_endingTaken = true;
            g_ending->EndOnSignal(byte);
        } else if (!g_endingTaken) {
            EndRunBySignal(byte);
        }
    }
}

}  // namespace

void StartProgramRun() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::MakeStandardStreamsValid();
        ::signal(SIGXFSZ, SIG_IGN);
        g_haveTerminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &g_terminal) == 0;
        std::atexit(HoldExitWhileEnding);
        const int pipeFd = platform::TerminationSignalPipe();
        if (pipeFd < 0) return;
        // The thread takes no termination signal itself: the handler's write
        // must never wait for the reader it would interrupt.
        sigset_t blocked, previous;
        sigemptyset(&blocked);
        for (int sig : platform::kTerminationSignals) sigaddset(&blocked, sig);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        std::thread(ReadSignals, pipeFd).detach();
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    });
}

ISignalEndingServices* SetSignalEndingServices(ISignalEndingServices* ending) {
    std::lock_guard<std::mutex> guard(EndingLock());
    ISignalEndingServices* before = g_ending;
    g_ending = ending;
    return before;
}

void AddRunEndingStep(IRunEndingStep* step) {
    std::lock_guard<std::mutex> guard(StepsLock());
    Steps().push_back(step);
}

void RemoveRunEndingStep(IRunEndingStep* step) {
    std::lock_guard<std::mutex> guard(StepsLock());
    std::erase(Steps(), step);
}

}  // namespace foundation
