/*
 * Lowers one thread to the idle I/O class and to nice 19. Each previous value is recorded only
 * when its change succeeded, so RestoreThreadPriority undoes exactly what was changed.
 */
#include "window/models/worker_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace window::dialogs {

namespace {

constexpr int kIoprioWhoProcess = 1;   // a single thread, by its id
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;

// Example: with a limit of 0 the ceiling is 20, so an unprivileged thread is left alone. A limit
// of 20 allows a return to any nice of 0 or above.
bool MayRaiseNiceBackTo(int nice) {
    if (geteuid() == 0) return true;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
    // The ceiling is 20 - rlim_cur.
    return limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<long>(limit.rlim_cur) <= nice;
}

}  // namespace

SavedThreadPriority LowerThreadPriority(int tid) {
    SavedThreadPriority saved;
    saved.tid = tid;
    if (tid <= 0) return saved;
    // The old value is read first, so a lowered priority always has one to restore.
    const long io = syscall(SYS_ioprio_get, kIoprioWhoProcess, tid);
    if (io >= 0 &&
        syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, kIoprioClassIdle << kIoprioClassShift) == 0) {
        saved.ioLowered = true;
        saved.ioPriority = static_cast<int>(io);
    }
    // getpriority may return -1 as a real value, so only errno marks a failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    // Nothing is done for a thread that is already at 19.
    if (errno == 0 && nice < 19 && MayRaiseNiceBackTo(nice) &&
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) == 0) {
        saved.niceLowered = true;
        saved.nice = nice;
    }
    return saved;
}

void RestoreThreadPriority(const SavedThreadPriority& saved) {
    // Failures here are ignored, since there is nothing further to undo.
    if (saved.ioLowered) syscall(SYS_ioprio_set, kIoprioWhoProcess, saved.tid, saved.ioPriority);
    if (saved.niceLowered) setpriority(PRIO_PROCESS, static_cast<id_t>(saved.tid), saved.nice);
}

}  // namespace window::dialogs
