/*
 * Checks a modulated delay with separate left and right lines in its two forms: a stereo insert
 * that blends dry and wet in place, and a mono send whose echoes are added to a stereo mix.
 * Impulses locate echoes to the frame, and a ramp turns the swept delay into a readable number. A
 * small helper owns the lines and connects them to the unit before any settings arrive. Write
 * position and sweep phase stay in the unit between calls, so successive blocks continue one
 * another.
 */
#include "synth/effects/mod_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/numeric.h"

namespace {

// The unit keeps raw pointers into these vectors, so a copy of this struct would still work on the
// original's lines.
struct DelayUnit {
  std::vector<float> left, right;
  ModDelay unit{};
  explicit DelayUnit(int length) : left(length, 0.0f), right(length, 0.0f) {
    unit.lineLeft = left.data();
    unit.lineRight = right.data();
    // Masking wraps an index correctly only when the length is a power of two, as 2048 and 32768
    // are.
    unit.indexMask = length - 1;
    unit.init();
  }
  void set(float amount, float feedback, float leftDelay, float rightDelay, float rate, float depth, float phase) {
    const float params[7] = {amount, feedback, leftDelay, rightDelay, rate, depth, phase};
    unit.set(params);
  }
};

// Interleaved frames with an impulse of 1 on the left and 2 on the right at frame 0.
std::vector<float> impulse(int frames) {
  std::vector<float> buffer(2 * frames, 0.0f);
  buffer[0] = 1.0f;
  buffer[1] = 2.0f;
  return buffer;
}

void insertInBlocks(ModDelay& unit, std::vector<float>& buffer) {
  const int frames = static_cast<int>(buffer.size() / 2);
  for (int start = 0; start < frames; start += 128) unit.renderInsert(&buffer[2 * start], std::min(128, frames - start));
}

// The start is a frame number, not a float index; side 0 is left and 1 is right. -1 means silence
// from there to the end.
int firstNonZero(const std::vector<float>& buffer, int side, int from) {
  for (size_t i = from; 2 * i + side < buffer.size(); ++i)
    if (buffer[2 * i + side] != 0.0f) return static_cast<int>(i);
  return -1;
}

class ModDelayTest : public ::testing::Test {
 protected:
  // Needed before each test because the mapping test leaves the rate at 22050.
  void SetUp() override { setupRateConstants(44100); }
};

TEST_F(ModDelayTest, ParameterMapping) {
  DelayUnit chorus(2048), global(32768);
  chorus.set(96, 32, 10, 127, 64, 128, 0);
  // Amount and feedback are centred on 64: (96 - 64) / 64 = 0.5 and (32 - 64) / 64 = -0.5, with
  // dry = 1 - |wet|. A delay unit is 8 samples in the short line and 248 in the long one.
  EXPECT_EQ(chorus.unit.wet, 0.5f);
  EXPECT_EQ(chorus.unit.dry, 0.5f);
  EXPECT_EQ(chorus.unit.feedback, -0.5f);
  EXPECT_EQ(chorus.unit.delayLeft, 80);
  EXPECT_EQ(chorus.unit.delayRight, 1016);
  // The rate setting is exponential: 2^(10 * (64 - 128) / 128) = 1/32 of the step at 128.
  EXPECT_EQ(chorus.unit.lfoStep, static_cast<uint32_t>(std::nearbyint(1973915.5 / 32)));  // 0.633 Hz
  EXPECT_EQ(chorus.unit.modDepth, 1023);
  // Phase 0 shifts by half a cycle one way and 128 by half a cycle the other way; in 32-bit
  // arithmetic both are 0x80000000.
  EXPECT_EQ(chorus.unit.lfoOffset, 0x80000000u);
  global.set(0, 128, 1, 127, 0, 64, 128);
  EXPECT_EQ(global.unit.wet, -1.0f);
  EXPECT_EQ(global.unit.dry, 0.0f);
  EXPECT_EQ(global.unit.feedback, 1.0f);
  EXPECT_EQ(global.unit.delayLeft, 248);
  EXPECT_EQ(global.unit.delayRight, 127 * 248);
  EXPECT_EQ(global.unit.lfoStep, static_cast<uint32_t>(std::nearbyint(1973915.5 / 1024)));
  EXPECT_EQ(global.unit.modDepth, 512);  // 511.5 rounds to even
  EXPECT_EQ(global.unit.lfoOffset, 0x80000000u);
  global.set(64, 64, 0, 0, 127, 0, 64);
  EXPECT_EQ(global.unit.lfoOffset, 0u);
  EXPECT_EQ(global.unit.lfoStep, static_cast<uint32_t>(std::nearbyint(std::exp2(-10.0 / 128) * 1973915.5)));
  setupRateConstants(22050);  // the sweep keeps its frequency: twice the step at half the rate
  global.set(64, 64, 0, 0, 64, 0, 64);
  EXPECT_EQ(global.unit.lfoStep, static_cast<uint32_t>(std::nearbyint(2 * 1973915.5 / 32)));
}

TEST_F(ModDelayTest, AmountMidpointBypasses) {
  DelayUnit chorus(2048);
  // Amount 64 makes the wet gain 0. Both render forms must then leave audio, line, write position
  // and sweep phase alone, although the other settings are not neutral.
  chorus.set(64, 100, 10, 20, 100, 50, 30);
  std::vector<float> buffer = impulse(300);
  const std::vector<float> original = buffer;
  insertInBlocks(chorus.unit, buffer);
  EXPECT_EQ(buffer, original);
  EXPECT_EQ(chorus.unit.writePos, 0);
  EXPECT_EQ(chorus.unit.lfoPhase, 0u);
  EXPECT_EQ(chorus.left[0], 0.0f);
  std::vector<float> mix(600, 0.0f);
  const std::vector<float> send(300, 1.0f);
  chorus.unit.renderSend(send.data(), mix.data(), 300);
  EXPECT_EQ(mix, std::vector<float>(600, 0.0f));
}

TEST_F(ModDelayTest, ExactDelaysAtDepthZero) {
  // Right: the sample written delayRight frames earlier; left: delayLeft - 1 frames earlier; a
  // delay of a full line where that count is 0 (and 2047 for a left delay of 0).
  struct Case { float leftParam, rightParam; int leftDelay, rightDelay; };
  // A distance of 0 reads the slot before this frame overwrites it, so it returns the sample from
  // a full line ago. Left setting 0 gives -1, which the mask turns into 2047; 0.125 is one sample,
  // so left gets 0 and right gets 1.
  const Case cases[] = {{1, 1, 7, 8}, {10, 3, 79, 24}, {127, 127, 1015, 1016}, {0, 0, 2047, 2048},
                        {0.125f, 0.125f, 2048, 1}};
  for (const Case& c : cases) {
    DelayUnit chorus(2048);
    // Amount 128 removes the dry signal, so the first nonzero sample is the echo and not the
    // impulse at frame 0.
    chorus.set(128, 64, c.leftParam, c.rightParam, 90, 0, 64);
    std::vector<float> buffer = impulse(2100);
    insertInBlocks(chorus.unit, buffer);
    EXPECT_EQ(firstNonZero(buffer, 0, 0), c.leftDelay) << c.leftParam;
    EXPECT_EQ(firstNonZero(buffer, 1, 0), c.rightDelay) << c.rightParam;
    EXPECT_EQ(buffer[2 * c.leftDelay], 1.0f);
    EXPECT_EQ(buffer[2 * c.rightDelay + 1], 2.0f);
    EXPECT_EQ(firstNonZero(buffer, 0, c.leftDelay + 1), -1) << "one echo only with feedback 64";
  }
}

TEST_F(ModDelayTest, LineWrapsAroundItsEnd) {
  DelayUnit global(32768);
  global.set(128, 64, 1, 0, 0, 0, 64);  // left 248 - 1, right a full line
  const int frames = 32768 + 300;
  std::vector<float> send(frames, 0.0f), mix(2 * frames, 0.0f);
  send[5] = 1.0f;
  send[32700] = 0.5f;  // its echo comes after the write position has wrapped
  for (int start = 0; start < frames; start += 128)
    global.unit.renderSend(&send[start], &mix[2 * start], std::min(128, frames - start));
  EXPECT_EQ(mix[2 * (5 + 247)], 1.0f);
  EXPECT_EQ(mix[2 * (32700 + 247)], 0.5f);
  EXPECT_EQ(mix[2 * (5 + 32768) + 1], 1.0f);
  EXPECT_EQ(mix[2 * 5], 0.0f) << "no dry signal in the send form";
  int nonZero = 0;
  for (float v : mix) nonZero += v != 0.0f;
  // Two left echoes and one right. The right echo of frame 32700 would fall at 65468, beyond the
  // 33068 frames rendered.
  EXPECT_EQ(nonZero, 3);
}

TEST_F(ModDelayTest, NegativeAmountInvertsTheEcho) {
  DelayUnit chorus(2048);
  chorus.set(0, 64, 3, 3, 0, 0, 64);
  std::vector<float> buffer = impulse(64);
  insertInBlocks(chorus.unit, buffer);
  EXPECT_EQ(buffer[0], 0.0f) << "dry 0";
  // Setting 3 is 24 samples, and the left line answers one frame earlier.
  EXPECT_EQ(buffer[2 * 23], -1.0f);
  EXPECT_EQ(buffer[2 * 24 + 1], -2.0f);
}

TEST_F(ModDelayTest, FeedbackRepeatsTheEcho) {
  DelayUnit chorus(2048);
  // Each pass through the line is halved, so the right side returns 2, 1 and 0.5 at multiples of
  // 16 frames.
  chorus.set(128, 96, 2, 2, 0, 0, 64);  // feedback 0.5; right 16 frames
  std::vector<float> buffer = impulse(64);
  insertInBlocks(chorus.unit, buffer);
  EXPECT_EQ(buffer[2 * 16 + 1], 2.0f);
  EXPECT_EQ(buffer[2 * 32 + 1], 1.0f);
  EXPECT_EQ(buffer[2 * 48 + 1], 0.5f);
  EXPECT_EQ(buffer[2 * 15], 1.0f);  // left: 15 frames
  EXPECT_EQ(buffer[2 * 30], 0.5f);
}

TEST_F(ModDelayTest, SweepInterpolatesBetweenSamples) {
  // A ramp through the right line: the output is the input delayed by d + f, where the triangle of
  // the phase gives the fraction of the depth.
  DelayUnit chorus(2048);
  chorus.set(128, 64, 0, 20, 64, 100, 64);
  const int frames = 1500;
  std::vector<float> buffer(2 * frames);
  // Linear interpolation is exact on a ramp, so the output equals the frame number minus the
  // fractional delay.
  for (int i = 0; i < frames; ++i) buffer[2 * i + 1] = static_cast<float>(i);
  insertInBlocks(chorus.unit, buffer);
  const uint32_t step = chorus.unit.lfoStep;
  const int depth = chorus.unit.modDepth;
  // Depth 100 gives 1023 * 100 / 128, rounded to 799, so the longest delay is 160 + 799 = 959 and
  // reads from frame 1200 on stay within the ramp.
  for (int i = 1200; i < frames; ++i) {
    const uint32_t phase = step * static_cast<uint32_t>(i);
    // The triangle rises to 1 over half a cycle and falls back. At frame 1200 the phase is 61685 *
    // 1200 = 74022000, so t is about 0.0345 and the delay about 187.5 frames.
    const double t = (phase < 0x80000000u ? 2.0 * phase : 2.0 * (4294967296.0 - phase) - 1.0) / 4294967296.0;
    const double delay = 160 + t * depth;
    EXPECT_NEAR(buffer[2 * i + 1], i - delay, 1e-3) << i;
  }
}

TEST_F(ModDelayTest, PhaseSixtyFourSweepsBothLinesAlike) {
  // The left line reads one sample later; a left base delay one longer makes the two lines equal.
  for (float phase : {64.0f, 0.0f}) {
    DelayUnit chorus(2048);
    chorus.set(128, 64, 4, 4, 127, 80, phase);
    // Has to follow the settings, which give both sides 4 * 8 = 32; the left becomes 33.
    chorus.unit.delayLeft = chorus.unit.delayRight + 1;
    const int frames = 2000;
    std::vector<float> buffer(2 * frames);
    for (int i = 0; i < frames; ++i) buffer[2 * i] = buffer[2 * i + 1] = static_cast<float>(std::sin(0.01 * i));
    insertInBlocks(chorus.unit, buffer);
    double largest = 0;
    for (int i = 0; i < frames; ++i) largest = std::max(largest, std::fabs(double(buffer[2 * i]) - buffer[2 * i + 1]));
    // At phase 0 the sweeps run half a cycle apart. 2000 frames cover about 0.87 of a cycle at
    // this rate, enough for the lines to drift clearly apart.
    if (phase == 64.0f)
      EXPECT_EQ(largest, 0.0);
    else
      EXPECT_GT(largest, 0.1);
  }
}

}  // namespace
