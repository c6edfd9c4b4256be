#pragma once
#include <cstdint>

#include "synth/stereo_frame.h"

// The synthesizer engine: one global instance in zero-initialised storage.
// Placeholder until the engine lands: it renders silence and ignores MIDI.
struct Synth {
  const uint8_t* patchMap;
  int32_t sampleRate;

  void start(const uint8_t* patchMap, int32_t sampleRate);
  void applyGlobals(const uint8_t* globals);
  void setSpeechTexts(const char* const* texts);
  void handleMidi(const uint8_t* midiBuffer);
  void render(StereoFrame* output, int32_t frameCount);
};

extern Synth synth;
