/*
 * Tests a channel strip from patch bytes to mixed output. Channel::update turns a patch and the
 * controllers into parameter values and then into settings of the strip's units; processChannel
 * runs the channel buffer through those units and adds the result to the mix and the two sends.
 * The block buffers are shared by the tests here, so the fixture clears them before each one,
 * while strips and their chorus lines are created afresh.
 */
#include "synth/effects/channel_strip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/block_buffers.h"
#include "dsp/numeric.h"

namespace {

struct Route { uint8_t source, amount, destination; };

// A Patch with neutral effects (compressor off, no boost, no distortion, chorus bypassed) unless
// changed, the given channel bytes and routes.
std::vector<uint8_t> makePatch(std::initializer_list<std::pair<int, uint8_t>> channelBytes,
                               std::initializer_list<Route> routes) {
  // The fixed part is 86 bytes: channel entry n sits at byte 59 + n, byte 85 holds the route
  // count, and three bytes per route follow from byte 86. Route destinations use the same byte
  // positions, so destination 61 is entry 2.
  std::vector<uint8_t> patch(86 + 3 * routes.size(), 0);
  patch[59 + 9] = 64;  // chorus amount: bypass
  // Runs after the default above, so a test can replace the chorus bypass by passing entry 9.
  for (auto [entry, value] : channelBytes) patch[59 + entry] = value;
  patch[85] = static_cast<uint8_t>(routes.size());
  size_t at = 86;
  for (const Route& r : routes) {
    patch[at++] = r.source;
    patch[at++] = r.amount;
    patch[at++] = r.destination;
  }
  return patch;
}

// Owns a strip together with the chorus memory it points into. The line length, 2048, is a power
// of two, so the mask 2047 wraps an index to the start of the line.
struct Channel {
  std::vector<float> chorusLeft = std::vector<float>(2048), chorusRight = std::vector<float>(2048);
  std::unique_ptr<SynthChannel> strip = std::make_unique<SynthChannel>();
  ChannelParams params{};
  // Controller 7 starts at 127 and the others at 0, so a route from source 7 acts without further
  // setup.
  uint8_t controls[8] = {0, 0, 0, 0, 0, 0, 0, 127};
  Channel() {
    strip->chorus.lineLeft = chorusLeft.data();
    strip->chorus.lineRight = chorusRight.data();
    strip->chorus.indexMask = 2047;
    initChannel(*strip);
  }
  void update(const std::vector<uint8_t>& patch) {
    // Reads the reverb send gain left by the previous update; applyChannelParams then replaces it.
    // Swapping the two calls would remove the one-update lag of source 0.
    loadChannelParams(params, patch.data(), controls, strip->reverbSendGain);
    applyChannelParams(*strip, params);
  }
};

BlockBuffers blocks;  // the block the strip under test works in
float* channelBuffer() { return blocks.channel; }
float* mixBuffer() { return blocks.mix; }
float* reverbSendBuffer() { return blocks.reverbSend; }
float* delaySendBuffer() { return blocks.delaySend; }
void clearBlockBuffers() { std::memset(&blocks, 0, sizeof blocks); }

class ChannelStripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setupRateConstants(44100);
    // processChannel adds to the mix and send buffers, so leftovers from an earlier test would
    // show up in the results.
    clearBlockBuffers();
  }
};

TEST_F(ChannelStripTest, RoutesMoveTheChannelParameters) {
  struct Case {
    const char* what;
    std::vector<uint8_t> patch;
    uint8_t controller3;
    int entry;
    float expected;
  };
  // A route adds source * (amount - 64) / 64 to its entry. Amount 127 with controller 7 at 127
  // gives 127 * 63 / 64 = 125.015625, and amount 96 with source 20 adds 10. In the two-route case
  // 120 is first capped at 128, then 40 * -0.5 makes it 108; a single clamp at the end would leave
  // 128.
  const Case cases[] = {
      {"controller 7 sets the volume", makePatch({{0, 0}}, {{7, 127, 59}}), 0, 0, 125.015625f},
      {"amount 64 does nothing", makePatch({{0, 50}}, {{7, 64, 59}}), 0, 0, 50.0f},
      {"amount 0 subtracts the source", makePatch({{2, 100}}, {{3, 0, 61}}), 30, 2, 70.0f},
      {"results below 0 become 0", makePatch({{2, 10}}, {{3, 0, 61}}), 30, 2, 0.0f},
      {"results above 128 become 128", makePatch({{4, 120}}, {{7, 127, 63}}), 0, 4, 128.0f},
      {"each route is clamped before the next", makePatch({{4, 120}}, {{7, 127, 63}, {3, 32, 63}}), 40, 4, 108.0f},
      {"source 8 is skipped", makePatch({{5, 9}}, {{8, 127, 64}}), 0, 5, 9.0f},
      {"voice destinations are skipped", makePatch({{0, 9}}, {{7, 127, 58}}), 0, 0, 9.0f},
      {"destination 84 is skipped", makePatch({{24, 9}}, {{7, 127, 84}}), 0, 24, 9.0f},
      {"last entry", makePatch({{24, 9}}, {{3, 96, 83}}), 20, 24, 19.0f},
      {"unrouted bytes stay as stored", makePatch({{12, 200}}, {}), 0, 12, 200.0f},
  };
  for (const Case& c : cases) {
    Channel ch;
    ch.controls[3] = c.controller3;
    ch.update(c.patch);
    EXPECT_EQ(ch.params.values[c.entry], c.expected) << c.what;
  }
}

TEST_F(ChannelStripTest, SourceZeroIsThePreviousReverbSend) {
  // Volume and reverb send at 128 through routes give the largest send gain, 0.6 * 0.6; the route
  // from source 0 sees it one update later.
  const std::vector<uint8_t> patch = makePatch({{0, 0}, {1, 0}, {2, 10}},
                                               {{7, 127, 59}, {7, 127, 59}, {7, 127, 60}, {7, 127, 60}, {0, 0, 61}});
  // One full route from controller 7 reaches only 125.015625, so volume and reverb send each take
  // two routes to hit the cap of 128.
  Channel ch;
  ch.update(patch);
  EXPECT_EQ(ch.params.values[2], 10.0f) << "the first update sees a send gain of 0";
  const float sendGain = 0.6000000238418579f * 0.6000000238418579f;
  EXPECT_FLOAT_EQ(ch.strip->reverbSendGain, sendGain);
  ch.update(patch);
  // Amount 0 subtracts the whole source, here the gain of about 0.36 left by the first update,
  // which leaves about 9.64.
  EXPECT_FLOAT_EQ(ch.params.values[2], 10.0f - sendGain);
}

TEST_F(ChannelStripTest, GainsFromTheEntries) {
  Channel ch;
  ch.update(makePatch({{0, 64}, {1, 32}, {2, 127}, {3, 1}}, {}));
  // Entry 64 of 128 times 0.6 gives 0.3. The send gains include this volume as a factor: the
  // reverb send is 32 / 128 * 0.6 * 0.3 = 0.045.
  const double volume = 0.5 * 0.6000000238418579;
  EXPECT_FLOAT_EQ(ch.strip->volume, static_cast<float>(volume));
  EXPECT_FLOAT_EQ(ch.strip->reverbSendGain, static_cast<float>(0.25 * 0.6000000238418579 * volume));
  EXPECT_FLOAT_EQ(ch.strip->delaySendGain, static_cast<float>(127.0 / 128 * 0.6000000238418579 * volume));
  EXPECT_EQ(ch.strip->fxOrder, 1);
}

TEST_F(ChannelStripTest, NeutralChainAddsVolumeAndSends) {
  Channel ch;
  ch.update(makePatch({{0, 64}, {1, 128}, {2, 64}}, {}));
  const int frames = 128;
  float* buffer = channelBuffer();
  for (int i = 0; i < frames; ++i) {
    buffer[2 * i] = 0.5f;
    buffer[2 * i + 1] = -0.25f;
  }
  mixBuffer()[0] = 1.0f;  // what other channels added stays
  reverbSendBuffer()[0] = 2.0f;
  processChannel(*ch.strip, blocks, frames);
  const float volume = 0.3000000119f;
  EXPECT_FLOAT_EQ(mixBuffer()[0], 1.0f + 0.5f * volume);
  EXPECT_FLOAT_EQ(mixBuffer()[2 * 77 + 1], -0.25f * volume);
  // The sends are mono and take the sum of both channels: 0.5 - 0.25 = 0.25. Times 0.6 and the
  // volume 0.3 that adds 0.045 to the 2.0 already there.
  EXPECT_FLOAT_EQ(reverbSendBuffer()[0], 2.0f + 0.25f * 0.6f * volume);
  EXPECT_FLOAT_EQ(reverbSendBuffer()[100], 0.25f * 0.6f * volume);
  EXPECT_FLOAT_EQ(delaySendBuffer()[100], 0.25f * 0.3f * volume);
  EXPECT_EQ(mixBuffer()[2 * frames], 0.0f) << "nothing past the block";
}

TEST_F(ChannelStripTest, VolumeZeroAddsNothing) {
  Channel ch;
  // Both sends are turned up, so only the volume factor inside their gains can keep them silent.
  ch.update(makePatch({{0, 0}, {1, 127}, {2, 127}}, {}));
  float* buffer = channelBuffer();
  for (int i = 0; i < 256; ++i) buffer[i] = 0.75f;
  processChannel(*ch.strip, blocks, 128);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(mixBuffer()[i], 0.0f);
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(reverbSendBuffer()[i], 0.0f);
    ASSERT_EQ(delaySendBuffer()[i], 0.0f);
  }
}

TEST_F(ChannelStripTest, EveryUpdateReachesTheUnits) {
  // A route moves one unit parameter between two updates; the unit must follow it at once.
  struct Case { int entry; uint8_t stored; };
  const Case cases[] = {{4, 30}, {6, 40}, {8, 64}, {12, 20}, {15, 64}, {19, 3}, {24, 64}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> patch =
        makePatch({{c.entry, c.stored}, {5, 1}, {16, 1}}, {{3, 127, static_cast<uint8_t>(59 + c.entry)}});
    Channel moved, direct;
    moved.update(patch);
    moved.controls[3] = 64;
    moved.update(patch);
    // Controller value 64 at amount 127 adds exactly 63. The sums are therefore whole numbers, the
    // largest 64 + 63 = 127, so they fit a patch byte without loss and stay below the cap of 128.
    const float value = c.stored + 64.0f * 63.0f / 64.0f;
    // The reference strip gets the same final value as a stored byte in a single update, so any
    // unit that kept its setting from the first update of moved would differ.
    direct.update(makePatch({{c.entry, static_cast<uint8_t>(value)}, {5, 1}, {16, 1}}, {}));
    EXPECT_EQ(moved.params.values[c.entry], value);
    EXPECT_EQ(moved.strip->boost.b0, direct.strip->boost.b0) << c.entry;
    EXPECT_EQ(moved.strip->distortion.inputGain, direct.strip->distortion.inputGain) << c.entry;
    EXPECT_EQ(moved.strip->distortion.offset, direct.strip->distortion.offset) << c.entry;
    EXPECT_EQ(moved.strip->chorus.delayRight, direct.strip->chorus.delayRight) << c.entry;
    EXPECT_EQ(moved.strip->chorus.lfoOffset, direct.strip->chorus.lfoOffset) << c.entry;
    EXPECT_EQ(moved.strip->compressor.lookaheadLength, direct.strip->compressor.lookaheadLength) << c.entry;
    EXPECT_EQ(moved.strip->compressor.outputGain, direct.strip->compressor.outputGain) << c.entry;
  }
}

// Runs a clipping distortion and a chorus through the strip and, by hand, through fresh units in
// the given order.
TEST_F(ChannelStripTest, FxOrderPicksDistortionOrChorusFirst) {
  const int frames = 256;
  std::vector<float> input(2 * frames);
  for (int i = 0; i < 2 * frames; ++i) input[i] = static_cast<float>(0.9 * std::sin(0.031 * i));
  std::vector<float> results[2];
  for (uint8_t order : {0, 1}) {
    // clip at input gain 64 (x4) and output level 64; chorus 1/4 wet with a short swept delay
    const std::vector<uint8_t> patch = makePatch(
        {{0, 128}, {3, order}, {5, 2}, {6, 64}, {7, 64}, {8, 64}, {9, 80}, {10, 64}, {11, 3}, {12, 5}, {13, 100}, {14, 40}, {15, 64}},
        {});
    Channel ch;
    ch.update(patch);
    Channel reference;
    reference.update(patch);
    // The reference units process the 256 frames in one pass, while the strip gets two blocks of
    // 128; equal results also show that unit state carries across the block border.
    std::vector<float> manual = input;
    if (order == 0) {
      reference.strip->distortion.renderStereo(manual.data(), manual.data(), frames);
      reference.strip->chorus.renderInsert(manual.data(), frames);
    } else {
      reference.strip->chorus.renderInsert(manual.data(), frames);
      reference.strip->distortion.renderStereo(manual.data(), manual.data(), frames);
    }
    clearBlockBuffers();
    for (int start = 0; start < frames; start += 128) {
      std::memcpy(channelBuffer(), &input[2 * start], sizeof(float) * 256);
      // The mix accumulates, so without this the second block would still contain the first.
      std::memset(mixBuffer(), 0, sizeof(float) * 256);
      processChannel(*ch.strip, blocks, 128);
      results[order].insert(results[order].end(), mixBuffer(), mixBuffer() + 256);
      // Applying the same patch again between the blocks must not disturb the running units, or
      // the second block would leave the uninterrupted reference.
      if (start == 0) ch.update(patch);
    }
    // Volume entry 128 gives a gain of 0.6, which the units run by hand do not include.
    for (int i = 0; i < 2 * frames; ++i) ASSERT_FLOAT_EQ(results[order][i], manual[i] * 0.6f) << order << " " << i;
  }
  double difference = 0;
  for (int i = 0; i < 2 * frames; ++i) difference = std::max(difference, std::fabs(double(results[0][i]) - results[1][i]));
  // If both orders sounded alike, the comparisons above could not tell which one the strip had
  // used.
  EXPECT_GT(difference, 0.01);
}

TEST_F(ChannelStripTest, CompressorAndBoostRunFirst) {
  // Compressor on with look-ahead 0 delays the block by one frame; the boost then shapes it.
  const std::vector<uint8_t> patch = makePatch({{0, 128}, {4, 64}, {16, 1}, {20, 127}, {21, 0}, {24, 64}}, {});
  Channel ch;
  ch.update(patch);
  // The rest of the buffer is zero from SetUp, so this is a single impulse in frame 0. Delayed by
  // one frame, its left sample appears at index 2 of the interleaved mix.
  float* buffer = channelBuffer();
  buffer[0] = 1.0f;
  buffer[1] = 1.0f;
  processChannel(*ch.strip, blocks, 128);
  EXPECT_EQ(mixBuffer()[0], 0.0f) << "the compressor's look-ahead delay comes before everything";
  EXPECT_NE(mixBuffer()[2], 0.0f);
  BassBoost boost{};
  boost.set(64);
  // With no earlier input or output in the filter, the first response to an impulse of 1 is b0
  // alone, then scaled by the volume of 0.6.
  EXPECT_NEAR(mixBuffer()[2], boost.b0 * 0.6f, 1e-5) << "first boosted sample of the delayed impulse";
}

}  // namespace
