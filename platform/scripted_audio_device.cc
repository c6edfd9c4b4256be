/*
 * Plays the part of a sound card without one: a single static device hands out one ring and one
 * primary buffer, and their calls take their behaviour from the shared scriptedAudio and write
 * back to it what was done. A test calls reset, sets the failures, counters and cursor, then opens
 * the device. Range locks and cursor reads first use up the scripted failures and only then reach
 * the ring memory or the cursor. The in-use marks live in the objects themselves, so reset does
 * not free what an earlier test left unreleased.
 */
#include "platform/scripted_audio_device.h"

#include <cstring>

ScriptedAudio scriptedAudio;

namespace {

// Keeps the first three releases in order; later ones only raise the count, which can therefore
// exceed the array's length.
void noteRelease(ScriptedObject object) {
  ScriptedAudio& s = scriptedAudio;
  if (s.releaseCount < 3) s.released[s.releaseCount] = object;
  ++s.releaseCount;
}

// Uses up one scripted failure: a counter of 2 gives true, true, then false. A failed exchange
// reloads left, so threads racing here cannot spend the same unit twice or wrap the counter below
// zero.
bool take(std::atomic<uint32_t>& counter) {
  uint32_t left = counter.load();
  while (left > 0) {
    if (counter.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

struct ScriptedRing final : AudioBuffer {
  RingMemory memory;
  bool inUse;

  DeviceResult setFormat(const AudioFormat&) override { return DeviceResult::failed; }
  DeviceResult lock(uint32_t offset, uint32_t count, bool entire, RingRegions& regions) override {
    ScriptedAudio& s = scriptedAudio;
    if (entire) {
      if (s.failure == ScriptedFailure::clearingLock) return DeviceResult::failed;
      return memory.lock(offset, count, true, regions);
    }
    // Noted before the failures are taken, so a lost or failed lock also leaves its range here.
    s.lastLockOffset = offset;
    s.lastLockBytes = count;
    s.rangeLocks.fetch_add(1);
    // Lost goes first: with both counters at 1, the first lock reports a lost buffer and the
    // second a plain failure.
    if (take(s.lostLocks)) return DeviceResult::bufferLost;
    if (take(s.failedLocks)) return DeviceResult::failed;
    const DeviceResult result = memory.lock(offset, count, false, regions);
    s.lastRegions = regions;
    return result;
  }
  DeviceResult unlock(const RingRegions&) override {
    ScriptedAudio& s = scriptedAudio;
    // Only an unlock before playLooping fails under this script; once the ring plays, unlocks
    // succeed and are counted.
    if (s.failure == ScriptedFailure::clearingUnlock && !s.playing) return DeviceResult::failed;
    s.unlocks.fetch_add(1);
    return DeviceResult::ok;
  }
  DeviceResult playLooping() override {
    if (scriptedAudio.failure == ScriptedFailure::play) return DeviceResult::failed;
    scriptedAudio.playing = true;
    scriptedAudio.cursor.store(0);  // a ring plays from its start
    return DeviceResult::ok;
  }
  DeviceResult playCursor(uint32_t& cursor) override {
    ScriptedAudio& s = scriptedAudio;
    // The flag is loaded before queryThread, which is a plain field and is complete only once the
    // flag is set.
    const bool query = s.cursorSplit.load() && std::this_thread::get_id() == s.queryThread;
    // While the reads are split, those of the query thread stay out of this count, yet they can
    // still use up a lost read below.
    if (!query) s.cursorReads.fetch_add(1);
    if (take(s.lostCursorReads)) return DeviceResult::bufferLost;
    cursor = query ? s.queryCursor.load() : s.cursor.load();
    return DeviceResult::ok;
  }
  DeviceResult restore() override {
    scriptedAudio.restores.fetch_add(1);
    return DeviceResult::ok;
  }
  void release() override {
    // Cleared so that clearingUnlock applies again when the next ring is opened.
    scriptedAudio.playing = false;
    inUse = false;
    noteRelease(ScriptedObject::ring);
  }
};

struct ScriptedPrimary final : AudioBuffer {
  bool inUse;
  DeviceResult setFormat(const AudioFormat&) override { return DeviceResult::ok; }
  DeviceResult lock(uint32_t, uint32_t, bool, RingRegions&) override { return DeviceResult::failed; }
  DeviceResult unlock(const RingRegions&) override { return DeviceResult::failed; }
  DeviceResult playLooping() override { return DeviceResult::failed; }
  DeviceResult playCursor(uint32_t&) override { return DeviceResult::failed; }
  DeviceResult restore() override { return DeviceResult::ok; }
  void release() override {
    inUse = false;
    noteRelease(ScriptedObject::primaryBuffer);
  }
};

struct ScriptedDevice final : AudioDevice {
  ScriptedRing ring;
  ScriptedPrimary primary;
  bool inUse;

  DeviceResult setCooperativeLevel(void* window) override {
    scriptedAudio.window = window;
    if (scriptedAudio.failure == ScriptedFailure::cooperativeLevel) return DeviceResult::failed;
    return DeviceResult::ok;
  }
  AudioBuffer* createPrimaryBuffer() override {
    if (scriptedAudio.failure == ScriptedFailure::primaryBuffer || primary.inUse) return nullptr;
    primary.inUse = true;
    return &primary;
  }
  AudioBuffer* createRing(uint32_t bytes, const AudioFormat& format) override {
    if (scriptedAudio.failure == ScriptedFailure::ring || ring.inUse) return nullptr;
    // The ring uses the front of the static array: 65536 bytes are accepted, 65537 are refused.
    if (bytes == 0 || bytes > sizeof scriptedAudio.ring || !isStereoPcm16(format)) return nullptr;
    ring.memory = RingMemory{scriptedAudio.ring, bytes};
    ring.inUse = true;
    return &ring;
  }
  void release() override {
    inUse = false;
    noteRelease(ScriptedObject::device);
  }
};

ScriptedDevice scriptedDevice;

}  // namespace

// Writes plain fields as well as atomics, so no other thread may be using the device meanwhile.
void ScriptedAudio::reset() {
  cursor.store(0);
  lostCursorReads.store(0);
  lostLocks.store(0);
  failedLocks.store(0);
  failure = ScriptedFailure::none;
  cursorSplit.store(false);
  queryThread = std::thread::id();
  queryCursor.store(0);
  cursorReads.store(0);
  rangeLocks.store(0);
  unlocks.store(0);
  restores.store(0);
  lastLockOffset = 0;
  lastLockBytes = 0;
  lastRegions = RingRegions{};
  window = nullptr;
  playing = false;
  for (ScriptedObject& object : released) object = ScriptedObject::none;
  releaseCount = 0;
  // A pattern that the clearing at start must overwrite.
  std::memset(ring, 0x5A, sizeof ring);
}

void ScriptedAudio::splitCursorReads(uint32_t cursorForThisThread) {
  queryCursor.store(cursorForThisThread);
  queryThread = std::this_thread::get_id();
  // Set last: a reader that sees the flag also sees the thread id and cursor stored before it.
  cursorSplit.store(true);
}

AudioDevice* createScriptedAudioDevice() {
  if (scriptedAudio.failure == ScriptedFailure::create || scriptedDevice.inUse) return nullptr;
  scriptedDevice.inUse = true;
  return &scriptedDevice;
}
