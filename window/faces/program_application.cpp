#include "window/faces/program_application.h"

#include <QApplication>

#include "platform/display.h"
#include "window/faces/drop_guard.h"

namespace window {

ProgramApplication::ProgramApplication(const char* programName) : name_(programName ? programName : "quendravine") {
    argv_[0] = name_.data();
    if (QCoreApplication::instance()) {
        usable_ = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    } else if (platform::HasDisplay()) {
        // Without a display Qt would abort the process.
        own_ = std::make_unique<QApplication>(argc_, argv_);
        usable_ = true;
    }
    if (usable_) {
        InstallDropGuard();
        // The desktop's own file dialogs are another program's windows,
        // which the guard never sees: a file dropped on their name box could
        // be taken as a move. The toolkit's dialogs are ours, and guarded.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }
}

ProgramApplication::~ProgramApplication() = default;

}  // namespace window
