#include "foundation/run_outcome.h"

#include <atomic>

namespace foundation {
namespace {

// Workers note damage and failures while the run's thread waits for them.
std::atomic<bool> g_running{false};
std::atomic<int32_t> g_outcome{int32_t(RunOutcome::Done)};
std::atomic<int> g_signal{0};
// The worst outcome a telling covered (-1: none), and whether a telling
// waits for the outcome its step notes after it.
constexpr int32_t kNoneTold = -1;
std::atomic<int32_t> g_toldUpTo{kNoneTold};
std::atomic<bool> g_tellingAwaitsNote{false};

void KeepAtLeast(std::atomic<int32_t>& value, int32_t level) {
    int32_t seen = value.load();
    while (level > seen && !value.compare_exchange_weak(seen, level)) {
    }
}

void KeepWorst(RunOutcome outcome) { KeepAtLeast(g_outcome, int32_t(outcome)); }

}  // namespace

void BeginRun() {
    g_outcome = int32_t(RunOutcome::Done);
    g_toldUpTo = kNoneTold;
    g_tellingAwaitsNote = false;
    g_running = true;
}

void EndRun() { g_running = false; }

void NoteRunOutcome(RunOutcome outcome) {
    if (!g_running.load()) return;
    KeepWorst(outcome);
    // The step that told before it noted: what it noted is what it told.
    if (outcome != RunOutcome::Done && g_tellingAwaitsNote.exchange(false)) KeepAtLeast(g_toldUpTo, int32_t(outcome));
}

void NoteEndingSignal(int sig) {
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    KeepWorst(RunOutcome::EndedBySignal);
}

void NoteRunOutcomeTold() {
    if (!g_running.load()) return;
    const int32_t now = g_outcome.load();
    KeepAtLeast(g_toldUpTo, now);
    // Told before any failure was noted: the failure its step notes next is
    // what it told.
    if (now < int32_t(RunOutcome::NothingDone)) g_tellingAwaitsNote = true;
}

void NoteRunOutcomeTold(RunOutcome told) {
    if (g_running.load()) KeepAtLeast(g_toldUpTo, int32_t(told));
}

bool RunOutcomeTold() { return g_outcome.load() <= g_toldUpTo.load(); }

bool RunUnderWay() { return g_running.load(); }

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
    g_toldUpTo = kNoneTold;
    g_tellingAwaitsNote = false;
}

}  // namespace foundation
