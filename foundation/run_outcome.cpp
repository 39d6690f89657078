#include "foundation/run_outcome.h"

#include <atomic>

namespace foundation {
namespace {

// Workers note damage and failures while the run's thread waits for them.
std::atomic<bool> g_running{false};
std::atomic<int32_t> g_outcome{int32_t(RunOutcome::Done)};
std::atomic<int> g_signal{0};
std::atomic<bool> g_told{false};

void KeepWorst(RunOutcome outcome) {
    int32_t seen = g_outcome.load();
    while (int32_t(outcome) > seen && !g_outcome.compare_exchange_weak(seen, int32_t(outcome))) {
    }
}

}  // namespace

void BeginRun() {
    g_outcome = int32_t(RunOutcome::Done);
    g_told = false;
    g_running = true;
}

void EndRun() { g_running = false; }

void NoteRunOutcome(RunOutcome outcome) {
    if (g_running.load()) KeepWorst(outcome);
}

void NoteEndingSignal(int sig) {
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    KeepWorst(RunOutcome::EndedBySignal);
}

void NoteRunOutcomeTold() {
    if (g_running.load()) g_told = true;
}

bool RunOutcomeTold() { return g_told.load(); }

RunOutcome CurrentRunOutcome() { return RunOutcome(g_outcome.load()); }

int EndingSignal() { return g_signal.load(); }

int ExitStatusOf(RunOutcome outcome, int sig) {
    switch (outcome) {
    case RunOutcome::Done: return 0;
    case RunOutcome::EndedBySignal: return sig > 0 ? 128 + sig : 255;
    default: return 255;
    }
}

int RunExitStatus(int stepStatus) {
    const RunOutcome outcome = CurrentRunOutcome();
    if (outcome == RunOutcome::Done) return stepStatus & 0xFF;
    return ExitStatusOf(outcome, EndingSignal());
}

RunOutcome OutcomeOfStep(int result) { return result == 0 ? RunOutcome::Done : RunOutcome::NothingDone; }

void ResetRunOutcome() {
    g_running = false;
    g_outcome = int32_t(RunOutcome::Done);
    g_signal = 0;
    g_told = false;
}

}  // namespace foundation
