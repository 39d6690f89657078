// The outcome of a run: the worst outcome noted is kept, notes outside a run
// are not, and the exit status comes from the outcome.

#include <signal.h>

#include <gtest/gtest.h>

#include <vector>

#include "foundation/run_outcome.h"

namespace {

using foundation::RunOutcome;

TEST(RunOutcome, TheWorstNotedDecidesTheExitStatus) {
    const struct {
        const char* name;
        std::vector<RunOutcome> notes;
        bool inRun;
        int step;
        int status;
    } rows[] = {
        {"nothing met: the step's own code", {}, true, 0, 0},
        {"the step's failure", {}, true, -1, 255},
        {"damage told after a step that went through", {RunOutcome::DoneWithDamage}, true, 0, 255},
        {"a stop is not undone by later damage", {RunOutcome::NothingDone, RunOutcome::DoneWithDamage}, true, 0, 255},
        {"outside a run nothing is kept", {RunOutcome::DoneWithDamage, RunOutcome::Refused}, false, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        foundation::ResetRunOutcome();
        if (row.inRun) foundation::BeginRun();
        for (RunOutcome note : row.notes) foundation::NoteRunOutcome(note);
        foundation::EndRun();
        EXPECT_EQ(foundation::RunExitStatus(row.step), row.status);
    }
    foundation::ResetRunOutcome();
    foundation::BeginRun();
    foundation::NoteRunOutcome(RunOutcome::Refused);
    foundation::NoteEndingSignal(SIGTERM);
    foundation::NoteRunOutcome(RunOutcome::Cancelled);
    EXPECT_EQ(foundation::CurrentRunOutcome(), RunOutcome::EndedBySignal);
    EXPECT_EQ(foundation::RunExitStatus(0), 128 + SIGTERM);
    foundation::ResetRunOutcome();
}

}  // namespace
