// The channel strip as the engine drives it: rebuilt from the Patch of the channel's program and its
// controllers every block, run only for channels that hold a voice.
#include <gtest/gtest.h>

#include <vector>

#include "synth/synth.h"
#include "tests/support/engine_setup.h"

namespace {

// One Patch for program 0: a held note (envelope 1 sustains while the key is down), channel volume
// 90 raised by controller 7, a chorus that moves its line whenever it runs.
std::vector<uint8_t> makePatchMap() {
  std::vector<uint8_t> map = {4, 0, 0, 0};
  std::vector<uint8_t> patch(86 + 3, 0);
  const uint8_t envelope[6] = {64, 64, 127, 64, 64, 127};
  for (int i = 0; i < 6; ++i) patch[32 + i] = envelope[i];
  patch[59 + 0] = 90;  // volume
  patch[59 + 9] = 100;  // chorus amount
  patch[59 + 11] = 2;
  patch[59 + 12] = 2;
  patch[84] = 1;  // polyphony
  patch[85] = 1;
  patch[86] = 7;   // controller 7
  patch[87] = 80;  // factor 1/4
  patch[88] = 59;  // volume
  map.insert(map.end(), patch.begin(), patch.end());
  return map;
}

TEST(ChannelStripInSynth, RebuiltEveryBlockAndSkippedWithoutVoices) {
  static const std::vector<uint8_t> patchMap = makePatchMap();
  const uint8_t globals[globalParamCount] = {};
  testsupport::engine().start(patchMap.data(), 44100);
  testsupport::engine().applyGlobals(globals);
  StereoFrame out[128];
  testsupport::engine().render(out, 128);
  for (int ch = 0; ch < channelCount; ++ch) {
    EXPECT_EQ(testsupport::engine().channelParams[ch].values[0], 90.0f + 127.0f * 0.25f) << ch;
    EXPECT_EQ(testsupport::engine().channels[ch].chorus.writePos, 0) << "no voice, no processing: " << ch;
  }
  const uint8_t noteOn[] = {0x90, 60, 100, 0xFD};
  testsupport::engine().handleMidi(noteOn);
  testsupport::engine().render(out, 128);
  EXPECT_EQ(testsupport::engine().channels[0].chorus.writePos, 128);
  for (int ch = 1; ch < channelCount; ++ch) EXPECT_EQ(testsupport::engine().channels[ch].chorus.writePos, 0) << ch;
  const uint8_t quiet[] = {0xB0, 7, 0, 0xFD};
  testsupport::engine().handleMidi(quiet);
  testsupport::engine().render(out, 128);
  EXPECT_EQ(testsupport::engine().channelParams[0].values[0], 90.0f);
  EXPECT_EQ(testsupport::engine().channelParams[1].values[0], 90.0f + 127.0f * 0.25f);
  EXPECT_FLOAT_EQ(testsupport::engine().channels[0].volume, 90.0f / 128 * 0.6f);
}

TEST(ChannelStripInSynth, VelocityRouteFollowsTheReverbSendOfTheBlockBefore) {
  // Route velocity -> reverb_send +63: each block's send parameter is moved by the send gain the
  // channel ended the block before with, so the gain creeps block by block towards where it holds.
  std::vector<uint8_t> patchMap = {4, 0, 0, 0};
  std::vector<uint8_t> patch(86 + 3, 0);
  patch[59] = 127;  // volume
  patch[60] = 64;   // reverb send
  patch[84] = 1;
  patch[85] = 1;
  patch[86] = 0;    // velocity
  patch[87] = 127;  // factor 63/64
  patch[88] = 60;
  patchMap.insert(patchMap.end(), patch.begin(), patch.end());
  const uint8_t globals[globalParamCount] = {};
  Synth& engine = testsupport::engine();
  engine.start(patchMap.data(), 44100);
  engine.applyGlobals(globals);
  const double volume = 127.0 / 128.0 * 0.6;
  double gain = 0.0;
  StereoFrame out[128];
  for (int block = 0; block < 4; ++block) {
    engine.render(out, 128);
    gain = (64.0 + gain * 63.0 / 64.0) / 128.0 * 0.6 * volume;
    EXPECT_NEAR(engine.channels[3].reverbSendGain, gain, 1e-7) << block;
  }
}

}  // namespace
