// libasound is loaded when playback first needs it: on a system that has it
// (the build's own), every entry the sink and the mixer call binds.

#include <gtest/gtest.h>

#include "audio/player/alsa_library.h"

namespace {

TEST(AlsaLibrary, LoadsOnceWithEveryEntryBound) {
    const audio::AlsaLibrary* alsa = audio::Alsa();
    ASSERT_NE(alsa, nullptr);
    EXPECT_EQ(audio::Alsa(), alsa);
    EXPECT_NE(alsa->pcm_open, nullptr);
    EXPECT_NE(alsa->pcm_hw_params_set_period_size_near, nullptr);
    EXPECT_NE(alsa->mixer_selem_set_playback_volume_all, nullptr);
    // A device that does not exist fails to open, quietly.
    snd_pcm_t* pcm = nullptr;
    EXPECT_LT(alsa->pcm_open(&pcm, "qv_no_such_device", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
}

}  // namespace
