/*
 * Drives a single voice through its life, from patch values through applyParams, noteOn and tick
 * to render, and checks its fields and stereo output against figures worked out by hand. The rate
 * constants are set up first in each test, and parameters are applied before a note starts.
 * Several tests use a patch whose oscillator output is constant, so gains can be read straight
 * from the samples. The channel buffer is shared by the tests, so those that render clear or fill
 * it beforehand.
 */
#include "synth/voice.h"

#include <gtest/gtest.h>

#include <cmath>

#include "synth/block_buffers.h"
#include "dsp/numeric.h"
#include "tests/support/patch_builder.h"

namespace {

using namespace testsupport;

// The voice parameters from a test Patch.
void paramsOf(const TestPatch& p, float* params) {
  // Values are copied unscaled and keep their index, so the same index names a parameter in the
  // patch and in params.
  for (int i = 0; i < schema::voiceParamCount; ++i) params[i] = p.bytes[i];
}

// A voice whose oscillator 1 is a pulse of colour 0, panned hard left; at level 128 (reached only
// through modulation, set by constantParams) it is the constant -1.
TestPatch constantPatch() { return sinePatch().set(osc1, 2).set(at("osc1.colour"), 0).set(pan, 0); }

// The level is written after the copy, which would otherwise replace it with the patch's byte.
void constantParams(const TestPatch& p, float* params) {
  paramsOf(p, params);
  params[at("osc1.level")] = 128.0f;
}

// Left and right alternate: frame i is at 2 * i and 2 * i + 1. A render here must stay within
// maxBlockFrames.
float channelMix[2 * maxBlockFrames];  // the channel the voice under test adds into
float* channelBuffer() { return channelMix; }

void clearChannel(int frames) {
  for (int i = 0; i < 2 * frames; ++i) channelBuffer()[i] = 0.0f;
}

TEST(Voice, PanGains) {
  setupRateConstants(44100);
  struct Case { uint8_t pan; double left, right; };
  // The squares of the two gains add up to 1, with pan / 128 as the right side's share: pan 32
  // gives sqrt(96/128) and sqrt(32/128) = 0.5. Pan 127 therefore still leaves sqrt(1/128) on the
  // left.
  const Case cases[] = {{64, std::sqrt(0.5), std::sqrt(0.5)}, {0, 1.0, 0.0}, {127, std::sqrt(1.0 / 128), std::sqrt(127.0 / 128)},
                        {32, std::sqrt(0.75), 0.5}};
  for (const Case& c : cases) {
    SynthVoice voice{};
    float params[schema::voiceParamCount];
    paramsOf(sinePatch().set(pan, c.pan), params);
    voice.applyParams(params);
    EXPECT_FLOAT_EQ(voice.panLeft, static_cast<float>(c.left)) << int(c.pan);
    EXPECT_FLOAT_EQ(voice.panRight, static_cast<float>(c.right)) << int(c.pan);
  }
}

TEST(Voice, FilterBalanceGains) {
  setupRateConstants(44100);
  struct Case { float balance; float gain1, gain2; };
  // Below 64 the second gain is balance / 64, above it the first is (128 - balance) / 64: 32 gives
  // 1 and 0.5, 127 gives 1/64 and 1. These fractions are exact in a float, so the checks can ask
  // for equality.
  const Case cases[] = {{64, 1, 1}, {0, 1, 0}, {127, 1.0f / 64, 1}, {128, 0, 1}, {32, 1, 0.5f}, {96, 0.5f, 1}};
  for (const Case& c : cases) {
    SynthVoice voice{};
    float params[schema::voiceParamCount];
    paramsOf(sinePatch(), params);
    params[filterBalance] = c.balance;
    voice.applyParams(params);
    EXPECT_EQ(voice.filter1Gain, c.gain1) << c.balance;
    EXPECT_EQ(voice.filter2Gain, c.gain2) << c.balance;
  }
}

TEST(Voice, AmplitudeRampsAcrossTheBlock) {
  // Amplitude 0 and an envelope output of 64 at the tick: frame i has gain i / 256, the next block
  // starts at 0.5.
  setupRateConstants(44100);
  SynthVoice voice{};
  float params[schema::voiceParamCount];
  constantParams(constantPatch().set(at("env1.gain"), 64), params);  // attack 0: level 128 at once, gain 1/2
  voice.applyParams(params);
  voice.noteOn(60, 100);
  voice.tick();
  ASSERT_EQ(voice.env1.output, 64.0f);
  clearChannel(128);
  voice.render(channelMix, 128);
  for (int i = 0; i < 128; ++i) {
    // The rise of 0.5 is spread over 128 frames, 1/256 each, and the signal is -1: frame 64 reads
    // -0.25. The right side stays at zero because the patch is panned hard left.
    EXPECT_EQ(channelBuffer()[2 * i], -i / 256.0f) << i;
    EXPECT_EQ(channelBuffer()[2 * i + 1], 0.0f) << i;
  }
  EXPECT_EQ(voice.amplitude, 0.5f);
}

TEST(Voice, RenderAddsIntoTheChannelBuffer) {
  setupRateConstants(44100);
  SynthVoice voice{};
  float params[schema::voiceParamCount];
  constantParams(constantPatch().set(pan, 64), params);
  voice.applyParams(params);
  voice.noteOn(60, 100);
  // Set by hand after noteOn and without a tick, so the gain stays at 0.5 for the whole render.
  voice.amplitude = 0.5f;
  voice.amplitudeStep = 0.0f;
  for (int i = 0; i < 16; ++i) channelBuffer()[i] = 1.0f;
  voice.render(channelMix, 8);
  const float side = static_cast<float>(std::sqrt(0.5));
  // The brackets give the voice's share first and the sum second, so the expected value rounds in
  // that order; it is about 0.646.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(channelBuffer()[i], 1.0f + (-0.5f * side)) << i;
}

TEST(Voice, FilterRoutings) {
  // With both filters in bypass, parallel routing sums them with the balance weights; the other
  // routings pass the signal once.
  setupRateConstants(44100);
  struct Case { uint8_t routing, balance; float scale; };
  // In parallel routing the scale is the sum of the balance gains: 96 gives 0.5 + 1 = 1.5, and 0
  // gives 1 + 0 = 1. Routing 9 is expected to pass the signal once, like 0, 1 and 3.
  const Case cases[] = {{2, 64, 2.0f}, {2, 0, 1.0f}, {2, 96, 1.5f}, {0, 64, 1.0f}, {1, 64, 1.0f}, {3, 64, 1.0f}, {9, 64, 1.0f}};
  for (const Case& c : cases) {
    SynthVoice voice{};
    voice.init(standaloneNoiseSeeds());
    float params[schema::voiceParamCount];
    constantParams(constantPatch().set(filterRouting, c.routing).set(filterBalance, c.balance), params);
    voice.applyParams(params);
    voice.noteOn(60, 100);
    voice.amplitude = 1.0f;
    voice.amplitudeStep = 0.0f;
    clearChannel(4);
    voice.render(channelMix, 4);
    EXPECT_EQ(channelBuffer()[0], -c.scale) << int(c.routing) << " " << int(c.balance);
  }
}

TEST(Voice, PhaseResetOnlyWhenAsked) {
  setupRateConstants(44100);
  for (uint8_t reset : {0, 1}) {
    SynthVoice voice{};
    voice.init(standaloneNoiseSeeds());
    float params[schema::voiceParamCount];
    paramsOf(sinePatch().set(phaseReset, reset).set(osc2, 1).set(osc3, 2), params);
    voice.applyParams(params);
    voice.noteOn(60, 100);
    clearChannel(100);
    voice.render(channelMix, 100);
    const uint32_t phase = voice.osc1.phase;
    // 100 frames at note 60's increment make 1274006000, which fits in 32 bits without wrapping.
    // It is not zero, so a reset can be told from a phase that was kept.
    ASSERT_EQ(phase, 100u * 12740060u);
    voice.noteOn(67, 100);
    for (const Oscillator* osc : {&voice.osc1, &voice.osc2, &voice.osc3}) {
      EXPECT_EQ(osc->phase, reset ? 0u : phase) << int(reset);
    }
  }
}

TEST(Voice, NoteOnSetsPitchFromNoteAndTranspose) {
  setupRateConstants(44100);
  SynthVoice voice{};
  float params[schema::voiceParamCount];
  // 64 is no transposition: 52 - 64 = -12, so note 72 sounds as 60.
  paramsOf(sinePatch().set(voiceTranspose, 52), params);  // one octave down
  voice.applyParams(params);
  voice.noteOn(72, 90);
  EXPECT_EQ(voice.osc1.baseNote, 60.0f);
  EXPECT_EQ(voice.osc1.increment, 12740060);
  EXPECT_EQ(voice.velocity, 90.0f);
  EXPECT_EQ(voice.gate, 1);
}

// The second noteOn must change the stage and leave the level alone; starting again from zero
// would make the amplitude jump.
TEST(Voice, RetriggerDuringReleaseRisesFromTheCurrentLevel) {
  setupRateConstants(44100);
  SynthVoice voice{};
  float params[schema::voiceParamCount];
  paramsOf(sinePatch().set(env1, 64).set(env2, 64), params);  // attack steps of 2
  voice.applyParams(params);
  voice.noteOn(60, 100);
  for (int i = 0; i < 10; ++i) voice.tick();
  voice.noteOff();
  voice.tick();
  const float released = voice.env1.level;
  ASSERT_EQ(voice.env1.stage, Envelope::Release);
  voice.noteOn(62, 100);
  EXPECT_EQ(voice.env1.stage, Envelope::Attack);
  EXPECT_EQ(voice.env1.level, released);
  voice.tick();
  EXPECT_EQ(voice.env1.level, released + 2.0f);
  // Compared with the first envelope's level, which works because both envelopes have the same
  // attack setting and went through the same ticks.
  EXPECT_EQ(voice.env2.level, released + 2.0f);
}

}  // namespace
