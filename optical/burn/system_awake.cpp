// The logind inhibitor behind KeepSystemAwake. The lock is the file
// descriptor logind hands back: held open, the system stays awake; closed, the
// lock is gone. A failed request is not retried per chunk, only per job.
// libsystemd, and the five libraries it brings, are loaded at the first
// request rather than with the program: every console command would otherwise
// map and bind them at its start for a burn it does not do.

#include "optical/burn/system_awake.h"

#include <mutex>
#include <fcntl.h>
#include <unistd.h>

#if defined(QV_HAVE_SD_BUS)
#include <systemd/sd-bus.h>

#include "platform/runtime_library.h"
#endif

namespace optical {

namespace {

#if defined(QV_HAVE_SD_BUS)
// The sd-bus calls the request makes, bound when the library loads.
struct SdBus {
    platform::RuntimeLibrary library;
    decltype(&sd_bus_open_system) openSystem = nullptr;
    decltype(&sd_bus_call_method) callMethod = nullptr;
    decltype(&sd_bus_message_read) messageRead = nullptr;
    decltype(&sd_bus_error_free) errorFree = nullptr;
    decltype(&sd_bus_message_unref) messageUnref = nullptr;
    decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;

    bool Load() {
        if (library.IsOpen()) return true;
        if (library.Load({"libsystemd.so.0"}) && library.Bind(openSystem, "sd_bus_open_system") &&
            library.Bind(callMethod, "sd_bus_call_method") && library.Bind(messageRead, "sd_bus_message_read") &&
            library.Bind(errorFree, "sd_bus_error_free") && library.Bind(messageUnref, "sd_bus_message_unref") &&
            library.Bind(flushCloseUnref, "sd_bus_flush_close_unref")) {
            return true;
        }
        library.Close();
        return false;
    }
};
#endif

struct AwakeState {
    std::mutex mutex;
    int fd = -1;
    bool tried = false;
#if defined(QV_HAVE_SD_BUS)
    SdBus bus;   // loaded at the first request, kept to the end
#endif
};

AwakeState& State() {
    static AwakeState state;
    return state;
}

// Called with the state's mutex held.
int TakeInhibitor([[maybe_unused]] AwakeState& s) {
#if defined(QV_HAVE_SD_BUS)
    SdBus& sd = s.bus;
    if (!sd.Load()) return -1;
    sd_bus* bus = nullptr;
    if (sd.openSystem(&bus) < 0) return -1;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int fd = -1;
    if (sd.callMethod(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                      "Inhibit", &error, &reply, "ssss", "sleep:idle", "Quendravine", "Writing a disc", "block") >= 0) {
        int received = -1;
        if (sd.messageRead(reply, "h", &received) >= 0 && received >= 0) fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
    }
    sd.errorFree(&error);
    sd.messageUnref(reply);
    sd.flushCloseUnref(bus);
    return fd;
#else
    return -1;
#endif
}

}  // namespace

void KeepSystemAwake(bool on) {
    AwakeState& s = State();
    std::lock_guard lock(s.mutex);
    if (on) {
        if (s.fd >= 0 || s.tried) return;
        s.tried = true;
        s.fd = TakeInhibitor(s);
        return;
    }
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
    s.tried = false;
}

bool SystemKeptAwake() {
    AwakeState& s = State();
    std::lock_guard lock(s.mutex);
    return s.fd >= 0;
}

}  // namespace optical
