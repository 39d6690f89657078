#pragma once
// The one routine that gives any program of ours its Qt application: the
// window program, the file-manager commands' dialogs and boxes (qvshell), the
// questions of a mount started from a file manager. What every application
// must have is installed here, on the application it hands out, so no
// program can show a window without it: the drop guard (a drop is a copy or
// refused, a file dropped on a path box becomes its path;
// window/faces/drop_guard.h), file dialogs of the toolkit's, which the guard
// sees, rather than the desktop's, and, for the program whose loop it runs,
// the signal ending. No other code makes a QApplication.

#include <memory>
#include <string>

class QApplication;

namespace foundation {
class ISignalEndingServices;
}

namespace window {

enum class ApplicationRole {
    // A dialog or box of a command that runs on: a termination signal ends
    // the run as it ends a console run (foundation/program_run.h).
    Dialog,
    // The program's own event loop: a termination signal answers the open
    // dialogs as cancelled and ends the loop, so the program shuts down as
    // it always does (its work cancelled removes its files) and then ends by
    // the signal.
    ProgramLoop,
};

class ProgramApplication {
public:
    // Uses the process's application when there is one (a host's, or one an
    // outer caller made), else makes one named programName when there is a
    // display to show it on; it lives as long as this object.
    explicit ProgramApplication(const char* programName, ApplicationRole role = ApplicationRole::Dialog);
    ~ProgramApplication();
    ProgramApplication(const ProgramApplication&) = delete;
    ProgramApplication& operator=(const ProgramApplication&) = delete;

    // A widget application runs: windows can be shown.
    bool Usable() const { return usable_; }
    // This object made it (and ends it).
    bool Made() const { return own_ != nullptr; }

private:
    // Qt keeps the address of the argument count and list for the
    // application's whole life.
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> own_;
    bool usable_ = false;
    std::unique_ptr<foundation::ISignalEndingServices> loopEnding_;
    foundation::ISignalEndingServices* endingBefore_ = nullptr;
};

}  // namespace window
