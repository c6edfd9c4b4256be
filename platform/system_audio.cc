#include <cstdlib>
#include <cstring>

#include "platform/audio_device.h"

namespace {
bool silent;
}

AudioDevice* createSystemAudioDevice() {
  // HARBOR_AUDIO=null asks for the silent clock device even where a card would open.
  const char* mode = std::getenv("HARBOR_AUDIO");
  const bool wantsSilence = mode != nullptr && std::strcmp(mode, "null") == 0;
  if (!wantsSilence) {
    if (AudioDevice* card = createCardAudioDevice()) {
      silent = false;
      return card;
    }
  }
  silent = true;
  return createClockAudioDevice();
}

bool systemAudioIsSilent() { return silent; }
