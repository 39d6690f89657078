#pragma once
// The outcome of one run of the program's work: a console command, a command
// file (on the console or in the window program), a file manager's command.
// Every route notes what its work met here, and its exit status comes from
// the one mapping below, never from "the loop ended": 0 only when the work
// asked for was done and nothing was told as damage or failure.
//
// What a route notes outside a run (the window program's own actions between
// runs) is not kept: a damaged image the user opened by hand does not fail
// the run of a command file that came before, nor the program's end.

#include <cstdint>

namespace foundation {

// Worse outcomes come later: a run keeps the worst it met.
enum class RunOutcome : int32_t {
    Done = 0,
    DoneWithDamage,   // the work went through as far as the source could be read; the damage was told
    NothingDone,      // a step failed (told by the step) and the run stopped
    Cancelled,        // the user (or a question nobody could answer) cancelled
    Refused,          // the request itself was refused: bad input, an unknown command, a missing argument
    EndedBySignal,    // SIGINT, SIGTERM or SIGHUP cut the run short
};

// A run begins: the outcome is Done and notes are kept until EndRun.
void BeginRun();
// The run's work is over; the outcome stays for the exit status.
void EndRun();
// Notes what the work met, during a run; the worst is kept.
void NoteRunOutcome(RunOutcome outcome);
// Notes the termination signal that cut the work short, whether or not a run
// is under way (a window program's end by SIGTERM).
void NoteEndingSignal(int sig);

// The user has been told why the run fails (a stop or warning box or line
// during the run, or a site that noted its outcome after telling it): the
// run's end adds no text of its own for what was told. A telling covers the
// outcome noted when it came and, told before any failure was noted (a box,
// then the step's failure), the next outcome noted after it; an outcome
// noted later and worse than what was told is still told at the run's end.
void NoteRunOutcomeTold();
// The same for a telling of one outcome only (the damage a reader met): a
// failure noted after it is not covered.
void NoteRunOutcomeTold(RunOutcome told);
// Whether the outcome as it stands has been told.
bool RunOutcomeTold();
// A run is under way (between BeginRun and EndRun).
bool RunUnderWay();

RunOutcome CurrentRunOutcome();
// The signal noted by NoteEndingSignal; 0 when none.
int EndingSignal();

// The exit status of an outcome: 0 for Done, 128 + the signal's number for
// EndedBySignal, 255 (the console's -1) for the others.
int ExitStatusOf(RunOutcome outcome, int sig = 0);

// The exit status of the run whose last step answered stepStatus (the
// command's own code: 0, -1, 1 for "-email"...): the step's code when the run
// met nothing worse than Done, else the outcome's status. Every route ends
// with it.
int RunExitStatus(int stepStatus);

// The result code of a step (0 done, anything else failed) as an outcome.
RunOutcome OutcomeOfStep(int result);

// Back to no run, nothing noted: a program's start (the window program after
// a console run that handed over to it) and tests.
void ResetRunOutcome();

}  // namespace foundation
