#pragma once
#include "platform/audio_device.h"

// The sound card through ALSA, loaded at run time: the PCM named by HARBOR_AUDIO_DEVICE, or
// "default", opened for 44100 Hz 16-bit stereo. Null when the library is missing or no PCM opens.
AudioDevice* createAlsaAudioDevice();
