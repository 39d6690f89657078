#pragma once
// libasound, loaded the first time a sink or the mixer needs it rather than
// with the program: every start of the program, console commands among them,
// would otherwise map and bind it for a playback it mostly never does.

#include <alsa/asoundlib.h>

namespace audio {

// The entries the ALSA sink and the mixer call, named as in alsa-lib without
// its "snd_" prefix.
struct AlsaLibrary {
    decltype(&snd_lib_error_set_handler) lib_error_set_handler = nullptr;
    decltype(&snd_mixer_attach) mixer_attach = nullptr;
    decltype(&snd_mixer_close) mixer_close = nullptr;
    decltype(&snd_mixer_find_selem) mixer_find_selem = nullptr;
    decltype(&snd_mixer_load) mixer_load = nullptr;
    decltype(&snd_mixer_open) mixer_open = nullptr;
    decltype(&snd_mixer_selem_get_playback_volume) mixer_selem_get_playback_volume = nullptr;
    decltype(&snd_mixer_selem_get_playback_volume_range) mixer_selem_get_playback_volume_range = nullptr;
    decltype(&snd_mixer_selem_has_playback_volume) mixer_selem_has_playback_volume = nullptr;
    decltype(&snd_mixer_selem_id_set_index) mixer_selem_id_set_index = nullptr;
    decltype(&snd_mixer_selem_id_set_name) mixer_selem_id_set_name = nullptr;
    decltype(&snd_mixer_selem_id_sizeof) mixer_selem_id_sizeof = nullptr;
    decltype(&snd_mixer_selem_register) mixer_selem_register = nullptr;
    decltype(&snd_mixer_selem_set_playback_volume_all) mixer_selem_set_playback_volume_all = nullptr;
    decltype(&snd_pcm_avail_update) pcm_avail_update = nullptr;
    decltype(&snd_pcm_close) pcm_close = nullptr;
    decltype(&snd_pcm_drain) pcm_drain = nullptr;
    decltype(&snd_pcm_drop) pcm_drop = nullptr;
    decltype(&snd_pcm_hw_params) pcm_hw_params = nullptr;
    decltype(&snd_pcm_hw_params_any) pcm_hw_params_any = nullptr;
    decltype(&snd_pcm_hw_params_get_buffer_size) pcm_hw_params_get_buffer_size = nullptr;
    decltype(&snd_pcm_hw_params_set_access) pcm_hw_params_set_access = nullptr;
    decltype(&snd_pcm_hw_params_set_channels) pcm_hw_params_set_channels = nullptr;
    decltype(&snd_pcm_hw_params_set_format) pcm_hw_params_set_format = nullptr;
    decltype(&snd_pcm_hw_params_set_period_size_near) pcm_hw_params_set_period_size_near = nullptr;
    decltype(&snd_pcm_hw_params_set_periods_near) pcm_hw_params_set_periods_near = nullptr;
    decltype(&snd_pcm_hw_params_set_rate) pcm_hw_params_set_rate = nullptr;
    decltype(&snd_pcm_hw_params_sizeof) pcm_hw_params_sizeof = nullptr;
    decltype(&snd_pcm_open) pcm_open = nullptr;
    decltype(&snd_pcm_poll_descriptors) pcm_poll_descriptors = nullptr;
    decltype(&snd_pcm_poll_descriptors_count) pcm_poll_descriptors_count = nullptr;
    decltype(&snd_pcm_prepare) pcm_prepare = nullptr;
    decltype(&snd_pcm_recover) pcm_recover = nullptr;
    decltype(&snd_pcm_start) pcm_start = nullptr;
    decltype(&snd_pcm_state) pcm_state = nullptr;
    decltype(&snd_pcm_sw_params) pcm_sw_params = nullptr;
    decltype(&snd_pcm_sw_params_current) pcm_sw_params_current = nullptr;
    decltype(&snd_pcm_sw_params_set_avail_min) pcm_sw_params_set_avail_min = nullptr;
    decltype(&snd_pcm_sw_params_set_start_threshold) pcm_sw_params_set_start_threshold = nullptr;
    decltype(&snd_pcm_sw_params_sizeof) pcm_sw_params_sizeof = nullptr;
    decltype(&snd_pcm_wait) pcm_wait = nullptr;
    decltype(&snd_pcm_writei) pcm_writei = nullptr;
};

// The bound entries; null when libasound cannot be loaded or lacks one of
// them. Loaded once, with alsa-lib's own complaints to stderr silenced (a
// machine without a sound card would otherwise see a line per failed open).
const AlsaLibrary* Alsa();

}  // namespace audio
