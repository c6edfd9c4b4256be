#pragma once
#include "platform/audio_device.h"

// The default sound device through DirectSound, whose library is loaded at run time, so that the
// program still starts where it is missing. Null when it is missing or no device can be created.
AudioDevice* createDirectSoundDevice();
