/*
 * Checks the bass shelf against its design formula, its settled gain at both ends of the spectrum,
 * and its state when switched off and on again. Tests set a boost on a zeroed BassBoost and then
 * either read its fields or render interleaved stereo in place.
 */
#include "synth/effects/bass_boost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/numeric.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class BassBoostTest : public ::testing::Test {
 protected:
  // The expected coefficients are worked out for 44100 Hz, so the rate is fixed before each test.
  void SetUp() override { setupRateConstants(44100); }
};

// Gain of a settled signal that alternates or stays constant, after many frames.
float settledOutput(BassBoost& b, float left, float right, bool alternate) {
  const int frames = 128 * 320;
  std::vector<float> buffer(2 * frames);
  for (int i = 0; i < frames; ++i) {
    const float sign = alternate && (i & 1) ? -1.0f : 1.0f;
    buffer[2 * i] = left * sign;
    buffer[2 * i + 1] = right * sign;
  }
  for (int start = 0; start < frames; start += 128) b.render(&buffer[2 * start], 128);
  // Adds both channels' magnitudes in the last frame, so inputs of 0.25 and 0.5 give 0.75 at unity
  // gain, whatever the sign of that frame.
  return std::fabs(buffer[2 * (frames - 1)]) + std::fabs(buffer[2 * (frames - 1) + 1]);
}

TEST_F(BassBoostTest, CoefficientsAtFullBoost) {
  BassBoost b{};
  b.set(128);
  // Audio EQ Cookbook low shelf, S = 1, A = 2, 150 Hz at 44100 Hz, in double precision.
  const double A = 2, w = 2 * kPi * 150 / 44100, k = std::cos(w), beta = std::sin(w) * std::sqrt(2 * A);
  const double a0 = (A + 1) + (A - 1) * k + beta;
  // Same order as actual below: a1, a2, b0, b1, b2, each divided by a0 so that the output term
  // needs no factor.
  const double expected[5] = {-2 * ((A - 1) + (A + 1) * k) / a0, ((A + 1) + (A - 1) * k - beta) / a0,
                              A * ((A + 1) - (A - 1) * k + beta) / a0, 2 * A * ((A - 1) - (A + 1) * k) / a0,
                              A * ((A + 1) - (A - 1) * k - beta) / a0};
  const float actual[5] = {b.a1, b.a2, b.b0, b.b1, b.b2};
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(actual[i], expected[i], 2e-6) << i;
  EXPECT_NEAR(b.b0, 1.010742, 1e-6);
  EXPECT_NEAR(b.b1, -1.978290, 1e-6);
  EXPECT_NEAR(b.b2, 0.968452, 1e-6);
  EXPECT_NEAR(b.a1, -1.978629, 1e-6);
  EXPECT_NEAR(b.a2, 0.978855, 1e-6);
}

TEST_F(BassBoostTest, ShelfGainAtZeroHertzAndHalfTheRate) {
  struct Case { float boost; double dcGain; };
  // The gain at zero hertz is 2^(boost / 64): 64 doubles and 128 quadruples. The 1.5 case shows
  // that the gain follows the unrounded boost: 2 would give 1.0219 instead of 1.0164, beyond the
  // tolerance.
  const Case cases[] = {{64, 2.0}, {128, 4.0}, {1.5f, std::exp2(1.5 / 64)}, {100, std::exp2(100.0 / 64)}};
  for (const Case& c : cases) {
    BassBoost dc{};
    dc.set(c.boost);
    // The float coefficients of a 150 Hz shelf put the settled level within a few 1e-4 of the ideal.
    EXPECT_NEAR(settledOutput(dc, 0.25f, 0.5f, false), 0.75 * c.dcGain, 5e-4 * c.dcGain) << c.boost;
    BassBoost nyquist{};
    nyquist.set(c.boost);
    // At half the sample rate a low shelf has gain 1, so the alternating signal keeps its level of
    // 0.75 at each boost.
    EXPECT_NEAR(settledOutput(nyquist, 0.25f, 0.5f, true), 0.75, 1e-4) << c.boost;
  }
}

TEST_F(BassBoostTest, BoostRoundingToZeroIsOff) {
  for (float boost : {0.0f, 0.3f, 0.5f}) {
    BassBoost b{};
    b.set(boost);
    EXPECT_EQ(b.enabled, 0) << boost;
    float buffer[4] = {0.5f, -0.25f, 1.0f, 2.0f};
    b.render(buffer, 2);
    EXPECT_EQ(buffer[0], 0.5f);
    EXPECT_EQ(buffer[3], 2.0f);
    EXPECT_EQ(b.x1.left, 0.0f) << "history must not advance";
  }
  BassBoost on{};
  on.set(1.5f);
  // 0.5 rounds to 0 but 1.5 rounds to 2, as when ties go to the even number.
  EXPECT_EQ(on.enabled, 2);
}

TEST_F(BassBoostTest, ReenablingUsesOldHistoryAndNewCoefficients) {
  BassBoost b{};
  b.set(64);
  std::vector<float> buffer(2 * 300, 0.5f);
  b.render(buffer.data(), 300);
  // Copied before the later renders, because the last one shifts the history that the expected
  // value depends on.
  const StereoFrame x1 = b.x1, x2 = b.x2, y1 = b.y1, y2 = b.y2;
  b.set(0);  // off for a block: nothing moves
  b.render(buffer.data(), 300);
  b.set(100);
  float frame[2] = {0.125f, -0.125f};
  b.render(frame, 1);
  const double expectedLeft =
      static_cast<double>(b.b0) * 0.125 + ((b.b1 * x1.left - b.a1 * y1.left) + (b.b2 * x2.left - b.a2 * y2.left));
  EXPECT_NEAR(frame[0], expectedLeft, 1e-6);
  EXPECT_EQ(b.x1.left, 0.125f);
  EXPECT_EQ(b.x2.left, x1.left);
}

}  // namespace
