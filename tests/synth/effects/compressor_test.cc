/*
 * Pins down the behaviour of a stereo compressor with look-ahead, peak or RMS detection and linked
 * or per-side gain, by feeding it constants, sines and impulses and reading both the output and
 * its public state. Tests build a fresh unit, pass nine settings to it and, where sound matters,
 * render interleaved frames in place. Samples wait in a circular look-ahead line while the gain is
 * worked out, so the output lags the input by at least one frame. Settings go in before rendering;
 * a later change on the same unit keeps the line but can reset the gains.
 */
#include "synth/effects/compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/numeric.h"

namespace {

// The defaults give linked peak detection, a threshold of 2^(10 * 64 / 128 - 7) = 0.25, a ratio of
// 0.5, unity output gain, and an attack and release that reach the target within one frame. Tests
// that set only some fields depend on the rest.
struct Settings {
  float mode = 1, stereo = 0, autoGain = 0, lookahead = 0, threshold = 64, ratio = 64, attack = 0,
        release = 0, outputGain = 64;
};

std::unique_ptr<Compressor> makeCompressor() {
  // The unit holds 5700 look-ahead frames and an RMS window, so it goes on the heap. The zero fill
  // matters to the fade-in test, which expects gains of 0 after the first set.
  auto c = std::make_unique<Compressor>();  // zero-filled, like the engine's storage
  c->init();
  return c;
}

void apply(Compressor& c, const Settings& s) {
  // The settings are read by position. All nine are floats, so a swapped pair would still compile.
  const float params[9] = {s.mode, s.stereo, s.autoGain, s.lookahead, s.threshold,
                           s.ratio, s.attack, s.release, s.outputGain};
  c.set(params);
}

void renderInBlocks(Compressor& c, std::vector<float>& buffer) {
  const int frames = static_cast<int>(buffer.size() / 2);
  // 300 frames go out as 128, 128 and 44; an empty buffer makes no call.
  for (int start = 0; start < frames; start += 128) c.render(&buffer[2 * start], std::min(128, frames - start));
}

std::vector<float> constantBlock(int frames, float left, float right) {
  std::vector<float> buffer(2 * frames);
  for (int i = 0; i < frames; ++i) {
    buffer[2 * i] = left;
    buffer[2 * i + 1] = right;
  }
  return buffer;
}

class CompressorTest : public ::testing::Test {
 protected:
  // Look-ahead lengths depend on the sample rate, so the frame counts below hold only at 44100.
  void SetUp() override { setupRateConstants(44100); }
};

TEST_F(CompressorTest, ModeCodes) {
  struct Case { float mode, stereo; int32_t code; };
  // Off gives 5, peak 0 and RMS 1, and per-side detection adds 2. Mode 3 lands on the code of mode
  // 1. Fractions round to the nearest setting: 0.4 and 0.6 become 0 and 1, hence 5 + 2 = 7.
  const Case cases[] = {{0, 0, 5}, {0, 1, 7}, {1, 0, 0}, {1, 1, 2}, {2, 0, 1}, {2, 1, 3}, {3, 0, 0}, {0.4f, 0.6f, 7}};
  for (const Case& c : cases) {
    auto unit = makeCompressor();
    Settings s;
    s.mode = c.mode;
    s.stereo = c.stereo;
    apply(*unit, s);
    EXPECT_EQ(unit->modeCode, c.code) << c.mode << " " << c.stereo;
  }
}

TEST_F(CompressorTest, ParameterMapping) {
  auto c = makeCompressor();
  Settings s;
  s.lookahead = 10;
  s.threshold = 0;
  s.ratio = 32;
  s.attack = 64;
  s.release = 64;
  s.outputGain = 80;
  apply(*c, s);
  // One look-ahead unit is a millisecond: 10 * 44.1 = 441. Threshold 0 is 2^-7, so its inverse is
  // 128.
  EXPECT_EQ(c->lookaheadLength, 441);
  EXPECT_EQ(c->invThreshold, 128.0f);
  EXPECT_EQ(c->ratio, 0.25f);
  EXPECT_EQ(c->attackCoef, 1.0f / 64);
  EXPECT_EQ(c->releaseCoef, 1.0f / 256);
  EXPECT_EQ(c->outputGain, 2.0f / 128) << "auto gain off: threshold times 2^((80 - 64) / 16)";
  // Auto gain leaves the threshold out of the output gain, so only 2^((80 - 64) / 16) = 2 remains.
  // Threshold 128 is 2^3 = 8, and 128 * 44.1 = 5644.8 rounds to 5645.
  s.autoGain = 1;
  s.threshold = 128;
  s.lookahead = 128;
  apply(*c, s);
  EXPECT_EQ(c->outputGain, 2.0f);
  EXPECT_EQ(c->invThreshold, 0.125f);
  EXPECT_EQ(c->lookaheadLength, 5645);
}

TEST_F(CompressorTest, LookaheadStaysInsideItsBuffer) {
  struct Case { float lookahead; int32_t length; };
  // 129 * 44.1 = 5688.9 rounds to 5689; 130 would give 5733 and is held at 5699, the last index of
  // a 5700-frame line.
  const Case cases[] = {{129, 5689}, {130, 5699}, {200, 5699}, {255, 5699}};
  for (const Case& c : cases) {
    auto unit = makeCompressor();
    Settings s;
    s.lookahead = c.lookahead;
    s.ratio = 0;
    apply(*unit, s);
    EXPECT_EQ(unit->lookaheadLength, c.length) << c.lookahead;
  }
  // The longest delay the buffer allows: 5700 frames.
  auto unit = makeCompressor();
  Settings s;
  s.lookahead = 255;
  // Ratio 0 makes the target gain 1 at every level, and release 0 reaches it in the first frame,
  // so the impulse returns unscaled.
  s.ratio = 0;
  apply(*unit, s);
  std::vector<float> buffer(2 * 6000, 0.0f);
  buffer[2 * 7] = 0.25f;
  renderInBlocks(*unit, buffer);
  EXPECT_FLOAT_EQ(buffer[2 * (7 + 5700)], 0.25f);
  EXPECT_EQ(unit->rmsWindow[0], 0.0f) << "nothing written past the look-ahead buffer";
}

TEST_F(CompressorTest, OffPassesUnchanged) {
  for (float stereo : {0.0f, 1.0f}) {
    auto c = makeCompressor();
    Settings s;
    s.mode = 0;
    s.stereo = stereo;
    s.lookahead = 5;
    // A raised output gain and a look-ahead of about 220 frames would both show within 300 frames
    // if the off mode still processed them.
    s.outputGain = 127;
    apply(*c, s);
    std::vector<float> buffer = constantBlock(300, 3.0f, -2.0f);
    const std::vector<float> original = buffer;
    renderInBlocks(*c, buffer);
    EXPECT_EQ(buffer, original);
    EXPECT_EQ(c->lookaheadPos, 0);
  }
}

TEST_F(CompressorTest, RatioZeroDelaysByLookaheadPlusOne) {
  struct Case { float lookahead; int delay; };
  // Each frame reads its slot before overwriting it, and the cycle has length + 1 slots, so length
  // 0 still delays by one frame. 57.5 * 44.1 = 2535.75 rounds to 2536, which gives 2537.
  const Case cases[] = {{0, 1}, {1, 45}, {10, 442}, {57.5f, 2537}};
  for (const Case& c : cases) {
    auto unit = makeCompressor();
    Settings s;
    s.mode = 2;
    s.lookahead = c.lookahead;
    s.ratio = 0;
    s.threshold = 20;
    apply(*unit, s);
    const int frames = 3000;
    std::vector<float> buffer(2 * frames), input(2 * frames);
    for (int i = 0; i < 2 * frames; ++i) input[i] = buffer[i] = static_cast<float>(std::sin(0.013 * i) * 3);
    renderInBlocks(*unit, buffer);
    for (int i = 0; i < frames; ++i) {
      const float expectedLeft = i < c.delay ? 0.0f : input[2 * (i - c.delay)];
      const float expectedRight = i < c.delay ? 0.0f : input[2 * (i - c.delay) + 1];
      ASSERT_NEAR(buffer[2 * i], expectedLeft, 1e-6) << c.lookahead << " frame " << i;
      ASSERT_NEAR(buffer[2 * i + 1], expectedRight, 1e-6) << c.lookahead << " frame " << i;
    }
  }
}

TEST_F(CompressorTest, InstantGainFollowsTheGainLaw) {
  // Attack and release 0: the gain is the target of each frame, 1 / (1 + (e - 1) ratio).
  struct Case { float amplitude, ratio; };
  // Amplitude 1 is e = 4: ratio 64 gives 1 / (1 + 3 * 0.5) = 0.4, and ratio 128 gives 1/4, which
  // brings the output down to the threshold. Amplitude 0.1 is e = 0.4, under the threshold, so it
  // keeps gain 1.
  const Case cases[] = {{0.25f, 64}, {1.0f, 64}, {1.0f, 128}, {0.1f, 128}, {2.0f, 32}};
  for (const Case& c : cases) {
    auto unit = makeCompressor();
    Settings s;
    s.stereo = 1;
    s.ratio = c.ratio;
    apply(*unit, s);
    // The right side is negated, so the detector has to measure magnitude, not the signed value.
    std::vector<float> buffer = constantBlock(256, c.amplitude, -c.amplitude);
    renderInBlocks(*unit, buffer);
    const double e = c.amplitude / 0.25;  // threshold 0.25 at 64
    const double target = e < 1 ? 1 : 1 / (1 + (e - 1) * c.ratio / 128);
    EXPECT_NEAR(buffer[2 * 100], c.amplitude * target, 1e-6) << c.amplitude << " ratio " << c.ratio;
    EXPECT_NEAR(buffer[2 * 100 + 1], -c.amplitude * target, 1e-6);
  }
  // A detector value of exactly 1 gives target 1: the level at the threshold passes exactly.
  auto unit = makeCompressor();
  Settings s;
  s.stereo = 1;
  apply(*unit, s);
  std::vector<float> buffer = constantBlock(8, 0.25f, 0.25f);
  unit->render(buffer.data(), 8);
  EXPECT_EQ(buffer[2 * 5], 0.25f);
  EXPECT_EQ(unit->gain.left, 1.0f);
}

TEST_F(CompressorTest, AutoGainBringsTheThresholdToOne) {
  auto c = makeCompressor();
  Settings s;
  s.autoGain = 1;
  s.threshold = 32;  // 2^(10 * 32 / 128 - 7) = 2^-4.5
  s.ratio = 128;
  apply(*c, s);
  const float threshold = static_cast<float>(std::exp2(-4.5));
  // Four times the threshold is e = 4, and ratio 1 gives gain 1/4. The level relative to the
  // threshold is then 1 and is not scaled back by the threshold.
  std::vector<float> buffer = constantBlock(64, threshold * 4, threshold * 4);
  c->render(buffer.data(), 64);
  EXPECT_NEAR(buffer[2 * 50], 1.0f, 1e-5) << "ratio 1 holds every level at the threshold";
}

TEST_F(CompressorTest, FirstSetToPeakLinkedFadesIn) {
  auto c = makeCompressor();
  Settings s;
  s.mode = 1;
  s.release = 64;  // 1/256 per sample
  apply(*c, s);
  EXPECT_EQ(c->gain.left, 0.0f);
  std::vector<float> buffer = constantBlock(1000, 0.1f, 0.1f);
  renderInBlocks(*c, buffer);
  for (int n : {1, 10, 100, 999}) {
    // The gain covers 1/256 of its distance to 1 before each frame is scaled, so frame n has had n
    // + 1 steps: about 0.0078 at n = 1. Frame 0 is left out because the line still returns silence
    // there.
    const double gain = 1 - std::pow(255.0 / 256, n + 1);
    EXPECT_NEAR(buffer[2 * n], 0.1 * gain, 1e-6) << n;
    EXPECT_NEAR(buffer[2 * n + 1], 0.1 * gain, 1e-6) << n;
  }
  // A first set to any other code starts at full gain.
  auto other = makeCompressor();
  s.mode = 2;
  apply(*other, s);
  EXPECT_EQ(other->gain.left, 1.0f);
  EXPECT_EQ(other->gain.right, 1.0f);
}

TEST_F(CompressorTest, LinkedDetectorLowersBothSides) {
  struct Case { float mode, stereo; bool rightFalls; };
  const Case cases[] = {{1, 0, true}, {2, 0, true}, {1, 1, false}, {2, 1, false}};
  for (const Case& c : cases) {
    auto unit = makeCompressor();
    Settings s;
    s.mode = c.mode;
    s.stereo = c.stereo;
    s.ratio = 128;
    s.threshold = 40;
    s.attack = 20;
    s.release = 20;
    apply(*unit, s);
    std::vector<float> buffer(2 * 9000);
    // Only the left side has a signal. A linked unit must give the right side the same gain, while
    // a separate right detector sees silence and never leaves 1. 9000 frames also fill the
    // 8192-frame RMS window.
    for (int i = 0; i < 9000; ++i) buffer[2 * i] = static_cast<float>(std::sin(0.05 * i));
    renderInBlocks(*unit, buffer);
    EXPECT_LT(unit->gain.left, 0.7f) << c.mode << " " << c.stereo;
    if (c.rightFalls)
      EXPECT_EQ(unit->gain.right, unit->gain.left) << c.mode;
    else
      EXPECT_EQ(unit->gain.right, 1.0f) << c.mode;
  }
}

TEST_F(CompressorTest, RmsDetectorMeasuresTheWindow) {
  // A constant over the whole window: sqrt(8192 a^2) / sqrt(8192) = a.
  for (float stereo : {0.0f, 1.0f}) {
    auto c = makeCompressor();
    Settings s;
    s.mode = 2;
    s.stereo = stereo;
    s.ratio = 128;
    apply(*c, s);
    // The extra 256 frames make old squares leave the running sum as new ones enter. Level 1 is e
    // = 4, so ratio 1 gives 0.25; the linked form must not count the two equal sides as a louder
    // signal.
    std::vector<float> buffer = constantBlock(8192 + 256, 1.0f, 1.0f);
    renderInBlocks(*c, buffer);
    EXPECT_NEAR(c->gain.left, 0.25f, 1e-4) << stereo;
    EXPECT_NEAR(c->gain.right, 0.25f, 1e-4) << stereo;
  }
}

TEST_F(CompressorTest, NegativeRunningSumCountsAsSilence) {
  for (float stereo : {0.0f, 1.0f}) {
    auto c = makeCompressor();
    Settings s;
    s.mode = 2;
    s.stereo = stereo;
    s.ratio = 128;
    apply(*c, s);
    // Adding and subtracting squares can leave a rounding error below zero, whose square root
    // would be NaN and spread into the gain. The sums are planted after the settings, since a
    // change of mode code clears them.
    c->rmsSum = {-1e-6f, -1e-6f};
    std::vector<float> buffer = constantBlock(128, 0.0f, 0.0f);
    c->render(buffer.data(), 128);
    EXPECT_EQ(c->gain.left, 1.0f) << stereo;
    EXPECT_EQ(c->gain.right, 1.0f) << stereo;
    for (float v : buffer) ASSERT_EQ(v, 0.0f);
  }
}

TEST_F(CompressorTest, ModeChangeResetsGainsButKeepsTheLookahead) {
  auto c = makeCompressor();
  Settings s;
  s.mode = 1;
  s.stereo = 1;
  s.lookahead = 2;  // 88 frames
  s.ratio = 128;
  s.attack = 10;
  s.release = 100;
  apply(*c, s);
  std::vector<float> loud = constantBlock(256, 2.0f, 2.0f);
  renderInBlocks(*c, loud);
  // Level 2 is e = 8 with a target of 1/8. The gain has to be down here, or the reset to 1 below
  // would show nothing.
  ASSERT_LT(c->gain.left, 0.5f);
  s.mode = 2;  // RMS
  apply(*c, s);
  EXPECT_EQ(c->gain.left, 1.0f);
  EXPECT_EQ(c->gain.right, 1.0f);
  EXPECT_EQ(c->rmsSum.left, 0.0f);
  for (float v : c->rmsWindow) ASSERT_EQ(v, 0.0f);
  // The stored loud samples come out first, at the reset gain for the first frame.
  std::vector<float> quiet = constantBlock(128, 0.0f, 0.0f);
  c->render(quiet.data(), 128);
  EXPECT_FLOAT_EQ(quiet[0], 2.0f);
  // The delay is 88 + 1 = 89 frames, so the loud samples have all left by frame 100.
  EXPECT_EQ(quiet[2 * 100], 0.0f);
  // Other settings change without a reset.
  const float gain = c->gain.left;
  s.threshold = 90;
  apply(*c, s);
  EXPECT_EQ(c->gain.left, gain);
}

TEST_F(CompressorTest, ShrinkingLookaheadWrapsFromTheCurrentSlot) {
  auto c = makeCompressor();
  Settings s;
  s.lookahead = 10;  // 441
  s.ratio = 0;
  apply(*c, s);
  std::vector<float> buffer(2 * 300);
  // Slot k receives (k + 1) / 512, so an output value tells which slot it was read from.
  for (int i = 0; i < 300; ++i) buffer[2 * i] = static_cast<float>(i + 1) / 512;
  // Two blocks: the engine never hands the compressor more than a block.
  c->render(buffer.data(), 150);
  c->render(buffer.data() + 2 * 150, 150);
  ASSERT_EQ(c->lookaheadPos, 300);
  s.lookahead = 1;  // 44: below the current slot
  apply(*c, s);
  std::vector<float> next(2 * 50, 0.0f);
  next[0] = 0.25f;  // goes into slot 300, which the shorter cycle never reads again
  next[2 * 1] = 0.5f;
  c->render(next.data(), 50);
  // Slot 300 is used once (it still holds silence), then the position runs 0..44.
  EXPECT_EQ(next[0], 0.0f);
  EXPECT_FLOAT_EQ(next[2 * 1], 1.0f / 512);
  // Frame 45 reads slot 44, the last of the short cycle; frame 46 is back at slot 0, where frame 1
  // stored its 0.5.
  EXPECT_FLOAT_EQ(next[2 * 45], 45.0f / 512);
  EXPECT_FLOAT_EQ(next[2 * 46], 0.5f);
}

}  // namespace
