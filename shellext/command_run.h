#pragma once
// One menu command or drop of the extension is one run of work
// (foundation/run_outcome.h): what its steps met is noted as they go, the
// run ends through the one ending (foundation/run_end.h), which tells what no
// step told, and the file manager's answer is made from the outcome. The
// host (qvshell) turns the answer back into the outcome for its own end.

#include <functional>

#include "foundation/run_outcome.h"
#include "shellext/com.h"

namespace shellext {

// S_OK for Done; E_SOURCE_DAMAGED, E_FAIL, E_CANCELLED and E_INVALIDARG for
// the others. A signal is no outcome of the extension's: it ends the host's
// own run, and answers E_FAIL here.
HRESULT AnswerOfOutcome(foundation::RunOutcome outcome);
// Any success is Done; a failure code not above is a step that failed.
foundation::RunOutcome OutcomeOfAnswer(HRESULT answer);

// Runs the command's work as a run: work answers false when it did not do
// what was asked (at least NothingDone, unless a step noted worse). Tells
// what the outcome still has to tell, and answers it.
HRESULT RunCommandToItsEnd(const std::function<bool()>& work);

}  // namespace shellext
