#pragma once
#include <cstdint>

#include "platform/audio_device.h"

// The memory of a looping ring and the regions a lock of it hands out.
struct RingMemory {
  uint8_t* bytes;
  uint32_t size;

  // One region up to the ring's end and a second from offset 0 when the range wraps; the whole
  // ring for entireBuffer. Fails for an offset or byte count outside the ring.
  DeviceResult lock(uint32_t offset, uint32_t count, bool entireBuffer, RingRegions& regions) const;
};

// A primary buffer: it takes the format to mix into and plays nothing itself.
struct PrimaryBuffer final : AudioBuffer {
  AudioFormat format;
  bool inUse;

  DeviceResult setFormat(const AudioFormat& mixFormat) override;
  DeviceResult lock(uint32_t, uint32_t, bool, RingRegions&) override { return DeviceResult::failed; }
  DeviceResult unlock(const RingRegions&) override { return DeviceResult::failed; }
  DeviceResult playLooping() override { return DeviceResult::failed; }
  DeviceResult playCursor(uint32_t&) override { return DeviceResult::failed; }
  DeviceResult restore() override { return DeviceResult::ok; }
  void release() override { inUse = false; }

  // The device's one primary buffer: null while it is already handed out.
  AudioBuffer* take() {
    if (inUse) return nullptr;
    inUse = true;
    return this;
  }
};

// The output format the ring devices play: 16-bit stereo PCM.
bool isStereoPcm16(const AudioFormat& format);
