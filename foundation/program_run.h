#pragma once
// The one run of a program: what every program of ours (zarn, quendravine in
// console and in window mode, qvhelper, qvshell, the self-extracting stub)
// starts first thing in main(), and what ends the process when a termination
// signal (SIGINT, SIGTERM, SIGHUP) asks it to stop. The run's outcome and its
// closing text are foundation/run_outcome.h's and foundation/run_end.h's.
//
// Its start makes descriptors 0, 1 and 2 valid before any pipe or file can
// take one of their numbers, makes a write past the file-size limit (ulimit
// -f) fail with its reason instead of killing the process without a word
// (SIGXFSZ is ignored: the write answers EFBIG, and the writer's failure
// removes its staged file as any failure does), and takes the termination
// signals not ignored at the start onto the process's one signal pipe, which
// a thread of the run reads (platform/termination_signals.h).
//
// A signal then ends the run, on that thread: the signal is noted as the
// run's outcome; every staged file is removed and every earlier file set
// aside is put back, under the staged names' lock, which is never given back
// (platform/staged_names.h); the signal is passed on to the programs doing
// the run's work (platform/process.h) and they are given time to end; the
// run's closing line ("The work was ended by signal 15 (SIGTERM): ...") is
// told once, by those programs when there were some, else here, after the
// files are gone; and the process ends by the signal, so its parent still
// sees 128 + its number. A program whose signal means something else
// installs its own ending: zarn passes it on to its program and ends with
// that program's code, the helper stops serving, the window program ends its
// loop (window/faces/program_application.h) and then ends by the signal.

namespace foundation {

// First thing in main(), once per process.
void StartProgramRun();

// A program's own ending, in place of the run's. Called on the run's signal
// thread (never in a handler), once for each signal that comes, with no
// other call of it under way.
class ISignalEndingServices {
public:
    virtual ~ISignalEndingServices() = default;
    virtual void EndOnSignal(int sig) = 0;
};

// Not owned; null restores the run's ending. Returns the ending installed
// before. Once it returns, no call of the ending it replaced is under way. A
// signal an own ending took is that program's to end by: later ones go to
// whatever ending is installed then, and none to the run's.
ISignalEndingServices* SetSignalEndingServices(ISignalEndingServices* ending);

// Work another process carries out for this run while the run waits for it
// (a request to the virtual drive helper). When a signal ends the run, each
// step still added is told, before the process ends, that nobody waits for
// that work any more: it is then left undone, as after a Cancel.
class IRunEndingStep {
public:
    virtual ~IRunEndingStep() = default;
    // On the run's signal thread, never in a handler; quick and final.
    virtual void OnRunEnding() = 0;
};

// Not owned. Once RemoveRunEndingStep has returned, no call of the step is
// under way and none comes.
void AddRunEndingStep(IRunEndingStep* step);
void RemoveRunEndingStep(IRunEndingStep* step);

}  // namespace foundation
