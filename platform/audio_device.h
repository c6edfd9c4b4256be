#pragma once
#include <cstdint>

// The sound device as the output stream sees it: a device object that hands out a primary buffer
// (the card's own mix format) and a looping ring of 16-bit PCM with a readable play cursor. The
// operations and their results follow a retained-mode sound API: the ring's memory may be lost
// (taken by the system, an underrun, a suspend) and must then be restored before it plays again.

enum class DeviceResult : uint32_t {
  ok,
  failed,      // the operation did nothing
  bufferLost,  // the ring's memory or its stream was lost; restore, then try again
};

// PCM output format: integer samples, interleaved channels, little-endian.
struct AudioFormat {
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t bytesPerSecond;
  uint16_t blockAlign;  // bytes per frame
  uint16_t bitsPerSample;
};

// The writable part of a ring range: first region up to the ring's end, second from offset 0 when the
// range wraps past it. Unused regions are null with 0 bytes.
struct RingRegions {
  void* first;
  uint32_t firstBytes;
  void* second;
  uint32_t secondBytes;
};

// The primary buffer only takes a format; the ring plays.
struct AudioBuffer {
  virtual DeviceResult setFormat(const AudioFormat& format) = 0;
  // Locks bytes at offset; entireBuffer locks the whole ring from offset 0 and ignores both.
  virtual DeviceResult lock(uint32_t offset, uint32_t bytes, bool entireBuffer, RingRegions& regions) = 0;
  virtual DeviceResult unlock(const RingRegions& regions) = 0;
  virtual DeviceResult playLooping() = 0;  // from offset 0, endlessly
  // Byte offset in the ring of the sample being heard now.
  virtual DeviceResult playCursor(uint32_t& cursor) = 0;
  virtual DeviceResult restore() = 0;
  virtual void release() = 0;

 protected:
  ~AudioBuffer() = default;
};

struct AudioDevice {
  // Binds the device to a window with priority access, so the primary format may be set; window
  // may be null where the platform has none.
  virtual DeviceResult setCooperativeLevel(void* window) = 0;
  virtual AudioBuffer* createPrimaryBuffer() = 0;  // null on failure
  virtual AudioBuffer* createRing(uint32_t bytes, const AudioFormat& format) = 0;  // null on failure
  virtual void release() = 0;

 protected:
  ~AudioDevice() = default;
};

// Creates a device; null when none can be had.
using AudioDeviceCreator = AudioDevice* (*)();

// The system's output: the sound card where one opens, otherwise the silent clock device.
AudioDevice* createSystemAudioDevice();
// The platform's sound card (ALSA on Linux, DirectSound on Windows); null when none opens, after
// saying why through setCardAudioFailure.
AudioDevice* createCardAudioDevice();
// Why the card is not in use, printf-style, as a phrase for the notice of silent play
// ("no sound card found"); keeps the first 191 bytes.
void setCardAudioFailure(const char* format, ...);
// A device without sound whose play cursor follows the monotonic clock in real time.
AudioDevice* createClockAudioDevice();
// True when the last device created by createSystemAudioDevice is the silent clock device.
bool systemAudioIsSilent();
// Why that device is the silent one ("HARBOR_AUDIO=null asks for none", "libasound.so.2 is not
// installed (Debian package libasound2)", ...); empty while a card plays.
const char* systemAudioSilenceReason();
// A card that stops for good while it plays (unplugged, a driver fault) says why, printf-style, and
// its ring goes on by the monotonic clock, in silence, so that the song goes on. Safe from any thread.
void setCardStoppedDuringPlay(const char* format, ...);
// Why the card in use stopped during play, or null while it plays (or no card was in use).
const char* cardStoppedDuringPlay();
// HARBOR_AUDIO takes null (no sound card) or default (the card, the same as unset or empty). Null
// for those; for any other value the line that says so, which the programs report with status 2.
const char* systemAudioSettingError();
