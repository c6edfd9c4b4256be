#include "audio/sound_out.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/scripted_audio_device.h"

namespace {

// The render callback of these tests: every sample gets the next value of a counter, 1..30000, as
// n / 32768, so that at volume 1.0 the ring holds the 16-bit sample n and every gap or repeat shows.
struct Requests {
  std::atomic<uint32_t> count;
  uint32_t frames[64];
  uint32_t context;
  uint32_t samplesMade;
  std::atomic<bool> holdCallback;  // the callback waits while set
  std::atomic<bool> inCallback;
};
Requests requests;

int16_t patternValue(uint32_t sampleIndex) { return static_cast<int16_t>(sampleIndex % 30000 + 1); }

uint32_t patternCallback(uint32_t context, StereoFrame* buffer, uint32_t count) {
  requests.inCallback.store(true);
  while (requests.holdCallback.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const uint32_t n = requests.count.load();
  if (n < std::size(requests.frames)) requests.frames[n] = count;
  requests.context = context;
  float* samples = &buffer[0].left;
  for (uint32_t i = 0; i < 2 * count; ++i) {
    samples[i] = static_cast<float>(patternValue(requests.samplesMade++)) / 32768.0f;
  }
  requests.count.fetch_add(1);
  requests.inCallback.store(false);
  return 0;
}

int16_t ringSample(uint32_t byteOffset) {
  const uint8_t* ring = scriptedAudio.ring;
  return static_cast<int16_t>(static_cast<uint16_t>(ring[byteOffset] | (ring[byteOffset + 1] << 8)));
}

bool waitUntil(const std::atomic<uint32_t>& counter, uint32_t atLeast) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (counter.load() < atLeast) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class SoundOutTest : public testing::Test {
 protected:
  void SetUp() override {
    scriptedAudio.reset();
    requests.count.store(0);
    requests.context = 0;
    requests.samplesMade = 0;
    requests.holdCallback.store(false);
    selectOutputDevice(createScriptedAudioDevice);
  }
  void TearDown() override {
    requests.holdCallback.store(false);
    soundOut.close();
    selectOutputDevice(OutputDevice::None);
  }

  // Puts the play cursor at cursor and returns once the feeder thread has made a whole refill that
  // saw it: a cursor read after the move, then the end of that refill (the output lock free again).
  void moveCursor(uint32_t cursor) {
    scriptedAudio.cursor.store(cursor);
    const uint32_t reads = scriptedAudio.cursorReads.load();
    soundOut.wake();
    ASSERT_TRUE(waitUntil(scriptedAudio.cursorReads, reads + 1)) << "the feeder thread did not read the cursor";
    enterLock(soundOut.lock);
    leaveLock(soundOut.lock);
  }

  // Puts the play cursor at cursor and returns once the feeder thread is inside the refill that
  // renders up to it, the callback held there until holdCallback is cleared.
  bool holdARefillAt(uint32_t cursor) {
    requests.holdCallback.store(true);
    scriptedAudio.cursor.store(cursor);
    soundOut.wake();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!requests.inCallback.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return requests.inCallback.load();
  }

  // Moves the cursor forward in steps below the position bound, the last one ending at total.
  void travel(uint32_t from, uint32_t total, uint32_t step) {
    for (uint32_t moved = from; moved < total;) {
      moved = moved + step < total ? moved + step : total;
      moveCursor(moved % ringBytes);
    }
  }
};

TEST_F(SoundOutTest, StartClearsTheRingAndStartsItLooping) {
  int window = 0;
  ASSERT_TRUE(soundOut.start(patternCallback, 77, &window));
  EXPECT_TRUE(scriptedAudio.playing);
  EXPECT_EQ(scriptedAudio.window, &window);
  uint32_t nonZero = 0;
  for (uint8_t byte : scriptedAudio.ring) nonZero += byte != 0;
  EXPECT_EQ(nonZero, 0u);
  EXPECT_EQ(soundOut.position(), -65536);
  moveCursor(4096);
  EXPECT_EQ(requests.context, 77u);
}

TEST_F(SoundOutTest, UnchangedCursorNeitherLocksNorRenders) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  // 0 and 31 both round down to the refill start at 0.
  for (uint32_t cursor : {0u, 31u, 0u}) {
    moveCursor(cursor);
    EXPECT_EQ(scriptedAudio.rangeLocks.load(), 0u) << cursor;
    EXPECT_EQ(requests.count.load(), 0u) << cursor;
  }
  moveCursor(4096);
  moveCursor(4127);
  EXPECT_EQ(scriptedAudio.rangeLocks.load(), 1u);
  EXPECT_EQ(requests.count.load(), 1u);
}

TEST_F(SoundOutTest, RefillRendersWhatThePlayCursorPassedInWholeGranules) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  struct Case { uint32_t cursor, lockOffset, lockBytes, frames; };
  // From writePos to the cursor rounded down to 32 bytes; 4 bytes per frame.
  const Case cases[] = {
      {100, 0, 96, 24},
      {4096, 96, 4000, 1000},
      {4127, 0, 0, 0},  // rounds down to 4096: nothing to do
      {65535, 4096, 61408, 15352},
      {65524, 0, 0, 0},         // rounds down to 65504, where the last refill ended
      {4032, 65504, 4064, 1016},  // past the ring's end: 4032 - 65504 + 65536
  };
  uint32_t expectedRequests = 0;
  for (const Case& c : cases) {
    moveCursor(c.cursor);
    if (c.frames == 0) {
      EXPECT_EQ(requests.count.load(), expectedRequests) << c.cursor;
      continue;
    }
    ++expectedRequests;
    ASSERT_EQ(requests.count.load(), expectedRequests) << c.cursor;
    EXPECT_EQ(scriptedAudio.lastLockOffset, c.lockOffset) << c.cursor;
    EXPECT_EQ(scriptedAudio.lastLockBytes, c.lockBytes) << c.cursor;
    EXPECT_EQ(requests.frames[expectedRequests - 1], c.frames) << c.cursor;
  }
}

TEST_F(SoundOutTest, LargestRefillIsOneRingLessOneGranule) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  moveCursor(65535);  // rounds to 65504
  ASSERT_EQ(requests.count.load(), 1u);
  EXPECT_EQ(requests.frames[0], 16376u);
  EXPECT_EQ(ringSample(0), patternValue(0));
  EXPECT_EQ(ringSample(65502), patternValue(32751));
  EXPECT_EQ(ringSample(65504), 0);  // not reached yet: still the silence from start
}

TEST_F(SoundOutTest, WrappingRangeFillsTwoRegionsWithoutSkippingASample) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  travel(0, 61440, 12288);
  const uint32_t before = requests.samplesMade;  // 30720 samples written so far
  ASSERT_EQ(before, 30720u);
  moveCursor(8192);
  EXPECT_EQ(scriptedAudio.lastLockOffset, 61440u);
  EXPECT_EQ(scriptedAudio.lastLockBytes, 12288u);
  EXPECT_EQ(scriptedAudio.lastRegions.firstBytes, 4096u);
  EXPECT_EQ(scriptedAudio.lastRegions.secondBytes, 8192u);
  EXPECT_EQ(requests.frames[requests.count.load() - 1], 3072u);
  // The first region holds samples 30720..32767, the second goes on with 32768..36863.
  for (uint32_t i = 0; i < 2048; ++i) {
    ASSERT_EQ(ringSample(61440 + 2 * i), patternValue(before + i)) << "first region, sample " << i;
  }
  for (uint32_t i = 0; i < 4096; ++i) {
    ASSERT_EQ(ringSample(2 * i), patternValue(before + 2048 + i)) << "second region, sample " << i;
  }
  EXPECT_EQ(ringSample(8192), patternValue(4096));  // from the first pass round the ring
}

TEST_F(SoundOutTest, VolumeScalesTheConvertedSamples) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  soundOut.setVolume(0.5f);
  moveCursor(64);  // 32 samples: values 1..32 at half volume give 0, 1, 2, 2, 2, 3, 4, 4 ...
  // n × 0.5 to the nearest, halves to even.
  const int16_t expected[] = {0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6};
  for (uint32_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(ringSample(2 * i), expected[i]) << i;
}

TEST_F(SoundOutTest, PositionRightAfterStartCountsTheCursorsTravel) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  EXPECT_EQ(soundOut.position(), -65536);
  struct Case { uint32_t travelled; int32_t position; };
  // -65536 plus the travel: the 65536 bytes of silence written at start play first.
  const Case cases[] = {
      {20, -65516},  {4096, -61440}, {20000, -45536}, {40000, -25536},
      {60000, -5536}, {65535, -1},   {65536, 0},      {70000, 4464},
  };
  uint32_t travelled = 0;
  for (const Case& c : cases) {
    travel(travelled, c.travelled, 12000);
    travelled = c.travelled;
    EXPECT_EQ(soundOut.position(), c.position) << "travelled " << c.travelled;
  }
}

TEST_F(SoundOutTest, PositionRepeatsItselfWhenTheFeederIsFarBehind) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  moveCursor(4096);  // bytesPlayed -61440, writePos 4096
  struct Case { uint32_t queryCursor; int32_t position; };
  // The query's cursor alone moves on; from 16384 bytes past writePos on the last answer stands.
  const Case cases[] = {
      {4096, -61440},
      {4096 + 16352, -45088},
      {4096 + 16384, -45088},  // implausible: repeats
      {4096 + 16383, -45057},
      {4095, -45057},          // behind writePos: 65535 bytes ahead after the wrap
      {4096 + 40000, -45057},
      {4100, -61436},
  };
  for (const Case& c : cases) {
    scriptedAudio.splitCursorReads(c.queryCursor);
    EXPECT_EQ(soundOut.position(), c.position) << "query cursor " << c.queryCursor;
  }
}

TEST_F(SoundOutTest, LostBufferOnCursorReadIsRestoredAndReadAgain) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  scriptedAudio.lostCursorReads.store(2);
  moveCursor(8192);
  EXPECT_EQ(scriptedAudio.restores.load(), 2u);
  ASSERT_EQ(requests.count.load(), 1u);
  EXPECT_EQ(requests.frames[0], 2048u);
  EXPECT_EQ(ringSample(8190), patternValue(4095));
  EXPECT_EQ(soundOut.position(), -65536 + 8192);
}

TEST_F(SoundOutTest, LostBufferOnLockDropsTheRangeButCountsIt) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  scriptedAudio.lostLocks.store(1);
  moveCursor(8192);
  EXPECT_EQ(scriptedAudio.restores.load(), 1u);
  EXPECT_EQ(scriptedAudio.rangeLocks.load(), 1u);
  EXPECT_EQ(requests.count.load(), 0u);  // given up, not rendered
  for (uint32_t offset = 0; offset < 8192; offset += 2) ASSERT_EQ(ringSample(offset), 0) << offset;
  EXPECT_EQ(soundOut.position(), -65536 + 8192);
  // The next refill starts after the lost range.
  moveCursor(12288);
  EXPECT_EQ(scriptedAudio.lastLockOffset, 8192u);
  EXPECT_EQ(scriptedAudio.lastLockBytes, 4096u);
  EXPECT_EQ(ringSample(8192), patternValue(0));
  EXPECT_EQ(soundOut.position(), -65536 + 12288);
}

TEST_F(SoundOutTest, OtherLockFailureRendersAndDropsTheFrames) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  scriptedAudio.failedLocks.store(1);
  moveCursor(8192);
  EXPECT_EQ(scriptedAudio.restores.load(), 0u);
  ASSERT_EQ(requests.count.load(), 1u);  // the song moves on
  EXPECT_EQ(requests.frames[0], 2048u);
  for (uint32_t offset = 0; offset < 8192; offset += 2) ASSERT_EQ(ringSample(offset), 0) << offset;
  EXPECT_EQ(soundOut.position(), -65536 + 8192);
  moveCursor(12288);
  EXPECT_EQ(ringSample(8192), patternValue(4096));  // the 4096 samples rendered before are gone
}

TEST_F(SoundOutTest, CloseWhileTheFeederWaitsEndsItAndReleasesInReverseOrder) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  moveCursor(4096);
  EXPECT_EQ(soundOut.position(), -61440);
  soundOut.close();
  EXPECT_FALSE(soundOut.thread.started);
  ASSERT_EQ(scriptedAudio.releaseCount, 3u);
  EXPECT_EQ(scriptedAudio.released[0], ScriptedObject::ring);
  EXPECT_EQ(scriptedAudio.released[1], ScriptedObject::primaryBuffer);
  EXPECT_EQ(scriptedAudio.released[2], ScriptedObject::device);
  // Nothing reads the device any more; the position keeps its last answer.
  const uint32_t reads = scriptedAudio.cursorReads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(scriptedAudio.cursorReads.load(), reads);
  EXPECT_EQ(soundOut.position(), -61440);
  soundOut.close();  // a second close releases nothing more
  EXPECT_EQ(scriptedAudio.releaseCount, 3u);
}

TEST_F(SoundOutTest, FailedStartReleasesWhatItMadeAndStaysHarmless) {
  struct Case { ScriptedFailure failure; std::vector<ScriptedObject> released; };
  using O = ScriptedObject;
  const Case cases[] = {
      {ScriptedFailure::create, {}},
      {ScriptedFailure::cooperativeLevel, {O::device}},
      {ScriptedFailure::primaryBuffer, {O::device}},
      {ScriptedFailure::ring, {O::primaryBuffer, O::device}},
      {ScriptedFailure::clearingLock, {O::ring, O::primaryBuffer, O::device}},
      {ScriptedFailure::clearingUnlock, {O::ring, O::primaryBuffer, O::device}},
      {ScriptedFailure::play, {O::ring, O::primaryBuffer, O::device}},
  };
  for (const Case& c : cases) {
    scriptedAudio.reset();
    scriptedAudio.failure = c.failure;
    EXPECT_FALSE(soundOut.start(patternCallback, 0, nullptr)) << static_cast<int>(c.failure);
    ASSERT_EQ(scriptedAudio.releaseCount, c.released.size()) << static_cast<int>(c.failure);
    for (size_t i = 0; i < c.released.size(); ++i) EXPECT_EQ(scriptedAudio.released[i], c.released[i]);
    EXPECT_FALSE(soundOut.thread.started);
    EXPECT_EQ(soundOut.position(), -65536);
    soundOut.close();
    soundOut.close();
    EXPECT_EQ(scriptedAudio.releaseCount, c.released.size());
    EXPECT_EQ(requests.count.load(), 0u);
  }
  // Everything handed back: a start now succeeds.
  scriptedAudio.reset();
  EXPECT_TRUE(soundOut.start(patternCallback, 0, nullptr));
}

TEST_F(SoundOutTest, NoDeviceFailsStartAtItsFirstStep) {
  selectOutputDevice(OutputDevice::None);
  EXPECT_FALSE(soundOut.start(patternCallback, 0, nullptr));
  EXPECT_EQ(soundOut.position(), -65536);
  soundOut.wake();
  soundOut.close();
  soundOut.close();
  EXPECT_EQ(scriptedAudio.releaseCount, 0u);
}

TEST_F(SoundOutTest, CloseKeepsEverythingWhileTheFeederCannotEnd) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  ASSERT_TRUE(holdARefillAt(4096));
  soundOut.close();  // gives up after its wait: the feeder still renders into the ring
  EXPECT_TRUE(soundOut.thread.started);
  EXPECT_EQ(scriptedAudio.releaseCount, 0u);
  requests.holdCallback.store(false);
  soundOut.close();
  EXPECT_FALSE(soundOut.thread.started);
  EXPECT_EQ(scriptedAudio.releaseCount, 3u);
  EXPECT_EQ(ringSample(0), patternValue(0));  // the refill under way was finished
}

TEST_F(SoundOutTest, StartWhileRunningClosesTheRunningStreamFirst) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  moveCursor(4096);
  ASSERT_TRUE(soundOut.start(patternCallback, 5, nullptr));
  ASSERT_EQ(scriptedAudio.releaseCount, 3u);
  EXPECT_EQ(scriptedAudio.released[0], ScriptedObject::ring);
  EXPECT_EQ(soundOut.position(), -65536);  // a new stream, its ring playing from the start
  moveCursor(8192);
  EXPECT_EQ(requests.context, 5u);
  EXPECT_EQ(scriptedAudio.lastLockOffset, 0u);
  EXPECT_EQ(scriptedAudio.lastLockBytes, 8192u);
}

TEST_F(SoundOutTest, PositionCountsOnAcrossTheWrapOfItsCounter) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  // As after 3.4 hours of playing: 7999 bytes short of the largest signed 32-bit position. The
  // feeder thread leaves the counter alone while the cursor stands.
  soundOut.bytesPlayed.store(2147475648u);
  EXPECT_EQ(soundOut.position(), 2147475648);
  struct Case { uint32_t travelled; int32_t position; };
  const Case cases[] = {
      {4000, 2147479648},
      {7999, 2147483647},
      {8000, -2147483647 - 1},  // 2^31 counted modulo 2^32
      {12000, -2147479648},
      {70000, -2147421648},  // past the ring's end as well
  };
  uint32_t travelled = 0;
  int32_t previous = soundOut.position();
  for (const Case& c : cases) {
    travel(travelled, c.travelled, 4000);
    const int32_t position = soundOut.position();
    EXPECT_EQ(position, c.position) << "travelled " << c.travelled;
    EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(position) - static_cast<uint32_t>(previous)),
              static_cast<int32_t>(c.travelled - travelled));
    previous = position;
    travelled = c.travelled;
  }
}

// A refill that takes longer than the ring lasts (a stalled machine): the cursor may have gone round
// more than once, which no device can tell. The next refill takes the ring from writePos round to
// where the cursor stands, without skipping a sample, and the position goes on from there.
TEST_F(SoundOutTest, FeederStalledLongerThanTheRingGoesOnFromWhereTheCursorStands) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  moveCursor(8192);  // 2048 frames, writePos 8192
  ASSERT_TRUE(waitUntil(requests.count, 1u));
  ASSERT_TRUE(holdARefillAt(16384));
  // Meanwhile the card plays on, past the ring's end, to 4096.
  scriptedAudio.cursor.store(4096);
  requests.holdCallback.store(false);
  ASSERT_TRUE(waitUntil(requests.count, 3u));
  enterLock(soundOut.lock);
  leaveLock(soundOut.lock);
  // 16384 round to 4096: 53248 bytes, 13312 frames, in two regions.
  EXPECT_EQ(requests.frames[1], 2048u);
  EXPECT_EQ(requests.frames[2], 13312u);
  EXPECT_EQ(scriptedAudio.lastLockOffset, 16384u);
  EXPECT_EQ(scriptedAudio.lastLockBytes, 53248u);
  EXPECT_EQ(ringSample(16384), patternValue(2 * 4096));
  EXPECT_EQ(ringSample(65534), patternValue(2 * 4096 + 24575));
  EXPECT_EQ(ringSample(0), patternValue(2 * 4096 + 24576));
  EXPECT_EQ(soundOut.position(), -65536 + 8192 + 8192 + 53248);
  moveCursor(8192);
  EXPECT_EQ(soundOut.position(), -65536 + 8192 + 8192 + 53248 + 4096);
}

// Close while a refill renders, the refill ending within close's wait: close waits for it, then
// releases everything; the refill was written whole and nothing renders afterwards.
TEST_F(SoundOutTest, CloseDuringARefillWaitsForItThenReleases) {
  ASSERT_TRUE(soundOut.start(patternCallback, 0, nullptr));
  ASSERT_TRUE(holdARefillAt(4096));
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requests.holdCallback.store(false);
  });
  soundOut.close();
  releaser.join();
  EXPECT_FALSE(soundOut.thread.started);
  ASSERT_EQ(scriptedAudio.releaseCount, 3u);
  EXPECT_EQ(scriptedAudio.released[0], ScriptedObject::ring);
  EXPECT_EQ(scriptedAudio.unlocks.load(), 2u);  // the clearing at start, and the refill's
  EXPECT_EQ(ringSample(4094), patternValue(2047));
  const uint32_t count = requests.count.load();
  scriptedAudio.cursor.store(8192);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(requests.count.load(), count);
}

}  // namespace
