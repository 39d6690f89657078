#pragma once
// What saving tracks needs of the extraction side, which lives beside the audio
// code and may not be reached from it directly: the question before an existing
// file is replaced (the extraction's for a track's file, the save's for files
// written together), and the one error report of a failed file. The window
// program installs the real ones at start-up; until then the stand-in asks the
// plain overwrite question and reports through the plain error box.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/messages.h"
#include "foundation/services.h"

namespace audio {

class IAudioSaveServices {
public:
    virtual ~IAudioSaveServices() = default;
    // 0 the file may be written, -1 skip it (the standing overwrite answer
    // tells a cancel of the whole operation).
    virtual int ConfirmOverwrite(std::u16string_view path) = 0;
    // The files one save writes together (a music file and its sheet): each
    // that exists is asked about before anything is read; false at the
    // first "No".
    virtual bool AgreeToReplace(std::span<const std::u16string> files) = 0;
    // Shows the failure of path from OperationStatus and the last error text,
    // once; nothing for no status or a cancel.
    virtual void ReportExtractError(std::u16string_view path) = 0;
};

namespace detail {
class AudioSaveStandIn final : public IAudioSaveServices {
public:
    int ConfirmOverwrite(std::u16string_view path) override { return foundation::AskOverwriteFile(path); }
    bool AgreeToReplace(std::span<const std::u16string> files) override {
        return std::all_of(files.begin(), files.end(),
                           [](const std::u16string& file) { return foundation::AskOverwriteFile(file) == 0; });
    }
    void ReportExtractError(std::u16string_view path) override {
        const int32_t status = foundation::OperationStatus.load();
        if (status != foundation::kStatusNone && status != foundation::kStatusCancelled) foundation::ShowLastError(path);
    }
};
}  // namespace detail

inline foundation::ServiceSlot<IAudioSaveServices, detail::AudioSaveStandIn>& AudioSaveServicesSlot() {
    static foundation::ServiceSlot<IAudioSaveServices, detail::AudioSaveStandIn> slot;
    return slot;
}
inline IAudioSaveServices& AudioSaveServices() { return AudioSaveServicesSlot().Get(); }
// Not owned; null restores the stand-in.
inline IAudioSaveServices* SetAudioSaveServices(IAudioSaveServices* services) {
    return AudioSaveServicesSlot().Install(services);
}

}  // namespace audio
