#pragma once
// How a request waits for the helper. A request can wait behind other
// clients and the helper's own work (opening a large image) for seconds; the
// window must not stop answering meanwhile, so it installs a face that runs
// the wait off its event loop and shows that it waits. The stand-in waits
// right here, as the console and the helper do.

#include <atomic>
#include <functional>

#include "foundation/services.h"

namespace vdrive {

class IChannelWaitServices {
public:
    virtual ~IChannelWaitServices() = default;
    // Runs send, which talks to the helper and may block, and returns once it
    // has returned. send touches no widget; a message it shows goes through
    // the message face, which knows its thread. Setting abandon (the user
    // cancelled, the program ends) makes send give the request up within a
    // moment.
    using Send = std::function<void(const std::atomic<bool>& abandon)>;
    virtual void RunChannelWait(const Send& send) = 0;
};

namespace detail {
class ChannelWaitStandIn final : public IChannelWaitServices {
public:
    void RunChannelWait(const Send& send) override {
        const std::atomic<bool> never{false};
        send(never);
    }
};
}  // namespace detail

inline foundation::ServiceSlot<IChannelWaitServices, detail::ChannelWaitStandIn>& ChannelWaitServicesSlot() {
    static foundation::ServiceSlot<IChannelWaitServices, detail::ChannelWaitStandIn> slot;
    return slot;
}
inline IChannelWaitServices& ChannelWaitServices() { return ChannelWaitServicesSlot().Get(); }
// Not owned; null restores the stand-in. Returns the services installed before.
inline IChannelWaitServices* SetChannelWaitServices(IChannelWaitServices* services) {
    return ChannelWaitServicesSlot().Install(services);
}

}  // namespace vdrive
