/*
 * Keeps time in place of a sound card, without a thread: the ring's position is computed from the
 * clock when it is asked for. A caller takes the one static device, creates its one ring, fills it
 * through lock and starts it with playLooping. Device and ring have separate inUse flags, so
 * releasing the device does not free the ring.
 */
#include <atomic>

#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/ring_memory.h"

namespace {

// A ring nobody hears: its play cursor runs with the monotonic clock at the format's byte rate,
// whole frames only, so that everything above it runs as in real time.
struct ClockRing final : AudioBuffer {
  uint8_t memory[65536];
  RingMemory ring;
  uint32_t bytesPerSecond;
  uint32_t frameBytes;
  uint64_t startNanoseconds;
  std::atomic<bool> playing;
  bool inUse;

  DeviceResult setFormat(const AudioFormat&) override { return DeviceResult::failed; }
  DeviceResult lock(uint32_t offset, uint32_t count, bool entire, RingRegions& regions) override {
    return ring.lock(offset, count, entire, regions);
  }
  DeviceResult unlock(const RingRegions&) override { return DeviceResult::ok; }
  DeviceResult playLooping() override {
    // The start time is written before playing is set, so a cursor read that sees playing true
    // also sees the start it counts from.
    startNanoseconds = monotonicNanoseconds();
    playing.store(true);
    return DeviceResult::ok;
  }
  DeviceResult playCursor(uint32_t& cursor) override {
    if (!playing.load()) {
      cursor = 0;
      return DeviceResult::ok;
    }
    const uint64_t elapsed = monotonicNanoseconds() - startNanoseconds;
    // Seconds and the rest apart, so that the product stays far inside 64 bits.
    const uint64_t bytes = elapsed / 1000000000u * bytesPerSecond +
                           elapsed % 1000000000u * bytesPerSecond / 1000000000u;
    // At 176400 bytes per second and a 65536-byte ring, 400010000 ns give 70561 bytes, cut to
    // 70560 for whole 4-byte frames, so the cursor is 5024.
    cursor = static_cast<uint32_t>((bytes - bytes % frameBytes) % ring.size);
    return DeviceResult::ok;
  }
  DeviceResult restore() override { return DeviceResult::ok; }
  void release() override {
    playing.store(false);
    inUse = false;
  }
};

struct ClockDevice final : AudioDevice {
  PrimaryBuffer primary;
  ClockRing ring;
  bool inUse;

  DeviceResult setCooperativeLevel(void*) override { return DeviceResult::ok; }
  AudioBuffer* createPrimaryBuffer() override { return primary.take(); }
  AudioBuffer* createRing(uint32_t bytes, const AudioFormat& format) override {
    // The size must be whole frames, or the cursor would leave the frame grid at each wrap.
    if (ring.inUse || bytes == 0 || bytes > sizeof ring.memory || bytes % format.blockAlign != 0 ||
        !isStereoPcm16(format)) {
      return nullptr;
    }
    ring.ring = RingMemory{ring.memory, bytes};
    ring.bytesPerSecond = format.bytesPerSecond;
    ring.frameBytes = format.blockAlign;
    ring.playing.store(false);
    ring.inUse = true;
    return &ring;
  }
  void release() override { inUse = false; }
};

ClockDevice clockDevice;

}  // namespace

AudioDevice* createClockAudioDevice() {
  if (clockDevice.inUse) return nullptr;
  clockDevice.inUse = true;
  return &clockDevice;
}
