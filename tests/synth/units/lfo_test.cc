#include "synth/units/lfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/numeric.h"

namespace {

constexpr double cycle = 4294967296.0;
// The expected top of the square, and of the saw held at phase 0xFFFFFFFF: one 23-bit step below
// 1, so amount 10 peaks at 10 * (1 - 2^-23).
constexpr float almostOne = 0.99999988079071044921875f;  // 1 - 2^-23

Lfo makeLfo(float mode, float keySync, float oneShot, float rate, float phase, float polarity,
            float amount) {
  Lfo lfo{};
  // The unit reads these by position, so a swapped pair would still compile and quietly test
  // another setting.
  const float params[7] = {mode, keySync, oneShot, rate, phase, polarity, amount};
  lfo.set(params);
  return lfo;
}

// round(2^30 * the float nearest to 2^(10 (rate / 128 - 1))).
uint32_t expectedRateStep(double rate) {
  // Rounding to float comes before the scaling by 2^30. Staying in double would give other low
  // bits, and the step is compared exactly. Rate 96 gives 2^-2.5, about 0.17678.
  const float scale = static_cast<float>(std::pow(2.0, 10.0 * (rate / 128.0 - 1.0)));
  return static_cast<uint32_t>(std::nearbyint(std::ldexp(static_cast<double>(scale), 30)));
}

TEST(Lfo, RateSteps) {
  // 2^20 at rate 0 (4096 steps per cycle), 2^25 at 64 (128 steps), 2^30 at 128 (4 steps).
  struct Case { float rate; uint32_t step; };
  const Case cases[] = {{0, 1u << 20}, {64, 1u << 25}, {128, 1u << 30}, {96, expectedRateStep(96)},
                        {127, expectedRateStep(127)}, {33, expectedRateStep(33)}};
  for (const Case& c : cases) EXPECT_EQ(makeLfo(0, 0, 0, c.rate, 0, 0, 1).rateStep, c.step) << c.rate;
}

TEST(Lfo, WaveformsOverOneCycle) {
  // Rate 64: 128 steps per cycle. Expected values from the ideal shapes at phase n / 128.
  struct Case { int mode; double (*wave)(double); double tolerance; };
  // A tolerance of 0 demands equality. The triangle's falling half lies 2^-23 below the ideal
  // line, so its peak at n = 64 is 1 - 2^-23.
  const Case cases[] = {
      {0, [](double t) { return t; }, 0.0},
      {1, [](double t) { return t < 0.5 ? 2.0 * t : 2.0 * (1.0 - t) - std::ldexp(1.0, -23); }, 0.0},
      {2, [](double t) { return t < 0.5 ? 0.0 : 1.0 - std::ldexp(1.0, -23); }, 0.0},
      {3, [](double t) { return 0.5 * std::sin(2.0 * M_PI * t) + 0.5; }, 4e-6},
      {5, [](double t) { return t; }, 0.0},  // undefined waveforms play the saw
      {7, [](double t) { return t; }, 0.0},
  };
  for (const Case& c : cases) {
    Lfo lfo = makeLfo(c.mode, 0, 0, 64, 0, 0, 1);
    for (int n = 0; n < 128; ++n) {
      lfo.tick();
      const double t = n / 128.0;
      double expected = c.wave(t);
      if (c.mode == 1 && n == 0) expected = 0.0;
      EXPECT_NEAR(lfo.output, expected, c.tolerance) << c.mode << " step " << n;
    }
  }
}

TEST(Lfo, SineIsTheFastSineOfThePhaseAngle) {
  // Bit for bit the engine's sine of 2 pi times the phase fraction, also on either side of the
  // quarter turns where the fold changes piece (512 phase steps move the fraction by one unit).
  const auto expected = [](uint32_t phase) {
    return 0.5f * dsp::fastSine(dsp::twoPi * dsp::phaseFraction(phase)) + 0.5f;
  };
  std::vector<uint32_t> phases = {0u, 0xFFFFFFFFu};
  for (uint32_t quarter : {0x40000000u, 0x80000000u, 0xC0000000u})
    for (int k = -6; k <= 6; ++k) phases.push_back(quarter + static_cast<uint32_t>(k * 512));
  for (uint32_t p = 0; p < 4096; ++p) phases.push_back(p * 0x000FFFF1u);
  Lfo lfo = makeLfo(3, 0, 0, 0, 0, 0, 1);
  for (uint32_t phase : phases) {
    lfo.phase = phase;
    lfo.tick();
    EXPECT_EQ(lfo.output, expected(phase)) << std::hex << phase;
  }
}

TEST(Lfo, Polarities) {
  struct Case { float polarity; float amount; double low, high; };
  // Saw over one cycle: positive [0, a), negative (-a, 0], bipolar [-a/2, a/2); 3 acts as positive.
  const Case cases[] = {{0, 100, 0, 100}, {1, 100, -100, 0}, {2, 100, -50, 50}, {3, 40, 0, 40}};
  for (const Case& c : cases) {
    Lfo lfo = makeLfo(0, 0, 0, 64, 0, c.polarity, c.amount);
    double lowest = 1e9, highest = -1e9;
    for (int n = 0; n < 128; ++n) {
      lfo.tick();
      const double expected = c.polarity == 1 ? -(n / 128.0) * c.amount
                              : c.polarity == 2 ? (n / 128.0) * c.amount - c.amount / 2.0
                                                : (n / 128.0) * c.amount;
      EXPECT_NEAR(lfo.output, expected, 1e-5) << c.polarity << " " << n;
      lowest = std::min(lowest, static_cast<double>(lfo.output));
      highest = std::max(highest, static_cast<double>(lfo.output));
    }
    EXPECT_NEAR(c.polarity == 1 ? highest : lowest, c.polarity == 1 ? c.high : c.low, 1e-6);
    // The far end is not reached, hence the strict comparison: the last step, n = 127, gives
    // 99.21875 for amount 100, or 49.21875 when bipolar.
    EXPECT_LT(c.polarity == 1 ? -lowest : highest, c.polarity == 1 ? -c.low : c.high);
  }
}

TEST(Lfo, SquareFullAmount) {
  Lfo lfo = makeLfo(2, 0, 0, 128, 0, 0, 128);  // 4 steps per cycle
  const float expected[8] = {0, 0, 128 * almostOne, 128 * almostOne, 0, 0, 128 * almostOne, 128 * almostOne};
  for (float e : expected) {
    lfo.tick();
    EXPECT_EQ(lfo.output, e);
  }
}

TEST(Lfo, OneShotHoldsTheCycleEnd) {
  struct Case { int mode; float hold; };
  const Case cases[] = {{0, 10 * almostOne}, {2, 10 * almostOne}, {1, 0.0f}};
  for (const Case& c : cases) {
    Lfo lfo = makeLfo(c.mode, 1, 1, 128, 0, 0, 10);
    // A leftover phase shows that noteOn with key sync returns to the start phase; otherwise the
    // saw's first value would not be 0.
    lfo.phase = 0x12345678u;
    lfo.noteOn();
    lfo.tick();
    if (c.mode == 0) {
      EXPECT_EQ(lfo.output, 0.0f);  // rises from 0
    }
    // Four steps of 2^30 would wrap the phase to 0. One-shot pins it at 0xFFFFFFFF instead, and
    // the remaining ticks must not move it.
    for (int n = 0; n < 20; ++n) lfo.tick();
    EXPECT_EQ(lfo.phase, 0xFFFFFFFFu);
    EXPECT_EQ(lfo.output, c.hold) << c.mode;
  }
  Lfo sine = makeLfo(3, 1, 1, 128, 0, 0, 10);
  sine.noteOn();
  for (int n = 0; n < 20; ++n) sine.tick();
  // At the cycle end the sine is back at its midpoint, 0.5 * 10 = 5.
  EXPECT_NEAR(sine.output, 5.0, 1e-4);
}

TEST(Lfo, KeySyncStartsAtTheStartPhase) {
  // Phase 64 of 128 is half a cycle, so the saw starts at 0.5 * 100 = 50.
  Lfo saw = makeLfo(0, 1, 0, 64, 64, 0, 100);
  saw.phase = 0x01020304u;
  saw.noteOn();
  saw.tick();
  EXPECT_EQ(saw.output, 50.0f);
  // Exactly half a cycle already belongs to the square's high part.
  Lfo square = makeLfo(2, 1, 0, 64, 64, 0, 100);
  square.noteOn();
  square.tick();
  EXPECT_EQ(square.output, 100.0f * almostOne);
  EXPECT_EQ(makeLfo(0, 1, 0, 64, 128, 0, 1).startPhase, 0u);  // 128 wraps to 0, as 0 does
}

TEST(Lfo, WithoutKeySyncThePhaseRunsOn) {
  // The start phase of 64 is a decoy: applied by set or noteOn, it would add 2^31 to the phase
  // checked below.
  Lfo lfo = makeLfo(0, 0, 0, 64, 64, 0, 1);
  for (int n = 0; n < 5; ++n) lfo.tick();
  lfo.noteOn();
  EXPECT_EQ(lfo.phase, 5u << 25);
}

TEST(Lfo, SampleAndHoldDrawsAfterEveryWrap) {
  Lfo lfo = makeLfo(4, 0, 0, 128, 0, 0, 1);
  lfo.noiseSeed = 1000;
  uint32_t seed = 1000;
  // Phase 0 after init is not a wrap: the first value comes from the seed itself.
  for (int n = 0; n < 12; ++n) {
    // With 4 steps per cycle the wraps fall at n = 4 and n = 8; between them the value must hold.
    if (n > 0 && n % 4 == 0) seed = dsp::lcgNext(seed);
    lfo.tick();
    EXPECT_EQ(lfo.output, dsp::phaseFraction(seed)) << n;
  }
  // Key sync draws at the first tick after the note-on.
  Lfo synced = makeLfo(4, 1, 0, 64, 32, 0, 1);
  synced.noiseSeed = 5;
  synced.noteOn();
  synced.tick();
  EXPECT_EQ(synced.output, dsp::phaseFraction(dsp::lcgNext(5)));
  // One step of 1/128 from a quarter cycle does not wrap, so the note-on must cause a single draw
  // and this tick repeats it.
  synced.tick();
  EXPECT_EQ(synced.output, dsp::phaseFraction(dsp::lcgNext(5)));
}

}  // namespace
