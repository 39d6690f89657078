#include "foundation/run_end.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "foundation/messages.h"
#include "foundation/operation_status.h"
#include "platform/format.h"
#include "platform/text.h"

namespace foundation {

std::u16string RunOutcomeText(RunOutcome outcome, int sig) {
    switch (outcome) {
    case RunOutcome::Done: return {};
    case RunOutcome::DoneWithDamage: return u"The source is damaged: only what could be read of it was used.";
    case RunOutcome::NothingDone: return u"The work was not done: a step failed, and the steps after it were not run.";
    case RunOutcome::Cancelled: return u"The work was cancelled: the steps after it were not run.";
    case RunOutcome::Refused: return u"The request was refused: nothing was done.";
    case RunOutcome::EndedBySignal: {
        const char* name = sig > 0 ? sigabbrev_np(sig) : nullptr;
        return platform::Format(u"The work was ended by signal %d (SIG%s): what it had not finished was not kept.",
                                sig, platform::Utf8ToUtf16(name ? name : "?"));
    }
    }
    return {};
}

RunEnding EndingOfRun(int stepStatus) {
    RunEnding ending;
    ending.outcome = CurrentRunOutcome();
    ending.exitStatus = RunExitStatus(stepStatus);
    // A console command that answers a failure has told it in its own
    // words; only an outcome noted and never told is told here.
    // A signal is told whatever the steps told before it came.
    if (ending.outcome == RunOutcome::EndedBySignal || (ending.outcome != RunOutcome::Done && !RunOutcomeTold()))
        ending.untold = RunOutcomeText(ending.outcome, EndingSignal());
    return ending;
}

int TellRunEnding(const RunEnding& ending) {
    // A window program that a signal ends shows no box it would wait on:
    // the line goes where the program's starter sees it.
    if (!ending.untold.empty() && ending.outcome == RunOutcome::EndedBySignal && !ConsoleMode) {
        std::fprintf(stderr, "%s\n", platform::Utf16ToUtf8(ending.untold).c_str());
        std::fflush(stderr);
    } else if (!ending.untold.empty()) {
        // What the user chose (a cancel) or what the source holds is told as
        // information; a failure as one.
        const bool information =
            ending.outcome == RunOutcome::DoneWithDamage || ending.outcome == RunOutcome::Cancelled;
        const uint32_t icon = information ? kMbIconInformation : kMbIconStop;
        AppMessageBox(ending.untold, kMbOk | icon);
    }
    return ending.exitStatus;
}

}  // namespace foundation
