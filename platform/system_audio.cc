/*
 * Picks the output device from HARBOR_AUDIO: the sound card, or the clock device when none is
 * asked for or the card does not open. The reasons for silence, for a bad setting and for a stop
 * during play stay in static buffers, and callers get pointers into them.
 */
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "platform/audio_device.h"
#include "platform/text_format.h"

namespace {

bool silent;
char cardFailure[192];
char settingError[192];
char cardStopReason[192];
std::atomic<bool> cardStopped;

enum class AudioSetting { card, none, unknown };

// Unset, empty and "default" all mean the card. The comparison is exact, so "NULL" is unknown.
AudioSetting readSetting(const char*& value) {
  value = std::getenv("HARBOR_AUDIO");
  if (value == nullptr || value[0] == '\0' || std::strcmp(value, "default") == 0) return AudioSetting::card;
  if (std::strcmp(value, "null") == 0) return AudioSetting::none;
  return AudioSetting::unknown;
}

void formatInto(char* out, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  formatText(out, size, format, arguments);
  va_end(arguments);
}

}  // namespace

void setCardAudioFailure(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  formatText(cardFailure, sizeof cardFailure, format, arguments);
  va_end(arguments);
}

void setCardStoppedDuringPlay(const char* format, ...) {
  // The first reason stays until a device is next created, since readers hold the buffer itself,
  // not a copy.
  if (cardStopped.load()) return;
  va_list arguments;
  va_start(arguments, format);
  formatText(cardStopReason, sizeof cardStopReason, format, arguments);
  va_end(arguments);
  cardStopped.store(true);  // after the reason, which the reader takes only once this is set
}

const char* cardStoppedDuringPlay() { return cardStopped.load() ? cardStopReason : nullptr; }

const char* systemAudioSettingError() {
  const char* value = nullptr;
  if (readSetting(value) != AudioSetting::unknown) return nullptr;
  // With the value cut to 40 characters, the text takes at most 144 of the 192 bytes.
  formatInto(settingError, sizeof settingError,
             "HARBOR_AUDIO=%.40s is not a setting; it takes null (no sound card) or default (the sound card, "
             "as when unset)",
             value);
  return settingError;
}

AudioDevice* createSystemAudioDevice() {
  // HARBOR_AUDIO=null asks for the silent clock device even where a card would open; a value the
  // programs reject before they get here counts as unset.
  const char* value = nullptr;
  cardStopped.store(false);
  if (readSetting(value) == AudioSetting::none) {
    setCardAudioFailure("HARBOR_AUDIO=null asks for none");
  } else {
    // A general reason goes in first; the card's code can replace it with a more exact one.
    setCardAudioFailure("the sound card could not be opened");
    if (AudioDevice* card = createCardAudioDevice()) {
      silent = false;
      cardFailure[0] = '\0';
      return card;
    }
  }
  silent = true;
  return createClockAudioDevice();
}

bool systemAudioIsSilent() { return silent; }

const char* systemAudioSilenceReason() { return silent ? cardFailure : ""; }
