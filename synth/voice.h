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
  // What the parameters were last worked out from (Synth::updateVoice): while the Patch, the channel's
  // controllers, the velocity and the note stay, only the parameters that routes from the envelopes
  // and LFOs move are worked out again, and only the parts that take them are set.
  const uint8_t* paramsPatch;  // null: none yet, all are worked out
  uint8_t paramsControls[8];   // the channel's program and controllers 1..7
  float paramsVelocity;
  int32_t paramsNote;
  uint64_t movingParams;  // bit p: parameter p is moved by an envelope or an LFO
  uint32_t movingParts;   // the parts of applyParams that take a moving parameter

  // The parts of the voice that applyParams sets, one bit each.
  enum Part : uint32_t {
    VoicePart = 1u << 0,  // pitch of the oscillators, routing, phase reset, pan, filter balance
    Osc1Part = 1u << 1, Osc2Part = 1u << 2, Osc3Part = 1u << 3,
    Env1Part = 1u << 4, Env2Part = 1u << 5,
    Filter1Part = 1u << 6, Filter2Part = 1u << 7,
    Lfo1Part = 1u << 8, Lfo2Part = 1u << 9,
    DistortionPart = 1u << 10,
    AllParts = (1u << 11) - 1,
  };
  // The parts that take parameter p (the oscillators also take the voice transpose).
  static uint32_t partsOf(int param);

  void init(NoiseSeeds& seeds);  // the oscillators' and LFOs' seeds from seeds, in their order
  void applyParams(const float* params) { applyParams(params, AllParts); }  // the 59 modulated parameters
  // The parts given: set again from params, where the others' parameters are those of their last set.
  void applyParams(const float* params, uint32_t parts);
  void noteOn(int32_t key, int32_t noteVelocity);
  void noteOff();
  void tick();
  // The ticks of count voices (at most maxTickedTogether), the same as ticking each: their LFOs
  // side by side.
  static constexpr int maxTickedTogether = Lfo::maxTickedTogether / 2;
  static void tickSeveral(SynthVoice* const* voices, int count);
  void tickEnvelopes();  // tick without the LFOs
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
