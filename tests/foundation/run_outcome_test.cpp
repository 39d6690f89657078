// The outcome of a run: the worst outcome noted is kept, notes outside a run
// are not, and the exit status and the closing message come from the outcome.

#include <signal.h>

#include <gtest/gtest.h>

#include <vector>

#include "foundation/run_end.h"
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

// The run's end tells, once, what no step told: a failure a step already
// told (a stop box, the damage text) is not told again; a signal always is.
TEST(RunOutcome, TheEndTellsWhatNoStepTold) {
    const struct {
        const char* name;
        RunOutcome note;
        bool told;
        int step;
        int status;
        const char* untold;   // in the closing text; null: none
    } rows[] = {
        {"done", RunOutcome::Done, false, 0, 0, nullptr},
        {"a console command's own failure, told in its words", RunOutcome::Done, false, -1, 255, nullptr},
        {"a step told why it stopped", RunOutcome::NothingDone, true, 0, 255, nullptr},
        {"a step gave up without a word", RunOutcome::NothingDone, false, 0, 255, "a step failed"},
        {"a question nobody answered", RunOutcome::Cancelled, false, 0, 255, "cancelled"},
        {"a refusal unsaid", RunOutcome::Refused, false, 0, 255, "refused"},
        {"damage told", RunOutcome::DoneWithDamage, true, 0, 255, nullptr},
        {"a signal after a told failure", RunOutcome::EndedBySignal, true, 0, 128 + SIGTERM, "signal 15 (SIGTERM)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        foundation::ResetRunOutcome();
        foundation::BeginRun();
        if (row.note == RunOutcome::EndedBySignal) foundation::NoteEndingSignal(SIGTERM);
        else foundation::NoteRunOutcome(row.note);
        if (row.told) foundation::NoteRunOutcomeTold();
        foundation::EndRun();
        const foundation::RunEnding ending = foundation::EndingOfRun(row.step);
        EXPECT_EQ(ending.exitStatus, row.status);
        if (!row.untold) {
            EXPECT_TRUE(ending.untold.empty());
        } else {
            std::string text(ending.untold.begin(), ending.untold.end());
            EXPECT_NE(text.find(row.untold), std::string::npos) << text;
        }
    }
    foundation::ResetRunOutcome();
}

// A telling covers what it told: the outcome noted when it came, or the one
// its step notes right after it (a box, then the step's failure). An outcome
// noted later and worse than that is still told at the end.
TEST(RunOutcome, ATellingCoversOnlyWhatItTold) {
    enum class Step { Note, Told, ToldDamage };
    struct Action {
        Step step;
        RunOutcome outcome = RunOutcome::Done;
    };
    const struct {
        const char* name;
        std::vector<Action> actions;
        const char* untold;   // in the closing text; null: none
    } rows[] = {
        {"a box, then its step's failure", {{Step::Told}, {Step::Note, RunOutcome::NothingDone}}, nullptr},
        {"damage told, then a failure nobody told",
         {{Step::Note, RunOutcome::DoneWithDamage}, {Step::ToldDamage}, {Step::Note, RunOutcome::NothingDone}},
         "a step failed"},
        {"damage told, then a failure told",
         {{Step::Note, RunOutcome::DoneWithDamage}, {Step::ToldDamage}, {Step::Told}, {Step::Note, RunOutcome::NothingDone}},
         nullptr},
        {"a failure told, then a worse refusal nobody told",
         {{Step::Note, RunOutcome::NothingDone}, {Step::Told}, {Step::Note, RunOutcome::Refused}}, "refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        foundation::ResetRunOutcome();
        foundation::BeginRun();
        for (const Action& action : row.actions) {
            if (action.step == Step::Note) foundation::NoteRunOutcome(action.outcome);
            else if (action.step == Step::Told) foundation::NoteRunOutcomeTold();
            else foundation::NoteRunOutcomeTold(RunOutcome::DoneWithDamage);
        }
        foundation::EndRun();
        const std::u16string untold = foundation::EndingOfRun(0).untold;
        if (!row.untold) {
            EXPECT_TRUE(untold.empty()) << std::string(untold.begin(), untold.end());
        } else {
            const std::string text(untold.begin(), untold.end());
            EXPECT_NE(text.find(row.untold), std::string::npos) << text;
        }
    }
    foundation::ResetRunOutcome();
}

}  // namespace
