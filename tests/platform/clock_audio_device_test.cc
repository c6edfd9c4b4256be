#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/audio_device.h"
#include "platform/clock.h"

namespace {

constexpr AudioFormat stereo16 = {2, 44100, 176400, 4, 16};

struct OpenRing {
  AudioDevice* device;
  AudioBuffer* primary;
  AudioBuffer* ring;
  void release() {
    if (ring) ring->release();
    if (primary) primary->release();
    if (device) device->release();
  }
};

OpenRing openClockRing() {
  OpenRing open{createClockAudioDevice(), nullptr, nullptr};
  if (open.device == nullptr) return open;
  open.primary = open.device->createPrimaryBuffer();
  open.ring = open.device->createRing(65536, stereo16);
  return open;
}

TEST(ClockAudioDevice, CursorRunsWithTheMonotonicClockAt176400BytesPerSecond) {
  OpenRing open = openClockRing();
  ASSERT_NE(open.device, nullptr);
  ASSERT_NE(open.ring, nullptr);
  EXPECT_EQ(open.device->setCooperativeLevel(nullptr), DeviceResult::ok);
  uint32_t cursor = 1;
  ASSERT_EQ(open.ring->playCursor(cursor), DeviceResult::ok);
  EXPECT_EQ(cursor, 0u);  // not playing yet

  // Each cursor read is bracketed by clock readings, so the cursor's travel between two reads lies
  // between the inner and the outer clock distance times the byte rate (less a frame for flooring).
  const uint64_t before = monotonicNanoseconds();
  ASSERT_EQ(open.ring->playLooping(), DeviceResult::ok);
  const uint64_t afterStart = monotonicNanoseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  const uint64_t beforeRead = monotonicNanoseconds();
  ASSERT_EQ(open.ring->playCursor(cursor), DeviceResult::ok);
  const uint64_t afterRead = monotonicNanoseconds();
  EXPECT_EQ(cursor % 4, 0u);
  const double shortest = (beforeRead - afterStart) * 1e-9 * 176400 - 4;
  const double longest = (afterRead - before) * 1e-9 * 176400;
  // Below one ring (371 ms) the cursor has not wrapped yet.
  if (longest < 65536) {
    EXPECT_GE(cursor, shortest);
    EXPECT_LE(cursor, longest);
  }
  open.release();
}

TEST(ClockAudioDevice, RingLocksInTwoRegionsAcrossItsEnd) {
  OpenRing open = openClockRing();
  ASSERT_NE(open.ring, nullptr);
  RingRegions regions{};
  ASSERT_EQ(open.ring->lock(61440, 8192, false, regions), DeviceResult::ok);
  EXPECT_EQ(regions.firstBytes, 4096u);
  EXPECT_EQ(regions.secondBytes, 4096u);
  EXPECT_EQ(static_cast<uint8_t*>(regions.first) - static_cast<uint8_t*>(regions.second), 61440);
  ASSERT_EQ(open.ring->lock(0, 0, true, regions), DeviceResult::ok);
  EXPECT_EQ(regions.firstBytes, 65536u);
  EXPECT_EQ(regions.second, nullptr);
  EXPECT_EQ(open.ring->lock(65536, 32, false, regions), DeviceResult::failed);
  open.release();
  // Released in full: it can be had again.
  OpenRing again = openClockRing();
  EXPECT_NE(again.ring, nullptr);
  again.release();
}

}  // namespace
