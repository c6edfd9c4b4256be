#include "synth/units/oscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/noise_seed.h"
#include "dsp/numeric.h"

namespace {

constexpr double cycle = 4294967296.0;  // 2^32

// An oscillator whose corner-relevant values are multiples of 512, so that the 23-bit fractions the
// unit works with equal the exact phases.
Oscillator cornerOscillator(int32_t mode, float level, uint32_t threshold, uint32_t increment,
                            uint32_t phase) {
  Oscillator osc{};
  osc.mode = mode;
  osc.level = level;
  osc.colourThreshold = threshold;
  osc.increment = static_cast<int32_t>(increment);
  osc.phase = phase;
  return osc;
}

// The ideal waveforms over one cycle t in [0, 1).
double triangleSaw(double t, double k, double g) {
  t -= std::floor(t);
  if (t < k) return -g + 2.0 * g * t / k;
  return g - 2.0 * g * (t - k) / (1.0 - k);
}
double pulse(double t, double k, double g) {
  t -= std::floor(t);
  return t < k ? g : -g;
}

// Mean of a piecewise-linear waveform over (a, b]: trapezoids between its corners, which lie at whole
// cycles and at k within each cycle.
template <typename Wave>
double intervalMean(Wave wave, double a, double b, double k) {
  std::vector<double> points = {a};
  for (double base = std::floor(a); base <= b; base += 1.0) {
    for (double corner : {base, base + k}) {
      if (corner > a && corner < b) points.push_back(corner);
    }
  }
  points.push_back(b);
  std::sort(points.begin(), points.end());
  double area = 0.0;
  for (size_t i = 1; i < points.size(); ++i) {
    const double lo = points[i - 1];
    const double hi = points[i];
    const double eps = (hi - lo) * 1e-9;  // one-sided values at the jumps of the pulse
    area += 0.5 * (wave(lo + eps) + wave(hi - eps)) * (hi - lo);
  }
  return area / (b - a);
}

struct CornerCase {
  const char* name;
  uint32_t threshold;
  uint32_t increment;
  uint32_t startPhase;
};

// Steps of 2.2 % to 4.4 % of a cycle so that corner intervals are frequent; thresholds near the cycle
// start and end reach the rare corner cases (interval across the end inside the falling part, and
// across both the peak and the end).
const CornerCase cornerCases[] = {
    {"symmetric", 0x80000000u, 0x05A00000u, 0x00000000u},
    {"peak near start", 0x00800000u, 0x0B400200u, 0xF0000000u},
    {"peak near end", 0xFF800000u, 0x0B400200u, 0xE0000000u},
    {"off centre", 0x30000200u, 0x07654200u, 0x12345600u},
    {"falling saw", 0x00000000u, 0x05A00000u, 0x00000000u},
};

// Which corners each sample's interval holds, counted to be sure every situation was met.
struct Coverage {
  int peak = 0, end = 0, both = 0, endInsideFall = 0;
};

TEST(Oscillator, TriangleSawSamplesAreIntervalMeans) {
  const float g = 0.75f;
  Coverage seen;
  for (const CornerCase& c : cornerCases) {
    Oscillator osc = cornerOscillator(Oscillator::TriangleSaw, g, c.threshold, c.increment, c.startPhase);
    float buffer[280] = {};
    osc.render(buffer, 280);
    const double k = c.threshold / cycle;
    const double d = c.increment / cycle;
    for (int i = 0; i < 280; ++i) {
      const uint32_t phase = c.startPhase + static_cast<uint32_t>(i) * c.increment;
      const double p = phase / cycle;
      const double expected =
          intervalMean([&](double t) { return triangleSaw(t, k, g); }, p - d, p, k);
      // The closed forms divide by d: their float rounding grows as 1/d.
      EXPECT_NEAR(buffer[i], expected, 2e-6 / d) << c.name << " sample " << i;
      const bool crossesEnd = p - d < 0.0;
      const double prev = crossesEnd ? p - d + 1.0 : p - d;
      const bool crossesPeak = crossesEnd ? (prev < k || p >= k) && k > 0.0 : prev < k && p >= k;
      seen.peak += crossesPeak && !crossesEnd;
      seen.end += crossesEnd && !crossesPeak;
      seen.both += crossesEnd && prev < k;
      seen.endInsideFall += crossesEnd && prev >= k && p >= k && k > 0.0;
    }
  }
  EXPECT_GT(seen.peak, 0);
  EXPECT_GT(seen.end, 0);
  EXPECT_GT(seen.both, 0);
  EXPECT_GT(seen.endInsideFall, 0);
}

TEST(Oscillator, PulseSamplesAreIntervalMeans) {
  const float g = 0.5f;
  for (const CornerCase& c : cornerCases) {
    Oscillator osc = cornerOscillator(Oscillator::Pulse, g, c.threshold, c.increment, c.startPhase);
    float buffer[280] = {};
    osc.render(buffer, 280);
    const double k = c.threshold / cycle;
    const double d = c.increment / cycle;
    for (int i = 0; i < 280; ++i) {
      const uint32_t phase = c.startPhase + static_cast<uint32_t>(i) * c.increment;
      const double p = phase / cycle;
      const double expected = intervalMean([&](double t) { return pulse(t, k, g); }, p - d, p, k);
      EXPECT_NEAR(buffer[i], expected, 2e-6 / d) << c.name << " sample " << i;
    }
  }
}

TEST(Oscillator, StepBelowResolutionGivesWaveformAtPhase) {
  // An increment below 512 makes the 23-bit step 0; the samples are then the waveform's value at the
  // phase itself, also where the phase wraps past the cycle end.
  const float g = 1.0f;
  const uint32_t increment = 300;
  const uint32_t threshold = 0x40000000u;  // k = 0.25
  const uint32_t starts[] = {0xFFFFFF00u, 0x3FFFFF00u, 0x12345678u};
  for (int32_t mode : {Oscillator::TriangleSaw, Oscillator::Pulse}) {
    for (uint32_t start : starts) {
      Oscillator osc = cornerOscillator(mode, g, threshold, increment, start);
      float buffer[16] = {};
      osc.render(buffer, 16);
      for (int i = 0; i < 16; ++i) {
        const uint32_t phase = start + static_cast<uint32_t>(i) * increment;
        const double p = (phase >> 9) / 8388608.0;
        const double expected = mode == Oscillator::Pulse ? pulse(p, 0.25, g) : triangleSaw(p, 0.25, g);
        ASSERT_TRUE(std::isfinite(buffer[i])) << mode << " " << start << " " << i;
        EXPECT_NEAR(buffer[i], expected, 1e-6) << mode << " " << start << " " << i;
      }
    }
  }
}

TEST(Oscillator, TriangleAwayFromCornersIsWaveformHalfASampleBack) {
  const uint32_t increment = 0x00100000u;  // 1/4096 of a cycle
  Oscillator osc = cornerOscillator(Oscillator::TriangleSaw, 1.0f, 0x80000000u, increment, 0x10000000u);
  float buffer[64] = {};
  osc.render(buffer, 64);
  const double d = increment / cycle;
  for (int i = 0; i < 64; ++i) {
    const double p = (0x10000000u + i * static_cast<double>(increment)) / cycle;
    EXPECT_NEAR(buffer[i], triangleSaw(p - d / 2.0, 0.5, 1.0), 1e-6) << i;
  }
}

TEST(Oscillator, PitchOfNoteSixtyAndSixtyNine) {
  setupRateConstants(44100);
  struct Case { float baseNote; double hertz; };
  const Case cases[] = {{60.0f, 130.8127899}, {69.0f, 220.0}, {48.0f, 65.40639}};
  for (const Case& c : cases) {
    Oscillator osc{};
    osc.baseNote = c.baseNote;
    const float params[6] = {1, 0, 64, 64, 64, 127};
    osc.set(params);
    EXPECT_NEAR(osc.increment * 44100.0 / cycle, c.hertz, 1e-4) << c.baseNote;
  }
  Oscillator osc{};
  osc.baseNote = 60.0f;
  const float params[6] = {1, 0, 64, 64, 64, 127};
  osc.set(params);
  EXPECT_EQ(osc.increment, 12740060);
}

TEST(Oscillator, ParameterMapping) {
  setupRateConstants(44100);
  struct Case { float params[6]; int32_t mode; int32_t ring; uint32_t threshold; float damping; float level; };
  const Case cases[] = {
      {{1, 0, 64, 64, 64, 128}, 1, 0, 0x80000000u, 1.0f - static_cast<float>(std::sqrt(0.5)), 1.0f},
      {{2, 1, 64, 64, 0, 64}, 2, 1, 0, 1.0f, 0.5f},
      {{9, 3, 64, 64, 128, 0}, 9, 3, 0, 0.0f, 0.0f},  // colour 128 wraps to threshold 0
      {{5, 0, 64, 64, 32, 32}, 5, 0, 0x40000000u, 0.5f, 0.25f},
  };
  for (const Case& c : cases) {
    Oscillator osc{};
    osc.set(c.params);
    EXPECT_EQ(osc.mode, c.mode);
    EXPECT_EQ(osc.ringMod, c.ring);
    EXPECT_EQ(osc.colourThreshold, c.threshold) << c.params[4];
    EXPECT_FLOAT_EQ(osc.noiseDamping, c.damping) << c.params[4];
    EXPECT_EQ(osc.level, c.level);
  }
}

TEST(Oscillator, ARepeatedSetFollowsTheNoteAndTheParameters) {
  // The set maps nothing again when nothing changed; a new note under the same parameters, or a
  // parameter changed back and forth, still gives what a fresh oscillator gets.
  setupRateConstants(44100);
  const float params[6] = {1, 0, 64, 64, 20, 100};
  const float louder[6] = {1, 0, 64, 64, 20, 120};
  Oscillator fresh{};
  fresh.init(takeNoiseSeed());
  fresh.baseNote = 69.0f;
  fresh.set(params);
  Oscillator osc{};
  osc.init(takeNoiseSeed());
  osc.baseNote = 57.0f;
  osc.set(params);
  ASSERT_NE(osc.increment, fresh.increment);
  osc.baseNote = 69.0f;
  osc.set(params);
  EXPECT_EQ(osc.increment, fresh.increment);
  osc.set(louder);
  EXPECT_EQ(osc.level, 120.0f * 0.0078125f);
  osc.set(params);
  EXPECT_EQ(osc.level, 100.0f * 0.0078125f);
  EXPECT_EQ(osc.increment, fresh.increment);
}

TEST(Oscillator, ColourZeroAndFullGiveTheSameWave) {
  setupRateConstants(44100);
  for (float mode : {1.0f, 2.0f}) {
    float out[2][128] = {};
    for (int which = 0; which < 2; ++which) {
      Oscillator osc{};
      osc.baseNote = 72.0f;
      const float params[6] = {mode, 0, 64, 64, which == 0 ? 0.0f : 128.0f, 100};
      osc.set(params);
      osc.render(out[which], 128);
    }
    for (int i = 0; i < 128; ++i) EXPECT_EQ(out[0][i], out[1][i]) << mode << " " << i;
    if (mode == 2.0f) {
      for (int i = 0; i < 128; ++i) EXPECT_EQ(out[0][i], -100.0f / 128.0f) << i;  // constant -g
    }
  }
}

TEST(Oscillator, SineFollowsPhase) {
  const float g = 0.5f;
  Oscillator osc = cornerOscillator(Oscillator::Sine, g, 0, 0x01234567u, 0);
  float buffer[256] = {};
  osc.render(buffer, 256);
  EXPECT_EQ(buffer[0], 0.0f);
  for (int i = 0; i < 256; ++i) {
    const double phase = static_cast<uint32_t>(i * 0x01234567u) / cycle;
    EXPECT_NEAR(buffer[i], g * std::sin(2.0 * M_PI * phase), 7e-6) << i;
  }
  Oscillator quarter = cornerOscillator(Oscillator::Sine, 1.0f, 0, 0, 0x40000000u);
  float peak = 0.0f;
  quarter.render(&peak, 1);
  EXPECT_NEAR(peak, 0.9999935, 1e-6);
}

TEST(Oscillator, RingModulationOnFirstOscillatorStaysSilent) {
  for (int32_t mode : {1, 2, 3, 4}) {
    Oscillator osc = cornerOscillator(mode, 1.0f, 0x80000000u, 0x01000000u, 0);
    osc.ringMod = 1;
    osc.noiseFreq = 0.03125f;
    osc.noiseDamping = 0.5f;
    float buffer[64] = {};
    osc.render(buffer, 64);
    for (float v : buffer) EXPECT_EQ(v, 0.0f) << mode;
  }
}

TEST(Oscillator, RingModulationMultipliesAndAddingAdds) {
  Oscillator osc = cornerOscillator(Oscillator::Pulse, 1.0f, 0x80000000u, 0x01000000u, 0x02000000u);
  float buffer[4] = {0.5f, -2.0f, 3.0f, 0.25f};
  Oscillator ring = osc;
  ring.ringMod = 3;  // odd: on
  float ringBuffer[4] = {0.5f, -2.0f, 3.0f, 0.25f};
  osc.render(buffer, 4);
  ring.render(ringBuffer, 4);
  const float inputs[4] = {0.5f, -2.0f, 3.0f, 0.25f};
  for (int i = 0; i < 4; ++i) {  // the pulse is +1 in the first half of the cycle
    EXPECT_EQ(buffer[i], inputs[i] + 1.0f);
    EXPECT_EQ(ringBuffer[i], inputs[i]);
  }
}

TEST(Oscillator, PhaseModulationPushesByBufferAndReplacesIt) {
  const uint32_t increment = 0x00800000u;
  const float g = 0.8f;
  // Nothing before it: a plain sine.
  Oscillator plain = cornerOscillator(Oscillator::PhaseMod, g, 0, increment, 0);
  float silent[128] = {};
  plain.render(silent, 128);
  for (int i = 0; i < 128; ++i) {
    EXPECT_NEAR(silent[i], g * std::sin(2.0 * M_PI * i * (increment / cycle)), 1e-5) << i;
  }
  // A buffer value of 0.125 pushes the phase a quarter cycle; the earlier sum is replaced.
  Oscillator pushed = cornerOscillator(Oscillator::PhaseMod, g, 0, increment, 0);
  float buffer[128];
  for (float& v : buffer) v = 0.125f;
  pushed.render(buffer, 128);
  for (int i = 0; i < 128; ++i) {
    EXPECT_NEAR(buffer[i], g * std::cos(2.0 * M_PI * i * (increment / cycle)), 1e-5) << i;
  }
}

TEST(Oscillator, PhaseModulationKeepsTheFoldBackBelowMinusHalfPi) {
  // At phase 0.5 a push m gives the argument 2 pi (2 m + 1.5): m = -0.5 gives pi, m = -1 gives -pi,
  // where the fast sine is not folded and gives 0.0416 instead of 0.
  Oscillator osc = cornerOscillator(Oscillator::PhaseMod, 1.0f, 0, 0, 0x80000000u);
  float atPi[1] = {-0.5f};
  osc.render(atPi, 1);
  EXPECT_NEAR(atPi[0], 0.0, 1e-6);
  float atMinusPi[1] = {-1.0f};
  osc.render(atMinusPi, 1);
  EXPECT_NEAR(atMinusPi[0], 0.0416, 1e-4);
}

TEST(Oscillator, NoiseIgnoresNoteAndTransposeSetsItsColour) {
  setupRateConstants(44100);
  struct Case { float transpose; double freq; };
  const Case cases[] = {{64, std::pow(2.0, -5.0)}, {127, std::pow(2.0, -10.0 / 128.0)}, {0, std::pow(2.0, -10.0)}};
  for (const Case& c : cases) {
    float out[2][64] = {};
    for (int which = 0; which < 2; ++which) {
      Oscillator osc{};
      osc.noiseSeed = 12345;
      osc.baseNote = which == 0 ? 30.0f : 90.0f;
      const float params[6] = {4, 0, c.transpose, 64, 64, 128};
      osc.set(params);
      EXPECT_FLOAT_EQ(osc.noiseFreq, static_cast<float>(c.freq));
      osc.render(out[which], 64);
    }
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[0][i], out[1][i]) << i;
  }
}

TEST(Oscillator, NoiseWithColourZeroIsNearlyWhite) {
  // Damping 1 gives v = g (w + band): from rest the first sample is g w (1 + f).
  Oscillator osc{};
  osc.mode = Oscillator::Noise;
  osc.level = 0.5f;
  osc.noiseFreq = 0.03125f;
  osc.noiseDamping = 1.0f;
  osc.noiseSeed = 777;
  float v = 0.0f;
  osc.render(&v, 1);
  const double w = dsp::noiseSample(dsp::lcgNext(777));
  EXPECT_NEAR(v, 0.5 * w * (1.0 + 0.03125), 1e-6);
  EXPECT_EQ(osc.phase, 0u);  // noise leaves the phase alone
}

TEST(Oscillator, FreshOscillatorsMakeDifferentNoise) {
  useSeedCounter(99);
  Oscillator a{}, b{};
  a.init(takeNoiseSeed());
  b.init(takeNoiseSeed());
  useCycleCounterSeeds();
  const float params[6] = {4, 0, 64, 64, 64, 128};
  a.set(params);
  b.set(params);
  float outA[32] = {}, outB[32] = {};
  a.render(outA, 32);
  b.render(outB, 32);
  int same = 0;
  for (int i = 0; i < 32; ++i) same += outA[i] == outB[i];
  EXPECT_LT(same, 32);
}

TEST(Oscillator, OnlyLowThreeModeBitsCount) {
  for (int32_t mode : {8, 9, 14, 15}) {
    Oscillator osc = cornerOscillator(mode, 1.0f, 0x80000000u, 0x01000000u, 0);
    Oscillator reference = cornerOscillator(mode & 7, 1.0f, 0x80000000u, 0x01000000u, 0);
    float out[32] = {}, expected[32] = {};
    osc.render(out, 32);
    reference.render(expected, 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], expected[i]) << mode;
    EXPECT_EQ(osc.phase, reference.phase) << mode;
  }
  Oscillator off = cornerOscillator(6, 1.0f, 0x80000000u, 0x01000000u, 0);
  float untouched[4] = {1, 2, 3, 4};
  off.render(untouched, 4);
  EXPECT_EQ(untouched[3], 4.0f);
  EXPECT_EQ(off.phase, 0u);
}

}  // namespace

namespace {

TEST(Oscillator, OutputDoesNotDependOnHowTheBufferIsSplit) {
  // Whole blocks and single samples take different paths through the unit; both must give the
  // same bits, for every mode, with and without ring modulation, at corners and at extreme steps.
  const uint32_t increments[] = {300, 0x00012345u, 0x00ABCDEFu, 0x0B400200u, 0x7FFFFFFFu, 0x80000000u};
  const uint32_t thresholds[] = {0, 0x00800000u, 0x80000000u, 0xFF800000u, 0x12345678u};
  uint32_t noise = 12345;
  for (int32_t mode = 0; mode < 8; ++mode) {
    for (int32_t ring = 0; ring < 2; ++ring) {
      for (uint32_t increment : increments) {
        for (uint32_t threshold : thresholds) {
          Oscillator whole = cornerOscillator(mode, 0.8f, threshold, increment, 0xF0000000u + increment);
          whole.ringMod = ring;
          whole.noiseFreq = 0.1f;
          whole.noiseDamping = 0.3f;
          whole.noiseSeed = 99;
          Oscillator single = whole;
          float a[131], b[131];
          for (int i = 0; i < 131; ++i) {
            noise = dsp::lcgNext(noise);
            a[i] = b[i] = 3.0f * dsp::noiseSample(noise);  // also pushes phase modulation below -pi/2
          }
          whole.render(a, 131);
          for (int i = 0; i < 131; ++i) single.render(b + i, 1);
          for (int i = 0; i < 131; ++i) {
            ASSERT_EQ(dsp::floatToBits(a[i]), dsp::floatToBits(b[i]))
                << "mode " << mode << " ring " << ring << " increment " << increment << " threshold " << threshold
                << " sample " << i;
          }
          EXPECT_EQ(whole.phase, single.phase);
        }
      }
    }
  }
}

}  // namespace
