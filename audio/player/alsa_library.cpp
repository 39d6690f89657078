/*
 * Loads the ALSA library at run time, the first time it is asked for, and hands callers a table of
 * its functions bound by name. The load and binding run once per process under std::call_once, so
 * concurrent first calls wait on a single attempt, and its outcome holds for every later call. A
 * caller gets null when the library or any one listed function is missing. It can then check once
 * and call through the table with no further checks.
 */
#include "audio/player/alsa_library.h"

#include <mutex>

#include "platform/runtime_library.h"

namespace audio {
namespace {

// Matches ALSA's error-handler signature and drops every message, so the library's own diagnostics
// do not go to standard error.
void QuietAlsaHandler(const char*, int, const char*, int, const char*, ...) {}

// The && chain stops at the first missing symbol and leaves the later fields unbound, so the table
// may be used only when this returns true.
bool BindAll(platform::RuntimeLibrary& library, AlsaLibrary& alsa) {
    return library.Bind(alsa.lib_error_set_handler, "snd_lib_error_set_handler") &&
           library.Bind(alsa.mixer_attach, "snd_mixer_attach") &&
           library.Bind(alsa.mixer_close, "snd_mixer_close") &&
           library.Bind(alsa.mixer_find_selem, "snd_mixer_find_selem") &&
           library.Bind(alsa.mixer_load, "snd_mixer_load") &&
           library.Bind(alsa.mixer_open, "snd_mixer_open") &&
           library.Bind(alsa.mixer_selem_get_playback_volume, "snd_mixer_selem_get_playback_volume") &&
           library.Bind(alsa.mixer_selem_get_playback_volume_range, "snd_mixer_selem_get_playback_volume_range") &&
           library.Bind(alsa.mixer_selem_has_playback_volume, "snd_mixer_selem_has_playback_volume") &&
           library.Bind(alsa.mixer_selem_id_set_index, "snd_mixer_selem_id_set_index") &&
           library.Bind(alsa.mixer_selem_id_set_name, "snd_mixer_selem_id_set_name") &&
           library.Bind(alsa.mixer_selem_id_sizeof, "snd_mixer_selem_id_sizeof") &&
           library.Bind(alsa.mixer_selem_register, "snd_mixer_selem_register") &&
           library.Bind(alsa.mixer_selem_set_playback_volume_all, "snd_mixer_selem_set_playback_volume_all") &&
           library.Bind(alsa.pcm_avail_update, "snd_pcm_avail_update") &&
           library.Bind(alsa.pcm_close, "snd_pcm_close") &&
           library.Bind(alsa.pcm_drain, "snd_pcm_drain") &&
           library.Bind(alsa.pcm_drop, "snd_pcm_drop") &&
           library.Bind(alsa.pcm_hw_params, "snd_pcm_hw_params") &&
           library.Bind(alsa.pcm_hw_params_any, "snd_pcm_hw_params_any") &&
           library.Bind(alsa.pcm_hw_params_get_buffer_size, "snd_pcm_hw_params_get_buffer_size") &&
           library.Bind(alsa.pcm_hw_params_set_access, "snd_pcm_hw_params_set_access") &&
           library.Bind(alsa.pcm_hw_params_set_channels, "snd_pcm_hw_params_set_channels") &&
           library.Bind(alsa.pcm_hw_params_set_format, "snd_pcm_hw_params_set_format") &&
           library.Bind(alsa.pcm_hw_params_set_period_size_near, "snd_pcm_hw_params_set_period_size_near") &&
           library.Bind(alsa.pcm_hw_params_set_periods_near, "snd_pcm_hw_params_set_periods_near") &&
           library.Bind(alsa.pcm_hw_params_set_rate, "snd_pcm_hw_params_set_rate") &&
           library.Bind(alsa.pcm_hw_params_sizeof, "snd_pcm_hw_params_sizeof") &&
           library.Bind(alsa.pcm_open, "snd_pcm_open") &&
           library.Bind(alsa.pcm_poll_descriptors, "snd_pcm_poll_descriptors") &&
           library.Bind(alsa.pcm_poll_descriptors_count, "snd_pcm_poll_descriptors_count") &&
           library.Bind(alsa.pcm_prepare, "snd_pcm_prepare") &&
           library.Bind(alsa.pcm_recover, "snd_pcm_recover") &&
           library.Bind(alsa.pcm_start, "snd_pcm_start") &&
           library.Bind(alsa.pcm_state, "snd_pcm_state") &&
           library.Bind(alsa.pcm_sw_params, "snd_pcm_sw_params") &&
           library.Bind(alsa.pcm_sw_params_current, "snd_pcm_sw_params_current") &&
           library.Bind(alsa.pcm_sw_params_set_avail_min, "snd_pcm_sw_params_set_avail_min") &&
           library.Bind(alsa.pcm_sw_params_set_start_threshold, "snd_pcm_sw_params_set_start_threshold") &&
           library.Bind(alsa.pcm_sw_params_sizeof, "snd_pcm_sw_params_sizeof") &&
           library.Bind(alsa.pcm_wait, "snd_pcm_wait") &&
           library.Bind(alsa.pcm_writei, "snd_pcm_writei");
}

}  // namespace

// The pointer is to the static table and stays valid for the rest of the program.
const AlsaLibrary* Alsa() {
    static platform::RuntimeLibrary library;   // kept to the end: the device threads run its code
    static AlsaLibrary alsa;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        loaded = library.Load({"libasound.so.2"}) && BindAll(library, alsa);
        // The quiet handler is installed process-wide before the table is ever handed out. On
        // failure the library is closed, and each later call gets null without a retry.
        if (loaded) alsa.lib_error_set_handler(&QuietAlsaHandler);
        else library.Close();
    });
    return loaded ? &alsa : nullptr;
}

}  // namespace audio
