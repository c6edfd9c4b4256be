#pragma once
#include <vector>

#include "tests/song/fixtures.h"
#include "tests/song/image_bytes.h"

// Tempo 371519 microseconds per beat from tick 0, 128 ticks per beat, notes on channel 0 at ticks 0, 1,
// 1226 and 1264 (the ticks of the frame example).
inline ImageBytes frameExampleImage() {
  ImageBytes image;
  image.word(128).word(1264).word(1).raw({0, 0, 0}).word(371519).raw({4, 4, 8});
  image.noteChannel(4, {0, 1, 0xC9, 38, 0, 0, 4, 0, 0, 0, 0, 0, 60, 0, 0, 0, 100, 156, 0, 0});
  image.emptyChannels(15);
  // One plain Patch for program 0, so that the Synth can play the notes.
  const std::vector<uint8_t> patches = plainPatchMap(1);
  image.word(22).fill(22, 0).word(static_cast<uint32_t>(patches.size()));
  image.bytes.insert(image.bytes.end(), patches.begin(), patches.end());
  image.word(0);
  return image;
}
