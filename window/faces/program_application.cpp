#include "window/faces/program_application.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "app/document_lifecycle.h"
#include "foundation/program_run.h"
#include "foundation/run_outcome.h"
#include "platform/display.h"
#include "window/faces/drop_guard.h"

namespace window {
namespace {

constexpr int kEndRetryMs = 100;

void AskToEnd() {
    // Innermost first; each one's own loop returns once this one returns. A
    // dialog that stays (a progress window waits for its work to stop) is
    // asked once a round, not again and again in one.
    QDialog* last = nullptr;
    for (int open = 0; open < 64; ++open) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog == last) break;
        last = dialog;
        dialog->reject();
    }
    QCoreApplication::quit();
}

// The window program's ending: the signal is noted (whoever started the
// program learns the run did not finish: a command file's run cut short is
// never an exit 0), nothing may hold the end on a question (the questions
// open are answered as cancelled, and closing the window asks nothing more:
// a changed document stays unsaved), and the loop is asked to end. A command
// under way refuses the close until it has ended (cancelling its progress
// window is what ends it), so the end is asked for again until it is taken.
// The program ends by the signal once everything is shut down.
class LoopEnding final : public foundation::ISignalEndingServices {
public:
    explicit LoopEnding(QApplication* application) : application_(application) {}
    // On the run's signal thread: noted at once (a loop that never runs
    // still ends the program by it), and the loop does the rest.
    void EndOnSignal(int sig) override {
        foundation::NoteEndingSignal(sig);
        app::SetProgramEnding();
        QMetaObject::invokeMethod(
            application_,
            [] {
                AskToEnd();
                if (qApp->findChild<QTimer*>(QStringLiteral("quendravine-end-retry"))) return;
                auto* again = new QTimer(qApp);
                again->setObjectName(QStringLiteral("quendravine-end-retry"));
                QObject::connect(again, &QTimer::timeout, &AskToEnd);
                again->start(kEndRetryMs);
            },
            Qt::QueuedConnection);
    }

private:
    QApplication* application_;
};

}  // namespace

ProgramApplication::ProgramApplication(const char* programName, ApplicationRole role)
    : name_(programName ? programName : "quendravine") {
    argv_[0] = name_.data();
    if (QCoreApplication::instance()) {
        usable_ = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    } else if (platform::HasDisplay()) {
        // Without a display Qt would abort the process.
        own_ = std::make_unique<QApplication>(argc_, argv_);
        usable_ = true;
    }
    if (!usable_) return;
    InstallDropGuard();
    // The desktop's own file dialogs are another program's windows, which
    // the guard never sees: a file dropped on their name box could be taken
    // as a move. The toolkit's dialogs are ours, and guarded.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    if (role == ApplicationRole::ProgramLoop) {
        loopEnding_ = std::make_unique<LoopEnding>(qobject_cast<QApplication*>(QCoreApplication::instance()));
        endingBefore_ = foundation::SetSignalEndingServices(loopEnding_.get());
    }
}

ProgramApplication::~ProgramApplication() {
    // No signal reaches the loop once it is gone.
    if (loopEnding_) foundation::SetSignalEndingServices(endingBefore_);
}

}  // namespace window
