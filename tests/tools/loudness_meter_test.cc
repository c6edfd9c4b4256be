// The render's loudness meter: the worked figures of ITU-R BS.1770 on test signals, agreement with
// libebur128 (an independent meter, where it is installed), the same values from every kernel form,
// and a true peak that passing over quiet stretches leaves as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/lane_choice.h"
#include "tools/kernels/true_peak_lanes8.h"
#include "tools/loudness_meter.h"

#ifdef HARBOR_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace {

constexpr double pi = std::numbers::pi;
constexpr double rate = 44100;

struct Figures {
  double loudness, truePeak;  // LUFS, linear
};

Figures measure(const std::vector<StereoFrame>& frames, uint32_t request = 4096) {
  LoudnessMeter meter;
  for (size_t done = 0; done < frames.size(); done += request) {
    const size_t n = std::min<size_t>(request, frames.size() - done);
    meter.add(frames.data() + done, static_cast<uint32_t>(n));
  }
  return {meter.integratedLoudness(), meter.truePeak()};
}

// libebur128's figures, each side's true peak from a state of its own as the standard has it.
bool oracle(const std::vector<StereoFrame>& frames, Figures& f) {
#ifdef HARBOR_HAVE_EBUR128
  ebur128_state* state = ebur128_init(2, static_cast<unsigned>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (!frames.empty()) ebur128_add_frames_float(state, &frames[0].left, frames.size());
  double left = 0, right = 0;
  EXPECT_EQ(ebur128_loudness_global(state, &f.loudness), EBUR128_SUCCESS);
  EXPECT_EQ(ebur128_true_peak(state, 0, &left), EBUR128_SUCCESS);
  EXPECT_EQ(ebur128_true_peak(state, 1, &right), EBUR128_SUCCESS);
  f.truePeak = std::fmax(left, right);
  ebur128_destroy(&state);
  return true;
#else
  (void)frames;
  (void)f;
  return false;
#endif
}

double decibels(double linear) { return 20 * std::log10(linear); }

struct Tone {
  double hz, leftAmplitude, rightAmplitude, phase, seconds;
  double fadeIn = 0;  // seconds of a raised cosine from silence: a sudden start overshoots between samples
};

// Tones one after the other.
std::vector<StereoFrame> tones(const std::vector<Tone>& parts) {
  std::vector<StereoFrame> frames;
  for (const Tone& t : parts) {
    const size_t n = static_cast<size_t>(std::llround(t.seconds * rate));
    for (size_t i = 0; i < n; ++i) {
      const double time = static_cast<double>(i) / rate;
      const double fade = time < t.fadeIn ? 0.5 - 0.5 * std::cos(pi * time / t.fadeIn) : 1.0;
      const double s = fade * std::sin(2 * pi * t.hz * time + t.phase);
      frames.push_back({static_cast<float>(t.leftAmplitude * s), static_cast<float>(t.rightAmplitude * s)});
    }
  }
  return frames;
}

// Loudness and true peak to within 0.001 LU and dB of libebur128: the same filters' design, in
// another arrangement and order of rounding (they agree to about 1e-6 dB).
constexpr double oracleLoudnessLu = 0.001, oracleTruePeakDb = 0.001;

// Expectations worked by hand: a 997 Hz sine of amplitude A on both sides reads 20 log10(A) LUFS (a
// full-scale one on one side reads -3.01), below -70 LUFS nothing passes the gate; after 2 s at -20
// LUFS, 2 s at -60 fall under the relative gate but for the three blocks across the change, which
// hold 3/4, 2/4 and 1/4 of the loud part: 10 log10(18.5 / 20) under -20. A sine at a quarter of the
// sample rate, sampled 45 degrees off its crests, has samples of only A / sqrt(2): its true peak, A,
// lies between them, 3 dB above.
TEST(LoudnessMeterTest, WorkedFiguresAndTheOracle) {
  const double inf = INFINITY;
  struct Case {
    const char* what;
    std::vector<Tone> parts;
    double loudness;    // LUFS; NAN: not worked out
    double truePeakDb;  // dBTP
  };
  const Case cases[] = {
      {"silence", {{997, 0, 0, 0, 3}}, -inf, -inf},
      {"997 Hz on both sides at -20 dBFS", {{997, 0.1, 0.1, 0, 3}}, -20.0, -20.0},
      {"997 Hz full scale on the left", {{997, 1.0, 0, 0, 3}}, -3.01, 0.0},
      {"under the absolute gate", {{997, 1.78e-4, 1.78e-4, 0, 3}}, -inf, decibels(1.78e-4)},
      {"shorter than a block", {{997, 0.5, 0.5, 0, 0.39}}, -inf, decibels(0.5)},
      {"the quiet end under the relative gate", {{997, 0.1, 0.1, 0, 2}, {997, 0.001, 0.001, 0, 2}},
       -20.0 + 10 * std::log10(18.5 / 20), -20.0},
      {"between the samples, left", {{11025, 0.5, 0, pi / 4, 3, 0.05}}, NAN, decibels(0.5)},
      {"between the samples, right", {{11025, 0, 0.5, pi / 4, 3, 0.05}}, NAN, decibels(0.5)},
      {"low and high", {{40, 0.3, 0.2, 0, 1.5}, {9000, 0.1, 0.3, 0.3, 1.5}}, NAN, NAN},
  };
  for (const Case& c : cases) {
    const std::vector<StereoFrame> frames = tones(c.parts);
    const Figures f = measure(frames, 1000);
    if (std::isinf(c.loudness)) {
      EXPECT_EQ(f.loudness, c.loudness) << c.what;
    } else if (!std::isnan(c.loudness)) {
      EXPECT_NEAR(f.loudness, c.loudness, 0.02) << c.what;
    }
    if (std::isinf(c.truePeakDb)) {
      EXPECT_EQ(f.truePeak, 0.0) << c.what;
    } else if (!std::isnan(c.truePeakDb)) {
      EXPECT_NEAR(decibels(f.truePeak), c.truePeakDb, 0.05) << c.what;
    }
    Figures o;
    if (!oracle(frames, o)) continue;
    if (std::isinf(o.loudness)) {
      EXPECT_EQ(f.loudness, o.loudness) << c.what;
    } else {
      EXPECT_NEAR(f.loudness, o.loudness, oracleLoudnessLu) << c.what;
    }
    if (o.truePeak == 0) {
      EXPECT_EQ(f.truePeak, 0.0) << c.what;
    } else {
      EXPECT_NEAR(decibels(f.truePeak), decibels(o.truePeak), oracleTruePeakDb) << c.what;
    }
  }
}

// A signal of some length whose levels change: noise, loud and quiet, with bursts.
std::vector<StereoFrame> changingNoise(size_t count) {
  std::vector<StereoFrame> frames(count);
  uint32_t seed = 12345;
  const auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(seed)) * (1.0f / 2147483648.0f);
  };
  for (size_t i = 0; i < count; ++i) {
    const float level = (i / 3000) % 3 == 0 ? 0.5f : (i / 3000) % 3 == 1 ? 0.05f : 0.0f;
    frames[i] = {level * noise(), level * noise()};
  }
  return frames;
}

TEST(LoudnessMeterTest, KernelFormsGiveTheSameValues) {
  const std::vector<StereoFrame> frames = changingNoise(20000);
  const KWeighting k = designKWeighting(rate);
  KWeightingState portable{}, lanes{};
  kWeighPortable(k, portable, frames.data(), static_cast<uint32_t>(frames.size()));
  kWeighSse2(k, lanes, frames.data(), static_cast<uint32_t>(frames.size()));
  for (int side = 0; side < 2; ++side) {
    EXPECT_EQ(portable.energy[side], lanes.energy[side]) << side;
    EXPECT_EQ(portable.w1[side], lanes.w1[side]) << side;
    EXPECT_EQ(portable.y1[side], lanes.y1[side]) << side;
  }

  // The true peak's phases, four frames at a time from each position, so that every value counts.
  const TruePeakTaps& taps = truePeakTaps();
  const float* samples = &frames[0].left;
  for (uint32_t i = TruePeakTaps::reach; i + 4 <= frames.size(); ++i) {
    const float expected = truePeakPortable(taps, samples + 2 * i, 4, 0.0f);
    ASSERT_EQ(truePeakSse2(taps, samples + 2 * i, 4, 0.0f), expected) << "frame " << i;
#if defined(HARBOR_HAVE_TRUE_PEAK_LANES8)
    if (kernels::widest() >= LaneKernels::Avx2) {
      ASSERT_EQ(truePeakAvx2(taps, samples + 2 * i, 4, 0.0f), expected) << "frame " << i;
    }
#endif
  }
}

// The meter passes over stretches whose samples cannot reach the peak found so far, and joins each
// request's first frames to the last ones before: whatever the requests and the kernels, it finds
// what the phases over every frame find. Here the peak lies between the samples of a sine at a
// quarter of the rate, whose samples are lower than those of a slow sine before it.
TEST(LoudnessMeterTest, TruePeakIsThatOfEveryFrameWhateverTheRequests) {
  std::vector<StereoFrame> frames = changingNoise(30000);
  const std::vector<StereoFrame> slow = tones({{50, 0.8, 0.1, 0, 0.2}}), between = tones({{11025, 0.1, 0.9, pi / 4, 0.1}});
  frames.insert(frames.begin() + 5000, slow.begin(), slow.end());
  frames.insert(frames.end() - 7000, between.begin(), between.end());
  std::vector<StereoFrame> padded(TruePeakTaps::reach);  // silence before the first frame
  padded.insert(padded.end(), frames.begin(), frames.end());
  float samplePeak = 0;
  for (const StereoFrame& f : frames) samplePeak = std::fmax(samplePeak, std::fmax(std::fabs(f.left), std::fabs(f.right)));
  const float everyFrame = truePeakPortable(truePeakTaps(), &padded[TruePeakTaps::reach].left,
                                            static_cast<uint32_t>(frames.size()), samplePeak);
  ASSERT_GT(everyFrame, 0.88f);  // the sine between the samples, which starts suddenly
  ASSERT_LT(samplePeak, 0.85f);  // the slow sine's crest

  const LaneKernels levels[] = {LaneKernels::Portable, LaneKernels::Sse2, LaneKernels::Avx2};
  for (const LaneKernels level : levels) {
    kernels::ChoiceScope scope(level);
    for (const uint32_t request : {1u, 5u, 11u, 23u, 64u, 1000u, 65536u}) {
      TruePeak peak;
      for (size_t done = 0; done < frames.size(); done += request) {
        peak.add(frames.data() + done, static_cast<uint32_t>(std::min<size_t>(request, frames.size() - done)));
      }
      EXPECT_EQ(peak.result(), everyFrame) << kernels::name(level) << ", requests of " << request;
    }
  }
}

}  // namespace
