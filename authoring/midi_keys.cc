/*
 * Turns the note and controller messages of one channel into finished spans with a start and an
 * end. start comes first, since it sets the output and clears the keys; messages then follow in
 * time order, and finish closes what still sounds. A key stays open while it sounds and held while
 * it is down, and the pedal keeps open the keys that are no longer held.
 */
#include "authoring/midi_keys.h"

#include <algorithm>

void KeyTracker::start(std::vector<KeySpan>& out, KeyCounts& outCounts, uint64_t oneShot) {
  spans = &out;
  counts = &outCounts;
  oneShotTicks = oneShot;
  for (Key& k : keys_) k = Key{};
  pedal_ = false;
}

void KeyTracker::end(int key, uint64_t tick) {
  Key& k = keys_[key];
  spans->push_back({k.start, tick, key, k.velocity});
  k.open = false;
}

void KeyTracker::noteOn(int key, int velocity, uint64_t tick) {
  if (oneShotTicks > 0) {
    spans->push_back({tick, tick + oneShotTicks, key, velocity});
    return;
  }
  Key& k = keys_[key];
  if (k.open && k.start == tick) {
    ++counts->doubled;  // sounds once, with the later velocity
  } else if (k.open) {
    if (k.held) ++counts->overlaps;
    end(key, tick);
  }
  k = {true, true, tick, velocity};
}

void KeyTracker::noteOff(int key, uint64_t tick) {
  if (oneShotTicks > 0) return;
  Key& k = keys_[key];
  if (!k.open || !k.held) {
    ++counts->strays;
    return;
  }
  if (pedal_)
    k.held = false;
  else
    end(key, tick);
}

void KeyTracker::releasePedal(uint64_t tick) {
  pedal_ = false;
  for (int key = 0; key < 128; ++key)
    if (keys_[key].open && !keys_[key].held) end(key, tick);
}

bool KeyTracker::control(int number, int value, uint64_t tick) {
  if (number == 64) {
    if (value >= 64)
      pedal_ = true;
    else if (pedal_)
      releasePedal(tick);
    return true;
  }
  if (number == 120) {
    for (int key = 0; key < 128; ++key)
      if (keys_[key].open) end(key, tick);
    return true;
  }
  if (number == 121) {
    if (pedal_) releasePedal(tick);
    return true;
  }
  if (number >= 123) {
    // Goes through noteOff, so with the pedal down these keys sound on until it comes up.
    for (int key = 0; key < 128; ++key)
      if (keys_[key].open && keys_[key].held) noteOff(key, tick);
    return true;
  }
  return number == 122;  // local control: nothing to play
}

void KeyTracker::finish(uint64_t endTick) {
  for (int key = 0; key < 128; ++key) {
    if (!keys_[key].open) continue;
    ++counts->hanging;
    // A note begun at tick 480 with endTick 480 ends at 481, so its span is not empty.
    end(key, std::max(endTick, keys_[key].start + 1));
  }
}
