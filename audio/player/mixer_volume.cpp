// Percent arithmetic over a volume control, and the ALSA simple-mixer control.

#include "audio/player/mixer_volume.h"


#include <alloca.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/player/alsa_library.h"
#include "audio/player/audio_sink.h"

namespace audio {
namespace {

// Closes the mixer through the loaded library. It is only built after OpenMixer has seen Alsa()
// return non-null.
struct MixerCloser {
    void operator()(snd_mixer_t* mixer) const { Alsa()->mixer_close(mixer); }
};

// Owns the mixer, because element_ belongs to it and is valid only while the mixer stays open.
class AlsaMixerControl final : public MixerControl {
public:
    AlsaMixerControl(std::unique_ptr<snd_mixer_t, MixerCloser> mixer, snd_mixer_elem_t* element)
        : mixer_(std::move(mixer)), element_(element) {}
    bool Range(long& minimum, long& maximum) override {
        return Alsa()->mixer_selem_get_playback_volume_range(element_, &minimum, &maximum) == 0;
    }
    bool Get(long& value) override {
        // The front-left channel is read as the control's value, while Set writes the same value
        // to every channel.
        return Alsa()->mixer_selem_get_playback_volume(element_, SND_MIXER_SCHN_FRONT_LEFT, &value) == 0;
    }
    bool Set(long value) override { return Alsa()->mixer_selem_set_playback_volume_all(element_, value) == 0; }

private:
    std::unique_ptr<snd_mixer_t, MixerCloser> mixer_;
    snd_mixer_elem_t* element_;
};

// Builds a simple-element id on the stack, sized by the library, with index 0 and the given name.
// An element without playback volume is treated as absent.
snd_mixer_elem_t* FindVolumeElement(snd_mixer_t* mixer, const char* name) {
    snd_mixer_selem_id_t* id = nullptr;
    id = static_cast<snd_mixer_selem_id_t*>(alloca(Alsa()->mixer_selem_id_sizeof()));
    std::memset(id, 0, Alsa()->mixer_selem_id_sizeof());
    Alsa()->mixer_selem_id_set_index(id, 0);
    Alsa()->mixer_selem_id_set_name(id, name);
    snd_mixer_elem_t* element = Alsa()->mixer_find_selem(mixer, id);
    return element != nullptr && Alsa()->mixer_selem_has_playback_volume(element) ? element : nullptr;
}

// Position within the range, rounded and clamped. For example, range 0..87 and value 44 give 44 ×
// 100 / 87 = 50.57, so 51. An empty or inverted range gives 0.
int PercentOf(long value, long minimum, long maximum) {
    if (maximum <= minimum) return 0;
    const double percent = double(value - minimum) * 100.0 / double(maximum - minimum);
    return std::clamp(int(std::lround(percent)), 0, 100);
}

long ValueOf(int percent, long minimum, long maximum) {
    // Truncates before adding the minimum: 51% of 0..87 is 44.37, so 44, which maps back to 51%.
    return long(double(maximum - minimum) * std::clamp(percent, 0, 100) * 0.01) + minimum;
}

}  // namespace

// Only when the environment picks the ALSA sink, attached to that same device name. "Master" is
// preferred and "PCM" is the fallback. Every failure returns null, and the unique_ptr closes the
// half-set-up mixer.
std::unique_ptr<MixerControl> OpenMixer() {
    const SinkChoice choice = SinkChoiceFromEnvironment();
    if (choice.kind != SinkKind::Alsa) return nullptr;
    if (!Alsa()) return nullptr;
    snd_mixer_t* raw = nullptr;
    if (Alsa()->mixer_open(&raw, 0) < 0) return nullptr;
    std::unique_ptr<snd_mixer_t, MixerCloser> mixer(raw);
    if (Alsa()->mixer_attach(raw, choice.name.c_str()) < 0 || Alsa()->mixer_selem_register(raw, nullptr, nullptr) < 0 ||
        Alsa()->mixer_load(raw) < 0)
        return nullptr;
    snd_mixer_elem_t* element = FindVolumeElement(raw, "Master");
    if (element == nullptr) element = FindVolumeElement(raw, "PCM");
    if (element == nullptr) return nullptr;
    return std::make_unique<AlsaMixerControl>(std::move(mixer), element);
}

int GetMixerVolumePercent(MixerControl& control) {
    long minimum = 0, maximum = 0, value = 0;
    // -1 when either the range or the value cannot be read.
    if (!control.Range(minimum, maximum) || !control.Get(value)) return -1;
    return PercentOf(value, minimum, maximum);
}

void SetMixerVolumePercent(MixerControl& control, int percent) {
    long minimum = 0, maximum = 0;
    // Does nothing when the range cannot be read; an equal range simply sets the minimum.
    if (!control.Range(minimum, maximum) || maximum < minimum) return;
    control.Set(ValueOf(percent, minimum, maximum));
}

int StepMixerVolumePercent(MixerControl& control, int delta) {
    long minimum = 0, maximum = 0, value = 0;
    if (!control.Range(minimum, maximum) || !control.Get(value)) return -1;
    if (maximum <= minimum) return 0;
    // On a coarse control a one-percent step can round back to the same raw value, so the lines
    // below force at least one raw unit in the step's direction. With range 0..31 and value 16,
    // the value reads as 52%, and +1 gives 53%, which is 16.43, so 16 again. The target then
    // becomes 17, which reads back as 55%.
    long target = ValueOf(PercentOf(value, minimum, maximum) + delta, minimum, maximum);
    if (delta > 0 && target <= value) target = std::min(value + 1, maximum);
    if (delta < 0 && target >= value) target = std::max(value - 1, minimum);
    // No write when nothing changes; a failed write gives -1. The percent returned is that of the
    // target.
    if (target != value && !control.Set(target)) return -1;
    return PercentOf(target, minimum, maximum);
}

// These forms open a fresh mixer for each call, and it closes again on return.
int GetMixerVolumePercent() {
    auto control = OpenMixer();
    return control ? GetMixerVolumePercent(*control) : -1;
}

void SetMixerVolumePercent(int percent) {
    if (auto control = OpenMixer()) SetMixerVolumePercent(*control, percent);
}

int StepMixerVolumePercent(int delta) {
    auto control = OpenMixer();
    return control ? StepMixerVolumePercent(*control, delta) : -1;
}

}  // namespace audio
