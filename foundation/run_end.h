#pragma once
// The end of a run (a console command, a command file on the console or in
// the window program, a file manager's command handed to the program): its
// exit status and its closing message, both made here from the run's one
// outcome.
//
// A step that fails tells why where it fails (the path and the system's
// reason, the damage the reader met): that is the message the user needs.
// What no step told (a run ended by a signal, a step that gave up without a
// word) is told here once, from the outcome, so a run never fails in silence.

#include <string>

#include "foundation/run_outcome.h"

namespace foundation {

struct RunEnding {
    RunOutcome outcome = RunOutcome::Done;
    int exitStatus = 0;
    // What the run still has to tell: empty when it went through, or when a
    // step already told why it did not.
    std::u16string untold;
};

// The closing text of an outcome nobody told ("" for Done). sig: the signal
// that ended the run, for EndedBySignal.
std::u16string RunOutcomeText(RunOutcome outcome, int sig);

// The ending of the run whose last step answered stepStatus (see
// RunExitStatus).
RunEnding EndingOfRun(int stepStatus);

// Tells what the ending still has to tell, through the face that runs (a
// console line or a box); returns its exit status.
int TellRunEnding(const RunEnding& ending);

}  // namespace foundation
