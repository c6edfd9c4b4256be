#include "synth/effects/reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/lane_choice.h"
#include "dsp/numeric.h"

namespace {

std::unique_ptr<Reverb> makeReverb(float time, float highCut, float lowCut, float volume) {
  auto r = std::make_unique<Reverb>();
  r->init();
  const float params[4] = {time, highCut, lowCut, volume};
  r->set(params);
  return r;
}

// Renders the send through the reverb in blocks of 128 frames into a fresh mix.
std::vector<float> renderSend(Reverb& r, const std::vector<float>& send) {
  const int frames = static_cast<int>(send.size());
  std::vector<float> mix(2 * frames, 0.0f);
  for (int start = 0; start < frames; start += 128)
    r.render(&send[start], &mix[2 * start], std::min(128, frames - start));
  return mix;
}

class ReverbTest : public ::testing::Test {
 protected:
  void SetUp() override { setupRateConstants(44100); }
};

TEST_F(ReverbTest, ParameterMapping) {
  auto r = makeReverb(63, 64, 64, 32);
  const double combBase[4] = {0.9663845896720886, 0.9581863880157471, 0.9537839293479919, 0.9509331583976746};
  const double allpassBase[2] = {0.9942600727081299, 0.9980447292327881};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(r->combGain[k], static_cast<float>(combBase[k])) << k;
  for (int j = 0; j < 2; ++j) EXPECT_FLOAT_EQ(r->allpassGain[j], static_cast<float>(allpassBase[j])) << j;
  EXPECT_EQ(r->damping, 0.5f);
  EXPECT_EQ(r->lowCut, 0.0625f);
  EXPECT_EQ(r->inputGain, 0.25f);
  // Time 127: e = (64 / 128)^2, four times the decay time of 63.
  auto slow = makeReverb(127, 128, 0, 128);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(slow->combGain[k], std::pow(combBase[k], 0.25), 1e-6) << k;
  EXPECT_EQ(slow->damping, 1.0f);
  EXPECT_EQ(slow->lowCut, 0.0f);
  // The exponent carries 44100 / rate, so the decay time does not depend on the rate.
  setupRateConstants(88200);
  auto fast = makeReverb(63, 128, 128, 128);
  EXPECT_NEAR(fast->combGain[0], std::pow(combBase[0], 0.5), 1e-6);
  EXPECT_EQ(fast->damping, 0.5f);
  EXPECT_EQ(fast->lowCut, 0.5f);
}

TEST_F(ReverbTest, GainsAreTheCorrectlyRoundedPowersAtEveryTime) {
  // base^e for e = (64 / (time + 1))^2, in long double (64 significant bits) and rounded to float;
  // each value must lie well away from a float rounding midpoint for that rounding to be certain.
  const float bases[6] = {0.9663845896720886f, 0.9581863880157471f, 0.9537839293479919f,
                          0.9509331583976746f, 0.9942600727081299f, 0.9980447292327881f};
  int wrong = 0;
  for (int time = 0; time <= 128; ++time) {
    auto r = makeReverb(static_cast<float>(time), 64, 64, 64);
    const float t = 64.0f / (time + 1.0f);
    const float e = t * t;
    for (int g = 0; g < 6; ++g) {
      const long double exact = std::pow(static_cast<long double>(bases[g]), static_cast<long double>(e));
      const float expected = static_cast<float>(exact);
      const long double other = std::nextafter(expected, exact < expected ? 0.0f : 1.0f);
      const long double midpoint = (expected + other) / 2;
      ASSERT_GT(std::fabs(exact - midpoint), std::fabs(expected - other) * 1e-6L) << time << " " << g;
      const float gain = g < 4 ? r->combGain[g] : r->allpassGain[g - 4];
      if (gain != expected && ++wrong <= 5) ADD_FAILURE() << "time " << time << " gain " << g << ": " << gain;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(ReverbTest, FirstOutputAfterTheShortestComb) {
  // High cut 128 keeps the comb states from decaying (into denormals) before the echoes return.
  struct Case { float highCut, lowCut; };
  const Case cases[] = {{128, 0}, {128, 30}, {128, 100}};
  for (const Case& c : cases) {
    auto r = makeReverb(63, c.highCut, c.lowCut, 128);
    std::vector<float> send(1500, 0.0f);
    send[0] = 1.0f;
    const std::vector<float> mix = renderSend(*r, send);
    // Until a comb's first echo returns, the four states are equal in size with alternating signs.
    for (int i = 0; i < 1309; ++i) ASSERT_EQ(mix[2 * i], 0.0f) << "left frame " << i;
    for (int i = 0; i < 1327; ++i) ASSERT_EQ(mix[2 * i + 1], 0.0f) << "right frame " << i;
    EXPECT_NE(mix[2 * 1309], 0.0f) << c.highCut;
    EXPECT_NE(mix[2 * 1327 + 1], 0.0f) << c.highCut;
  }
}

TEST_F(ReverbTest, DarkenedCombsCancelUntilTheirFirstEcho) {
  // With a damped comb loop the states follow the input with a lag, but combs 2 and 4 mirror 1 and 3
  // exactly, so the sum stays exactly 0 until comb 1's line returns its first sample.
  for (float highCut : {64.0f, 100.0f}) {
    auto r = makeReverb(63, highCut, 0, 128);
    std::vector<float> send(1500);
    for (int i = 0; i < 1500; ++i) send[i] = static_cast<float>(0.5 + 0.4 * std::sin(0.013 * i));
    const std::vector<float> mix = renderSend(*r, send);
    for (int i = 0; i < 1309; ++i) ASSERT_EQ(mix[2 * i], 0.0f) << highCut << " left frame " << i;
    for (int i = 0; i < 1327; ++i) ASSERT_EQ(mix[2 * i + 1], 0.0f) << highCut << " right frame " << i;
    EXPECT_NE(mix[2 * 1309], 0.0f);
    EXPECT_NE(mix[2 * 1327 + 1], 0.0f);
  }
}

TEST_F(ReverbTest, FirstEchoThroughTheAllPasses) {
  // High cut 128 and low cut 0: comb 1 returns the impulse times its gain at frame 1309; the
  // all-passes pass their input through at -g1 and -g2 before their own echoes arrive.
  auto r = makeReverb(63, 128, 0, 128);
  std::vector<float> send(1310, 0.0f);
  send[0] = 1.0f;
  const std::vector<float> mix = renderSend(*r, send);
  const double expected = r->combGain[0] * static_cast<double>(r->allpassGain[0]) * r->allpassGain[1];
  EXPECT_NEAR(mix[2 * 1309], expected, 1e-6);
}

TEST_F(ReverbTest, LowCutAtFullRemovesEverything) {
  auto r = makeReverb(63, 100, 128, 128);
  std::vector<float> send(20000, 0.0f);
  for (int i = 0; i < 2000; ++i) send[i] = static_cast<float>(std::sin(0.02 * i));
  const std::vector<float> mix = renderSend(*r, send);
  float largest = 0;
  for (float v : mix) largest = std::max(largest, std::fabs(v));
  EXPECT_LT(largest, 1e-6f);
  EXPECT_NE(r->lowCutState[0], 0.0f) << "the tail runs; only the output is cut";
}

TEST_F(ReverbTest, VolumeZeroLetsTheTailRingOut) {
  auto r = makeReverb(63, 128, 10, 128);
  std::vector<float> send(2000, 0.0f);
  send[0] = 1.0f;
  renderSend(*r, send);
  const float params[4] = {63, 128, 10, 0};
  r->set(params);
  std::vector<float> loud(2000, 1.0f);
  const std::vector<float> tail = renderSend(*r, loud);
  float largest = 0;
  for (float v : tail) largest = std::max(largest, std::fabs(v));
  EXPECT_GT(largest, 1e-3f);
  auto silent = makeReverb(63, 100, 10, 0);
  const std::vector<float> nothing = renderSend(*silent, loud);
  for (float v : nothing) ASSERT_EQ(v, 0.0f);
}

TEST_F(ReverbTest, DecayedTailClearsTheWholeState) {
  auto r = makeReverb(20, 128, 0, 128);
  std::vector<float> send(128, 0.0f), mix(256);
  send[0] = 1.0f;
  r->render(send.data(), mix.data(), 128);
  send[0] = 0.0f;
  int blocks = 0;
  float lastNonZero = 1.0f;
  bool cleared = false;
  while (blocks < 200000 && !cleared) {
    std::fill(mix.begin(), mix.end(), 0.0f);
    r->render(send.data(), mix.data(), 128);
    ++blocks;
    for (float v : mix)
      if (v != 0.0f) lastNonZero = std::fabs(v);
    cleared = r->linePos[0] == 0 && r->linePos[6] == 0 && r->combState[0] == 0.0f && r->lowCutState[0] == 0.0f;
  }
  ASSERT_TRUE(cleared);
  EXPECT_GT(blocks, 100) << "the tail must ring for a while first";
  EXPECT_LT(lastNonZero, 1e-30f) << "cleared only once the tail reached the denormal range";
  for (float v : r->lines) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(r->damping, 1.0f) << "coefficients survive";
  for (int i = 0; i < 50; ++i) {
    std::fill(mix.begin(), mix.end(), 0.0f);
    r->render(send.data(), mix.data(), 128);
    for (float v : mix) ASSERT_EQ(v, 0.0f);
  }
  // New input starts again from zero: the first output after 1309 frames, as after init.
  std::vector<float> again(1400, 0.0f);
  again[0] = 1.0f;
  const std::vector<float> restart = renderSend(*r, again);
  for (int i = 0; i < 1309; ++i) ASSERT_EQ(restart[2 * i], 0.0f) << i;
  EXPECT_NE(restart[2 * 1309], 0.0f);
}

TEST_F(ReverbTest, ClearStateKeepsCoefficients) {
  auto r = makeReverb(50, 70, 20, 100);
  const float gain = r->combGain[2], damping = r->damping, lowCut = r->lowCut, input = r->inputGain;
  std::vector<float> send(3000, 0.5f);
  renderSend(*r, send);
  r->clearState();
  EXPECT_EQ(r->combGain[2], gain);
  EXPECT_EQ(r->damping, damping);
  EXPECT_EQ(r->lowCut, lowCut);
  EXPECT_EQ(r->inputGain, input);
  for (int32_t p : r->linePos) EXPECT_EQ(p, 0);
  for (float v : r->combState) EXPECT_EQ(v, 0.0f);
  for (float v : r->lines) ASSERT_EQ(v, 0.0f);
}

// Every kernel level gives the portable bits: in the mix, in the whole state it leaves and so in the
// block where the decayed tail clears. Blocks of sizes with every remainder of eight, long enough for
// every line to wrap many times, a noisy send and then silence until the tail has cleared.
TEST_F(ReverbTest, EveryKernelGivesThePortableBits) {
  struct Case { float time, highCut, lowCut, volume; bool clears; };
  const Case cases[] = {{80, 90, 20, 100, false}, {10, 128, 0, 128, true}, {127, 100, 128, 64, false}};
  const int blockSizes[] = {128, 77, 5, 131, 8, 64, 3, 280, 1, 126, 15};
  constexpr int frames = 110000, noisy = 20000;
  std::vector<float> send(frames, 0.0f);
  uint32_t noise = 5;
  for (int i = 0; i < noisy; ++i) {
    noise = dsp::lcgNext(noise);
    send[i] = dsp::noiseSample(noise);
  }
  for (const Case& c : cases) {
    std::vector<float> expectedMix;
    std::unique_ptr<Reverb> expected;
    for (int k = 0; k <= static_cast<int>(kernels::widest()); ++k) {
      const kernels::ChoiceScope scope(static_cast<LaneKernels>(k));
      auto r = makeReverb(c.time, c.highCut, c.lowCut, c.volume);
      std::vector<float> mix(2 * frames, 0.125f);
      for (int done = 0, b = 0; done < frames; ++b) {
        const int n = std::min(blockSizes[b % std::size(blockSizes)], frames - done);
        r->render(&send[done], &mix[2 * done], n);
        done += n;
      }
      if (k == 0) {
        if (c.clears) {
          for (float state : r->combState) ASSERT_EQ(state, 0.0f) << c.time << ": the tail must have cleared";
        }
        expectedMix = mix;
        expected = std::move(r);
        continue;
      }
      const char* level = kernels::name(static_cast<LaneKernels>(k));
      ASSERT_EQ(std::memcmp(mix.data(), expectedMix.data(), sizeof(float) * mix.size()), 0) << level << " " << c.time;
      ASSERT_EQ(std::memcmp(r.get(), expected.get(), sizeof(Reverb)), 0) << level << " " << c.time;
    }
  }
}

}  // namespace
