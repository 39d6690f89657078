/*
 * Converts run outcomes into the answers given to the host and back again, and wraps one command's
 * work in a run between BeginRun and EndRun, whose ending decides the answer.
 */
#include "shellext/command_run.h"

#include "foundation/run_end.h"

namespace shellext {

using foundation::RunOutcome;

HRESULT AnswerOfOutcome(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Done: return S_OK;
    case RunOutcome::DoneWithDamage: return E_SOURCE_DAMAGED;
    case RunOutcome::Cancelled: return E_CANCELLED;
    case RunOutcome::Refused: return E_INVALIDARG;
    // NothingDone and EndedBySignal leave the switch and answer E_FAIL, so OutcomeOfAnswer turns
    // both of them into NothingDone.
    case RunOutcome::NothingDone:
    case RunOutcome::EndedBySignal: break;
    }
    return E_FAIL;
}

RunOutcome OutcomeOfAnswer(HRESULT answer) {
    if (Succeeded(answer)) return RunOutcome::Done;
    switch (answer) {
    case E_SOURCE_DAMAGED: return RunOutcome::DoneWithDamage;
    case E_CANCELLED: return RunOutcome::Cancelled;
    case E_INVALIDARG: return RunOutcome::Refused;
    default: return RunOutcome::NothingDone;
    }
}

HRESULT RunCommandToItsEnd(const std::function<bool()>& work) {
    foundation::BeginRun();
    // Work that answers false notes NothingDone, and the ending read afterwards gives the outcome
    // that becomes the answer.
    if (!work()) foundation::NoteRunOutcome(RunOutcome::NothingDone);
    // A file manager shows nothing of a command's output: what no step told
    // is told here, in the extension's own box.
    const foundation::RunEnding ending = foundation::EndingOfRun(0);
    foundation::TellRunEnding(ending);
    foundation::EndRun();
    return AnswerOfOutcome(ending.outcome);
}

}  // namespace shellext
