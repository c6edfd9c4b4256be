#pragma once
#include <cstdint>
#include <vector>

// The notes of one MIDI channel as a player sounds them, from its note and controller messages in
// time order: a note-on of a sounding key ends the note before, a key struck twice on one tick sounds
// once, a note-off ends the key's note unless the sustain pedal is down, a note-off of a silent key
// does nothing, and a note never ended lasts to the end.

// A note from its note-on to the tick its sound ends.
struct KeySpan {
  uint64_t start, end;
  int note;
  int velocity;
};

// What did not go as the file says, counted for warnings.
struct KeyCounts {
  uint64_t overlaps = 0;  // note-ons of a held key
  uint64_t doubled = 0;   // note-ons of a key struck on the same tick
  uint64_t strays = 0;    // note-offs of a silent key
  uint64_t hanging = 0;   // notes without a note-off
};

struct KeyTracker {
  std::vector<KeySpan>* spans;  // where finished notes go
  KeyCounts* counts;
  // Drums are one-shot: a hit sounds for oneShotTicks whatever the note-offs say (the import trims it
  // where the next hit of its drum starts). 0 for a melodic channel.
  uint64_t oneShotTicks;

  void start(std::vector<KeySpan>& out, KeyCounts& outCounts, uint64_t oneShot);
  void noteOn(int key, int velocity, uint64_t tick);
  void noteOff(int key, uint64_t tick);
  // Controllers 64 (sustain pedal), 120 (all sound off), 121 (reset: the pedal comes up), 122 and
  // 123..127 (all notes off and the mode messages); false for any other controller.
  bool control(int number, int value, uint64_t tick);
  // Ends the notes still sounding at endTick (a tick later than its start for a note begun there).
  void finish(uint64_t endTick);

 private:
  struct Key {
    bool open;
    bool held;  // the key is down; a key up under the pedal leaves its note open but not held
    uint64_t start;
    int velocity;
  };
  Key keys_[128];
  bool pedal_;

  void end(int key, uint64_t tick);
  void releasePedal(uint64_t tick);
};
