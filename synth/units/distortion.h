#pragma once
#include <cstdint>

#include "synth/units/voice_filter.h"

// Multi-mode waveshaper and degrader: 0 off, 1 arctangent overdrive, 2 hard clip, 3 bit crusher with
// bit flipping, 4 sample-rate reducer, 5..9 the voice filter's low, band, high, notch and peak
// responses. Voices run it on a mono buffer, channels on an interleaved stereo one. A mode of 10 or
// more passes the signal like mode 0.
struct Distortion {
  int32_t mode;
  float inputGain;      // before the shaper (modes 1 to 3): 0.25 at 0, 1 at 32, 64 at 128
  float outputGain;     // after the shaper (modes 1 and 2)
  float offset;         // added after the input gain (modes 1 and 2)
  float crushScale;     // input scale of the bit crusher
  int32_t crushFactor;  // integer multiplier of the bit crusher
  int32_t crushXor;     // pattern XORed into the crushed 16-bit value
  uint32_t holdCounter; // sample-rate reducer phase; a carry takes a new value
  uint32_t holdStep;    // phase step per sample (mono) or frame (stereo)
  float heldLeft;       // held value, mono or left side
  float heldRight;      // held value, right side
  VoiceFilter filterLeft;   // filter modes, mono or left side
  VoiceFilter filterRight;  // filter modes, right side
  // The parameters of the last set: a set with the same four floats changes nothing, so it is skipped.
  float setParams[4];
  int32_t setOnce;          // 0 until the first set

  // Modes 5 to 9: the stage is a filter, filterLeft (and filterRight) with that response.
  bool filters() const { return mode >= 5 && mode <= 9; }

  void init();                    // clears the held values and filter states; settings stay
  void set(const float* params);  // mode, input gain, parameter A, parameter B on the 0..128 scale
  void renderMono(const float* input, float* output, int count);
  void renderStereo(const float* input, float* output, int frames);  // interleaved frames
};
