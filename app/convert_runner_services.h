#pragma once
// How a sector copy of the image tools runs: at once on the calling thread
// (the stand-in: console, tests), or under the progress dialog titled for
// the tool, which the window program installs. The runner hands the work its
// own progress record and returns the work's result.

#include <functional>
#include <string_view>

#include "foundation/progress_callbacks.h"
#include "foundation/services.h"

namespace image {
struct ImageContext;
}

namespace app {

// The tool a conversion runs for: its progress title and wording.
enum class ConvertMode { Compress = 1, Decompress = 2, Convert = 3 };

// 1 done, 0 cancelled, -1 failed.
using ConvertWork = std::function<int(foundation::ProgressCallbacks* progress)>;

class IConvertRunnerServices {
public:
    virtual ~IConvertRunnerServices() = default;
    // The work's result; -1 when it could not be started.
    virtual int RunConversion(ConvertMode mode, std::u16string_view destination, const image::ImageContext& source,
                              const ConvertWork& work) = 0;
};

namespace detail {
class ConvertRunnerStandIn final : public IConvertRunnerServices {
public:
    int RunConversion(ConvertMode, std::u16string_view, const image::ImageContext&, const ConvertWork& work) override {
        return work ? work(nullptr) : -1;
    }
};
}  // namespace detail

inline foundation::ServiceSlot<IConvertRunnerServices, detail::ConvertRunnerStandIn>& ConvertRunnerServicesSlot() {
    static foundation::ServiceSlot<IConvertRunnerServices, detail::ConvertRunnerStandIn> slot;
    return slot;
}
inline IConvertRunnerServices& ConvertRunnerServices() { return ConvertRunnerServicesSlot().Get(); }
// Not owned; null restores the stand-in. Returns the services installed before.
inline IConvertRunnerServices* SetConvertRunnerServices(IConvertRunnerServices* services) {
    return ConvertRunnerServicesSlot().Install(services);
}

}  // namespace app
