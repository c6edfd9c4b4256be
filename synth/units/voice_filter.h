#pragma once
#include <cstdint>

// Resonant state-variable filter with five responses. The recurrence runs twice per sample on the
// same input, so the filter behaves as if it ran at twice the sample rate and stays stable up to a
// cutoff coefficient of 1. Each voice has two; the distortion unit has one per stereo side.
struct VoiceFilter {
  int32_t mode;      // response in the low three bits: 1 low, 2 band, 3 high, 4 notch, 5 peak, else bypass
  float cutoffCoef;  // F: 2^-10 at cutoff 0, 1/32 at 64, 1 at 128 (44100 Hz)
  float damping;     // Q: 1 at resonance 0, 0 (ringing without decay) at 128
  float low;         // low-pass state
  float band;        // band-pass state
  int32_t stride;    // floats between successive samples: 1 mono, 2 one side of an interleaved block
  // The parameters of the last set: a set with the same three floats maps nothing again (voices set
  // their filters every block, mostly with unchanged values).
  float setParams[3];
  int32_t setOnce;   // 0 until the first set

  void init();                    // clears the states, stride 1; the settings keep their values
  void set(const float* params);  // response, cutoff, resonance on the 0..128 scale
  void render(const float* input, float* output, int count);  // in place allowed

  // Both sides of an interleaved block, left through `left` and right through `right`, in one loop
  // so that their recurrences overlap; the same values as two renders with stride 2.
  static void renderPair(VoiceFilter& left, VoiceFilter& right, const float* input, float* output, int frames);

  // A voice's two filters over its mono buffer in one loop, so that the second filter's recurrence
  // overlaps the first's; the same values as the two renders one after the other (stride 1).
  // Serial: first, then second, both in place. Parallel: second reads buffer and writes secondOut,
  // then first processes buffer in place.
  static void renderSerial(VoiceFilter& first, VoiceFilter& second, float* buffer, int count);
  static void renderParallel(VoiceFilter& first, VoiceFilter& second, float* buffer, float* secondOut, int count);
};
