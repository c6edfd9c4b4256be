#pragma once
#include <cstdint>

#include "authoring/image_writer.h"

// The largest MidiBuffer a song's steps need. The first step at a tick carries every note of the tick
// and one event of each other lane due there, so it is the largest of its tick.
struct StepOverflow {
  uint32_t tick;
  int channel;     // the channel with the most notes on that tick
  uint32_t bytes;  // the buffer the step needs, terminator included
};

constexpr uint32_t midiBufferBytes = 4096;

// Bytes of the first step's MidiBuffer at every tick; returns true and the first tick whose buffer
// would exceed 4096 bytes, or false when every step fits.
bool findStepOverflow(const SongImageSpec& imageSpec, StepOverflow& overflow);
