/*
 * Makes the ALSA device the card, passing on its null.
 */
#include "platform/audio_device.h"
#include "platform/linux/alsa_audio_device.h"

AudioDevice* createCardAudioDevice() { return createAlsaAudioDevice(); }
