/*
 * Makes DirectSound the sound card behind createSystemAudioDevice on Windows.
 */
#include "platform/audio_device.h"
#include "platform/win32/direct_sound_device.h"

AudioDevice* createCardAudioDevice() { return createDirectSoundDevice(); }
