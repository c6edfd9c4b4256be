#pragma once
#include <cstdint>

// The formant speech synthesizer joined to the speech channel. One global instance.
// Placeholder until speech lands: leaves the channel's sound as it is.
struct SpeechSynth {
  void setSampleRate(uint32_t sampleRate);
  void init();
  void reset();
  void tick();
  void render(float* buffer, int frames);  // interleaved speech-channel frames, in place
  void noteOn();
  void noteOff();
  void controller(uint32_t number, uint32_t value);
  void setTexts(const char* const* table);
};

extern SpeechSynth speechSynth;
