#include "platform/staged_names.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <thread>

#include "platform/termination_signals.h"

namespace platform {
namespace {

struct Noted {
    int folderFd;
    std::string name;
    std::string restoreTo;   // an earlier file set aside: its own name; else "" (removed)
};

// Both live until the process has ended (never destroyed at exit): the
// cleanup may run while the main thread is already leaving.
std::recursive_mutex& NamesLock() {
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// Guarded by NamesLock.
std::map<uint64_t, Noted>& NotedNames() {
    static auto* names = new std::map<uint64_t, Noted>;
    return *names;
}
uint64_t g_nextId = 1;

int g_signalPipe[2] = {-1, -1};

// Only what a handler may do: the signal's number goes to the cleanup thread.
void OnTermination(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

[[noreturn]] void CleanUpAndEnd() {
    unsigned char byte = 0;
    while (::read(g_signalPipe[0], &byte, 1) != 1) {
    }
    const int sig = byte;
    // Never given back: no temporary is made, renamed or removed from now on.
    NamesLock().lock();
    // Every earlier file back first: a set's record, removed with the staged
    // names, must outlive them should the process be killed half-way.
    for (const auto& [id, noted] : NotedNames())
        if (!noted.restoreTo.empty())
            ::renameat(noted.folderFd, noted.name.c_str(), noted.folderFd, noted.restoreTo.c_str());
    for (const auto& [id, noted] : NotedNames())
        if (noted.restoreTo.empty()) ::unlinkat(noted.folderFd, noted.name.c_str(), 0);
    EndBySignal(sig);
}

}  // namespace

std::unique_lock<std::recursive_mutex> LockStagedNames() { return std::unique_lock<std::recursive_mutex>(NamesLock()); }

uint64_t NoteStagedName(int folderFd, std::string_view name) {
    const uint64_t id = g_nextId++;
    NotedNames().emplace(id, Noted{folderFd, std::string(name), {}});
    return id;
}

uint64_t NoteSetAsideName(int folderFd, std::string_view aside, std::string_view name) {
    const uint64_t id = g_nextId++;
    NotedNames().emplace(id, Noted{folderFd, std::string(aside), std::string(name)});
    return id;
}

void ForgetStagedName(uint64_t id) {
    if (id != 0) NotedNames().erase(id);
}

void RemoveStagedFilesOnTermination() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
        // The thread takes no termination signal itself: it is the one that
        // must run when one comes.
        sigset_t blocked, previous;
        sigemptyset(&blocked);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, sig);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        std::thread(CleanUpAndEnd).detach();
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        struct sigaction action {};
        action.sa_handler = OnTermination;
        sigemptyset(&action.sa_mask);
        // The work goes on until the cleanup ends it: a question waiting for
        // input or a write under way is not cut short with an error of its own.
        action.sa_flags = SA_RESTART;
        InstallTerminationAction(action);
    });
}

}  // namespace platform
