#include "platform/termination_signals.h"

#include <unistd.h>

namespace platform {
namespace {

// Read while the program is loaded, before main() and so before any handler
// is installed: later, a handler of ours would hide what the parent gave.
struct StartDispositions {
    bool ignored[NSIG] = {};
    StartDispositions() {
        for (int sig : kTerminationSignals) {
            struct sigaction now {};
            if (::sigaction(sig, nullptr, &now) == 0) ignored[sig] = now.sa_handler == SIG_IGN;
        }
    }
};

const StartDispositions& AtStart() {
    static const StartDispositions dispositions;
    return dispositions;
}

// Forces the read at load time in every program that links this file.
[[maybe_unused]] const StartDispositions& g_readAtLoad = AtStart();

}  // namespace

bool SignalIgnoredAtStart(int sig) { return sig > 0 && sig < NSIG && AtStart().ignored[sig]; }

void InstallTerminationAction(const struct sigaction& action) {
    for (int sig : kTerminationSignals)
        if (!SignalIgnoredAtStart(sig)) ::sigaction(sig, &action, nullptr);
}

void EndBySignal(int sig) {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(sig, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

}  // namespace platform
