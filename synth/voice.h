#pragma once
#include <cstdint>

#include "dsp/noise_seed.h"

#include "synth/units/distortion.h"
#include "synth/units/envelope.h"
#include "synth/units/lfo.h"
#include "synth/units/oscillator.h"
#include "synth/units/voice_filter.h"

// One note of one channel: three oscillators summed into the mono voice buffer, two filters in one of
// three routings, a distortion stage, then an amplitude ramped across the block towards envelope 1
// and an equal-power pan into the channel buffer.
struct SynthVoice {
  int32_t note;           // key number of the current note
  float velocity;         // 0..127
  int32_t gate;           // 1 while the key is held
  float amplitude;        // gain the next rendered frame starts from
  float amplitudeStep;    // gain added per frame in the current block
  float transpose;        // semitones, parameter 1 - 64
  int32_t filterRouting;  // 0 filter 1 only, 2 parallel, any other serial
  float panLeft;
  float panRight;
  float filter1Gain;      // weights of the two filters in parallel routing
  float filter2Gain;
  int32_t phaseReset;     // nonzero: every note starts the oscillators at phase 0
  Oscillator osc1, osc2, osc3;
  VoiceFilter filter1, filter2;
  Envelope env1, env2;    // env1 drives the amplitude and ends the voice
  Lfo lfo1, lfo2;
  Distortion distortion;  // mono

  void init(NoiseSeeds& seeds);  // the oscillators' and LFOs' seeds from seeds, in their order
  void applyParams(const float* params);  // the voice's 59 modulated parameters
  void noteOn(int32_t key, int32_t noteVelocity);
  void noteOff();
  void tick();
  void render(float* channelMix, int frames);  // adds into the interleaved channelMix

  // The steps of render, for the engine's block, which runs the filters of several voices side by
  // side: oscillators into a cleared mono buffer, the two filters in their routing, the distortion
  // stage, and the ramped, panned sum into the channel buffer.
  void renderOscillators(float* mono, int frames);
  void renderFilters(float* mono, int frames);
  void renderDistortion(float* mono, int frames);
  void mixInto(const float* mono, float* channel, int frames);
  // mixInto with the gain of every frame given (amplitude plus the steps so far, added one at a time);
  // the caller has advanced amplitude already.
  void mixWithGains(const float* mono, const float* gains, float* channel, int frames) const;
};
