/*
 * Checks the distortion unit mode by mode: overdrive (1), clipper (2), bit crusher (3),
 * sample-rate reducer (4), the voice filter (5 to 9) and pass-through for the undefined modes
 * tried. A unit is initialised, given four parameters through set, and then rendered in mono or
 * interleaved stereo. Modes 1 to 3 are tested as pure functions of one sample, while the reducer
 * and filter keep state between calls, so those tests depend on render order. Expected values come
 * from closed formulas, from a separate VoiceFilter, or from a freshly set unit.
 */
#include "synth/units/distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/numeric.h"

namespace {

// init runs before set, so the parameters land on cleared state. What a and b mean depends on the
// mode: output level and offset for 1 and 2, amount and flip bits for 3, rate (a) for 4, and the
// two filter parameters for 5 to 9.
Distortion makeDistortion(float mode, float inputGain, float a, float b) {
  Distortion d{};
  d.init();
  const float params[4] = {mode, inputGain, a, b};
  d.set(params);
  return d;
}

// Renders a single sample. That is enough for modes 1 to 3, whose output does not depend on
// earlier input; in the other stateful modes it would advance the unit by one step.
float shape(Distortion& d, float x) {
  float y;
  d.renderMono(&x, &y, 1);
  return y;
}

class DistortionTest : public ::testing::Test {
 protected:
  // The rate constants are set outside the unit, so they are set before each test instead of
  // relying on what an earlier one left.
  void SetUp() override { setupRateConstants(44100); }
};

TEST_F(DistortionTest, InputGainMap) {
  struct Case { float p; float gain; };
  // The gain is 2^((p - 32) / 16), two octaves down at 0 and doubling every 16 steps: 64 gives 2^2
  // = 4 and 127 gives 2^5.9375 = 61.286. The tolerance scales with the gain.
  const Case cases[] = {{0, 0.25f}, {32, 1.0f}, {64, 4.0f}, {127, 61.286f}, {128, 64.0f}};
  for (const Case& c : cases)
    EXPECT_NEAR(makeDistortion(2, c.p, 64, 64).inputGain, c.gain, c.gain * 1e-5) << c.p;
}

TEST_F(DistortionTest, ShapersOnSingleSamples) {
  struct Case { float mode, inputGain, a, b, x, expected, tolerance; };
  const double atan61 = std::atan(std::exp2((127 - 32) / 16.0));
  // For modes 1 and 2, a / 128 is the output level and b = 64 means no offset. In the crusher, 0.4
  // * 32768 = 13107 is less than half a step of 32513 and rounds to 0, while 0.5 gives 16384 and
  // rounds up to one step. An input of -2 rounds to two steps, -65026, and the limit of -32767 is
  // applied after that. A tolerance of 0 demands the exact float.
  const Case cases[] = {
      // overdrive scaled so that 1 comes out at the output level
      {1, 32, 128, 64, 1.0f, 0.9999954f, 1e-6f},
      {1, 32, 128, 64, -1.0f, -0.9999954f, 1e-6f},
      {1, 32, 128, 64, 0.0f, 0.0f, 0.0f},
      {1, 32, 64, 64, 1.0f, 0.4999977f, 1e-6f},
      // input gain 127: y = 61.29, where the curve has folded back to about 0.1204
      {1, 127, 128, 64, 1.0f, static_cast<float>(0.1204 / atan61), 2e-4f},
      {1, 127, 128, 64, 0.02f, 0.57f, 0.01f},
      // offset 128 adds one input gain: an input of 0 sits at atan(1) / atan(1)
      {1, 32, 128, 128, 0.0f, 0.9999954f, 1e-6f},
      {2, 32, 64, 64, 3.0f, 0.5f, 0.0f},
      {2, 32, 64, 64, -3.0f, -0.5f, 0.0f},
      {2, 32, 64, 64, 0.25f, 0.125f, 0.0f},
      {2, 32, 128, 0, 0.5f, -0.5f, 0.0f},  // offset -1
      // the crusher at amount 127: steps of 32513, one per unit of the scaled input
      {3, 32, 127, 0, 0.5f, static_cast<float>(32513.0 / 32768.0), 0.0f},
      {3, 32, 127, 0, 0.4f, 0.0f, 0.0f},
      {3, 32, 127, 0, -2.0f, static_cast<float>(-32767.0 / 32768.0), 0.0f},
      // flip bits 1: silence becomes 512 / 32768
      {3, 32, 0, 1, 0.0f, 0.015625f, 0.0f},
      // flip bits 3 on a negative value: -16384 XOR 0x600
      {3, 32, 0, 3, -0.5f, static_cast<float>((-16384 ^ 0x600) / 32768.0), 0.0f},
  };
  for (const Case& c : cases) {
    Distortion d = makeDistortion(c.mode, c.inputGain, c.a, c.b);
    EXPECT_NEAR(shape(d, c.x), c.expected, c.tolerance)
        << "mode " << c.mode << " gain " << c.inputGain << " a " << c.a << " b " << c.b << " x " << c.x;
  }
}

TEST_F(DistortionTest, CrusherAtAmountZeroRoundsToSixteenBits) {
  Distortion d = makeDistortion(3, 32, 0, 0);
  const float inputs[] = {0.123456f, -0.7654321f, 1.0f, -1.0f, 1.5f, 3.0e-5f, 1.6e-5f};
  for (float x : inputs) {
    // At amount 0 the step is 1 / 32768. An input of 1.6e-5 scales to about 0.52 and rounds up to
    // one step, and 1.0 scales to 32768, which the symmetric limit brings down to 32767.
    double v = std::nearbyint(static_cast<double>(x) * 32768.0);
    v = std::min(32767.0, std::max(-32767.0, v));
    EXPECT_EQ(shape(d, x), static_cast<float>(v / 32768.0)) << x;
  }
}

TEST_F(DistortionTest, ReducerAtRateZeroTakesEvery1024thSample) {
  Distortion d = makeDistortion(4, 32, 0, 0);
  // A 32-bit counter advanced by 2^22 per sample wraps after 2^32 / 2^22 = 1024 samples, and the
  // wrap is what takes a new sample.
  EXPECT_EQ(d.holdStep, 1u << 22);
  const int n = 3 * 1024 + 100;
  std::vector<float> x(n), y(n);
  // A ramp makes the held value tell which sample was taken.
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i + 1);
  // Blocks of 128 do not hold a whole period, so the counter and the held value have to survive
  // from call to call.
  for (int start = 0; start < n; start += 128) d.renderMono(&x[start], &y[start], std::min(128, n - start));
  for (int i = 0; i < n; ++i) {
    // The counter first carries at the 1024th sample (index 1023), then every 1024 samples.
    const float expected = i < 1023 ? 0.0f : static_cast<float>((i + 1) / 1024 * 1024);
    ASSERT_EQ(y[i], expected) << i;
  }
}

TEST_F(DistortionTest, ReducerRates) {
  struct Case { float rate; double takesPerSample; };
  // The rate maps to 2^(10 * (rate / 128 - 1)) takes per sample: 64 gives 2^-5, or 3125 takes in
  // 100000 samples, and 96 gives 2^-2.5.
  const Case cases[] = {{127, std::exp2(10.0 * (127.0 / 128 - 1))}, {64, 1.0 / 32}, {96, std::exp2(-2.5)}};
  for (const Case& c : cases) {
    Distortion d = makeDistortion(4, 32, c.rate, 0);
    const int n = 100000;
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) x[i] = static_cast<float>(i + 1);
    d.renderMono(x.data(), y.data(), n);
    int takes = 0;
    // The ramp does not repeat and starts at 1, so output equals input just where a sample has
    // been taken.
    for (int i = 0; i < n; ++i) takes += y[i] == x[i];
    EXPECT_NEAR(takes, c.takesPerSample * n, 2) << c.rate;
  }
}

TEST_F(DistortionTest, ReducerAtRate128HoldsForGood) {
  Distortion d = makeDistortion(4, 32, 0, 0);
  std::vector<float> x(2048, 0.75f), y(2048);
  d.renderMono(x.data(), y.data(), 1024);  // takes 0.75 at the last sample
  ASSERT_EQ(y[1023], 0.75f);
  const float params[4] = {4, 32, 128, 0};
  d.set(params);
  // By the rate formula 128 would mean one take per sample, a step of 2^32 that does not fit in 32
  // bits. The step is 0 instead: the counter stands still and the value already held stays.
  EXPECT_EQ(d.holdStep, 0u);
  for (float& v : x) v = -0.25f;
  for (int block = 0; block < 100; ++block) d.renderMono(x.data(), y.data(), 2048);
  for (float v : y) ASSERT_EQ(v, 0.75f);
}

TEST_F(DistortionTest, FilterModesRunTheVoiceFilter) {
  for (int mode = 5; mode <= 9; ++mode) {
    Distortion d = makeDistortion(static_cast<float>(mode), 32, 70, 90);
    VoiceFilter reference{};
    reference.init();
    // Modes 5 to 9 are the filter's modes 1 to 5, and a and b go through as its other two
    // parameters. Input gain 32 is a gain of 1, so both units see the same signal.
    const float filterParams[3] = {static_cast<float>(mode - 4), 70, 90};
    reference.set(filterParams);
    std::vector<float> x(256), y(256), expected(256);
    for (int i = 0; i < 256; ++i) x[i] = static_cast<float>(std::sin(0.3 * i) + 0.2 * std::cos(2.1 * i));
    d.renderMono(x.data(), y.data(), 256);
    reference.render(x.data(), expected.data(), 256);
    EXPECT_EQ(y, expected) << mode;
  }
}

TEST_F(DistortionTest, UndefinedModesPassTheSignal) {
  for (float mode : {10.0f, 11.0f, 64.0f, 127.0f, 255.0f}) {
    // Gain 90 is about 12.3, so equality with the input shows that these modes skip the gain as
    // well.
    Distortion d = makeDistortion(mode, 90, 30, 100);
    const float in[6] = {0.5f, -3.0f, 0.0f, 1e-3f, 2.0f, -0.125f};
    float mono[6], stereo[6];
    d.renderMono(in, mono, 6);
    d.renderStereo(in, stereo, 3);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(mono[i], in[i]) << mode;
      EXPECT_EQ(stereo[i], in[i]) << mode;
    }
  }
}

TEST_F(DistortionTest, ModeChangeKeepsHeldValueAndFilterState) {
  Distortion d = makeDistortion(4, 32, 0, 0);
  std::vector<float> x(1024, 0.5f), y(1024);
  d.renderMono(x.data(), y.data(), 1024);
  const float toFilter[4] = {5, 32, 64, 0};
  d.set(toFilter);
  d.renderMono(x.data(), y.data(), 100);
  // The filter state is noted here, then has to survive a switch to the reducer, one rendered
  // sample there and the switch back.
  const float filterLow = d.filterLeft.low;
  const float back[4] = {4, 32, 0, 0};
  d.set(back);
  EXPECT_EQ(d.heldLeft, 0.5f);
  d.renderMono(x.data(), y.data(), 1);
  EXPECT_EQ(y[0], 0.5f);
  const float again[4] = {5, 32, 64, 0};
  d.set(again);
  EXPECT_EQ(d.filterLeft.low, filterLow);
}

TEST_F(DistortionTest, StereoShapersTreatBothSidesAlike) {
  Distortion stereo = makeDistortion(1, 60, 100, 80), mono = makeDistortion(1, 60, 100, 80);
  const int frames = 64;
  std::vector<float> buffer(2 * frames), expected(2 * frames);
  for (int i = 0; i < 2 * frames; ++i) buffer[i] = static_cast<float>(std::sin(0.37 * i));
  // Shapers work sample by sample, so a mono run over the interleaved buffer is a valid reference.
  // The stereo call writes into its own input, which must be allowed.
  mono.renderMono(buffer.data(), expected.data(), 2 * frames);
  stereo.renderStereo(buffer.data(), buffer.data(), frames);
  EXPECT_EQ(buffer, expected);
}

TEST_F(DistortionTest, StereoReducerSamplesBothSidesAtOnce) {
  Distortion d = makeDistortion(4, 32, 0, 0);
  const int frames = 2100;
  std::vector<float> buffer(2 * frames);
  for (int i = 0; i < frames; ++i) {
    buffer[2 * i] = static_cast<float>(i + 1);
    // The right side is the negated left, so a frame whose sides were taken at different times
    // breaks the pairing. The counter moves once per frame; counting both samples would take a
    // value every 512 frames.
    buffer[2 * i + 1] = -static_cast<float>(i + 1);
  }
  d.renderStereo(buffer.data(), buffer.data(), frames);
  for (int i = 0; i < frames; ++i) {
    const float expected = i < 1023 ? 0.0f : static_cast<float>((i + 1) / 1024 * 1024);
    ASSERT_EQ(buffer[2 * i], expected) << i;
    ASSERT_EQ(buffer[2 * i + 1], -expected) << i;
  }
}

TEST_F(DistortionTest, StereoFilterKeepsSidesApart) {
  for (int mode = 5; mode <= 9; ++mode) {
    Distortion d = makeDistortion(static_cast<float>(mode), 32, 60, 100);
    const int frames = 200;
    std::vector<float> buffer(2 * frames, 0.0f);
    std::vector<float> left(frames);
    // The right side stays at zero input, so any nonzero output there must have leaked from the
    // left.
    for (int i = 0; i < frames; ++i) buffer[2 * i] = left[i] = static_cast<float>(std::sin(0.2 * i));
    VoiceFilter reference{};
    reference.init();
    const float filterParams[3] = {static_cast<float>(mode - 4), 60, 100};
    reference.set(filterParams);
    reference.render(left.data(), left.data(), frames);
    d.renderStereo(buffer.data(), buffer.data(), frames);
    for (int i = 0; i < frames; ++i) {
      ASSERT_EQ(buffer[2 * i], left[i]) << mode << " frame " << i;
      ASSERT_EQ(buffer[2 * i + 1], 0.0f) << mode << " frame " << i;
    }
    // A stride of 2 lets each filter step over the other side's samples in the interleaved buffer.
    EXPECT_EQ(d.filterLeft.stride, 2);
    EXPECT_EQ(d.filterRight.stride, 2);
  }
}

}  // namespace

namespace {

TEST(DistortionSettings, EverySetWithNewValuesIsMapped) {
  // A unit set again and again (as voices and channels do every block) ends with the mapping of its
  // latest parameters, whatever came before.
  setupRateConstants(44100);
  const float a[4] = {1, 60, 100, 80}, b[4] = {3, 20, 5, 2}, c[4] = {9, 40, 70, 90}, d[4] = {4, 32, 30, 0};
  const float e[4] = {1, 90, 50, 30}, f[4] = {9, 40, 71, 90};  // same modes as a and c
  // The order covers an unchanged repeat (a, a), new values in the same mode (a, e), a single
  // changed parameter (c, f) and returns to earlier settings. A set that skips work when nothing
  // changed has to notice each of these.
  const float* sequence[] = {a, a, e, a, b, b, a, c, c, f, a, d, d, c};
  Distortion repeated{};
  repeated.init();
  for (const float* params : sequence) {
    repeated.set(params);
    Distortion fresh{};
    fresh.init();
    fresh.set(params);
    EXPECT_EQ(repeated.mode, fresh.mode);
    EXPECT_EQ(repeated.inputGain, fresh.inputGain);
    // Only the fields the current mode uses are compared; the others may still hold values from an
    // earlier mode.
    if (fresh.mode == 1 || fresh.mode == 2) {
      EXPECT_EQ(repeated.outputGain, fresh.outputGain);
      EXPECT_EQ(repeated.offset, fresh.offset);
    }
    if (fresh.mode == 3) {
      EXPECT_EQ(repeated.crushXor, fresh.crushXor);
    }
    if (fresh.mode == 4) {
      EXPECT_EQ(repeated.holdStep, fresh.holdStep);
    }
    if (fresh.mode >= 5) {
      EXPECT_EQ(repeated.filterLeft.cutoffCoef, fresh.filterLeft.cutoffCoef);
      EXPECT_EQ(repeated.filterRight.damping, fresh.filterRight.damping);
      EXPECT_EQ(repeated.filterLeft.mode, fresh.filterLeft.mode);
    }
  }
  // All-zero parameters on zero-filled storage still map: input gain 0.25, not the stored 0.
  Distortion zero{};
  const float none[4] = {0, 0, 0, 0};
  // init is left out on purpose: with zero-filled storage, zero parameters look like no change,
  // yet the mapping must still be done.
  zero.set(none);
  EXPECT_EQ(zero.inputGain, 0.25f);
  VoiceFilter filter{};
  const float off[3] = {0, 0, 0};
  filter.set(off);
  EXPECT_EQ(filter.cutoffCoef, 1.0f / 1024);
  EXPECT_EQ(filter.damping, 1.0f);
}

}  // namespace
