#include "synth/synth.h"

#include <cstring>

Synth synth;

void Synth::start(const uint8_t* map, int32_t rate) {
  patchMap = map;
  sampleRate = rate;
}

void Synth::applyGlobals(const uint8_t*) {}

void Synth::setSpeechTexts(const char* const*) {}

void Synth::handleMidi(const uint8_t*) {}

void Synth::render(StereoFrame* output, int32_t frameCount) {
  if (frameCount > 0) std::memset(output, 0, sizeof(StereoFrame) * static_cast<size_t>(frameCount));
}
