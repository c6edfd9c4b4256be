#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/audio_device.h"
#include "platform/ring_memory.h"

// A device for tests: its play cursor stands where the test puts it, it reports a lost buffer or a
// failing lock when asked, and it records what was done to it.

// The operation of starting a stream that the script lets fail.
enum class ScriptedFailure : uint32_t {
  none,
  create,
  cooperativeLevel,
  primaryBuffer,
  ring,
  clearingLock,
  clearingUnlock,
  play,
};

// What a release event freed, in the order they happened.
enum class ScriptedObject : uint8_t { none, ring, primaryBuffer, device };

struct ScriptedAudio {
  // Set by the test.
  std::atomic<uint32_t> cursor;           // ring offset returned by play cursor reads
  std::atomic<uint32_t> lostCursorReads;  // so many next cursor reads report a lost buffer
  std::atomic<uint32_t> lostLocks;        // so many next range locks report a lost buffer
  std::atomic<uint32_t> failedLocks;      // so many next range locks fail otherwise
  ScriptedFailure failure;
  // While set, cursor reads on the thread that called splitCursorReads get queryCursor instead.
  std::atomic<bool> cursorSplit;
  std::thread::id queryThread;
  std::atomic<uint32_t> queryCursor;

  // Recorded by the device.
  std::atomic<uint32_t> cursorReads;  // every play cursor read, lost ones included
  std::atomic<uint32_t> rangeLocks;   // locks of a range (not of the whole ring), lost ones included
  std::atomic<uint32_t> unlocks;
  std::atomic<uint32_t> restores;
  uint32_t lastLockOffset;
  uint32_t lastLockBytes;
  RingRegions lastRegions;
  void* window;  // as given to the cooperative level
  bool playing;
  ScriptedObject released[3];
  uint32_t releaseCount;

  uint8_t ring[65536];

  void reset();
  void splitCursorReads(uint32_t cursorForThisThread);
};

extern ScriptedAudio scriptedAudio;

// The scripted device, or null when the script lets creation fail or one is open already.
AudioDevice* createScriptedAudioDevice();
