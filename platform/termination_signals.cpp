#include "platform/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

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

int g_signalPipe[2] = {-1, -1};

// Only what a handler may do: the signal's number goes to the pipe's reader.
void OnTermination(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool SignalIgnoredAtStart(int sig) { return sig > 0 && sig < NSIG && AtStart().ignored[sig]; }

void InstallTerminationAction(const struct sigaction& action) {
    for (int sig : kTerminationSignals)
        if (!SignalIgnoredAtStart(sig)) ::sigaction(sig, &action, nullptr);
}

bool MakeStandardStreamsValid() {
    bool valid = true;
    // In order, so the lowest free number open() hands out is the one closed.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd) continue;
        if (opened < 0 || ::dup2(opened, fd) != fd) valid = false;
        if (opened >= 0) ::close(opened);
    }
    return valid;
}

int TerminationSignalPipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
        // A handler never waits: signals that find the pipe full are ones
        // the reader has not taken yet, and the first is what ends the run.
        ::fcntl(g_signalPipe[1], F_SETFL, ::fcntl(g_signalPipe[1], F_GETFL) | O_NONBLOCK);
        struct sigaction action {};
        action.sa_handler = OnTermination;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        InstallTerminationAction(action);
    });
    return g_signalPipe[0];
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
