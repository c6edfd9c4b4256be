#pragma once
#include <cstdint>

#include "synth/kernels/oscillator_lanes8.h"  // CornerShape

// One of a voice's three oscillators. Renders into the voice's mono buffer: adds to it, multiplies it
// (ring modulation) or, in the phase-modulation mode, replaces it by a sine pushed by what the earlier
// oscillators left there. Triangle/saw and pulse are alias-reduced: every sample is the mean of the
// ideal waveform over the phase travelled since the previous sample.
struct Oscillator {
  enum Mode : int32_t { Off = 0, TriangleSaw = 1, Pulse = 2, Sine = 3, Noise = 4, PhaseMod = 5 };

  int32_t mode;              // low three bits select the waveform
  int32_t ringMod;           // bit 0: multiply into the buffer instead of adding
  uint32_t phase;            // 2^32 per cycle
  int32_t increment;         // phase step per sample, used as unsigned
  uint32_t colourThreshold;  // triangle/saw peak, pulse high-to-low switch point
  float noiseFreq;           // noise filter frequency coefficient
  float noiseDamping;        // noise filter damping, 1 - sqrt(colour / 128)
  uint32_t noiseSeed;        // random state of the noise mode
  float level;               // output gain
  float noiseLow;            // noise filter low-pass state
  float noiseBand;           // noise filter band-pass state
  float baseNote;            // voice note plus voice transpose, written by the voice
  float pitchOffset;         // this oscillator's transpose plus detune, semitones
  // The parameters and note of the last set: a set with the same bits maps nothing again (voices set
  // their oscillators every block, mostly with unchanged values).
  float setParams[6];
  float setBaseNote;
  int32_t setOnce;           // 0 until the first set
  // The corner shape of the level, increment and threshold it holds, kept from render to render
  // while they stay (its divisions would otherwise come every block).
  CornerShape corners;
  int32_t cornersOnce;       // 0 until corners is first worked out

  void init(uint32_t seed);  // seed: the noise's random state
  void set(const float* params);  // mode, ring modulation, transpose, detune, colour, level
  void updatePitch();
  void render(float* buffer, int count);
  const CornerShape& cornerShape();  // corners, worked out again where the values have changed

  // The noise mode's values of any number of oscillators (all in the noise mode), oscillator j into
  // values[j], several side by side: what render would add or multiply into the buffer, with the same
  // bits. combineValues then does that, as render does.
  static void renderNoiseValues(Oscillator* const* oscillators, float* const* values, int count, int frames);
  void combineValues(const float* values, float* buffer, int frames) const;
};
