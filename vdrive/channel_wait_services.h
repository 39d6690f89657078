#pragma once
// How a request waits for the helper. A request can wait behind other
// clients and the helper's own work (opening a large image) for seconds; the
// window must not stop answering meanwhile, so it installs a face that runs
// the wait off its event loop and shows that it waits. The stand-in waits
// right here, as the console and the helper do.

#include <functional>

#include "foundation/services.h"

namespace vdrive {

class IChannelWaitServices {
public:
    virtual ~IChannelWaitServices() = default;
    // Runs send, which talks to the helper and may block, and returns once it
    // has returned. send touches no widget; a message it shows goes through
    // the message face, which knows its thread.
    virtual void RunChannelWait(const std::function<void()>& send) = 0;
};

namespace detail {
class ChannelWaitStandIn final : public IChannelWaitServices {
public:
    void RunChannelWait(const std::function<void()>& send) override { send(); }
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
