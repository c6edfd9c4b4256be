#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "speech/speech_synth.h"
#include "synth/synth.h"
#include "tests/support/patch_builder.h"
#include "tests/support/engine_setup.h"

// The speech synthesizer as the engine drives it: notes, controllers and texts on the speech channel,
// and its render in the channel's path.
namespace {

constexpr int speechMidiChannel = 15;

class SpeechChannel : public testing::Test {
 protected:
  void SetUp() override {
    patchMap = testsupport::buildPatchMap({testsupport::sinePatch()});
    std::vector<uint8_t> globals(globalParamCount, 0);
    globals[12] = 127;  // master high cut open
    start(globals);
  }

  void start(const std::vector<uint8_t>& globals) {
    testsupport::engine().start(patchMap.data(), 44100);
    testsupport::engine().applyGlobals(globals.data());
    testsupport::engine().setSpeechTexts(texts);
  }

  void midi(std::vector<uint8_t> bytes) {
    bytes.push_back(0xFD);
    testsupport::engine().handleMidi(bytes.data());
  }

  // Renders whole blocks: one speech step each.
  std::vector<StereoFrame> blocks(int count) {
    std::vector<StereoFrame> out(static_cast<size_t>(128 * count));
    testsupport::engine().render(out.data(), 128 * count);
    return out;
  }

  bool waiting() const { return testsupport::speech().waitNoteOn != 0 || testsupport::speech().waitNoteOff != 0; }

  std::vector<uint8_t> patchMap;
  const char* texts[256] = {"aa!m aa_m", "th"};
};

TEST_F(SpeechChannel, TakesTheTextsHandedToTheSynth) {
  EXPECT_EQ(testsupport::speech().settings.texts[0], texts[0]);
  EXPECT_EQ(testsupport::speech().settings.texts[1], texts[1]);
  EXPECT_EQ(testsupport::speech().textStart, texts[0]);
  blocks(1);
  EXPECT_EQ(testsupport::speech().curElement, 4);
}

TEST_F(SpeechChannel, OnlyItsOwnNotesEndTheWaits) {
  blocks(46);
  ASSERT_NE(testsupport::speech().waitNoteOn, 0);
  // Note-ons elsewhere, and note-offs of every kind on the speech channel, leave "!" waiting.
  midi({0x90 + 3, 60, 100, 0x90 + 14, 62, 100, 0x80 + speechMidiChannel, 60, 0, 0xB0 + speechMidiChannel,
        123, 0});
  blocks(3);
  EXPECT_NE(testsupport::speech().waitNoteOn, 0);
  midi({0x90 + speechMidiChannel, 60, 100});
  blocks(1);
  EXPECT_EQ(testsupport::speech().curElement, 36);  // "m"
  blocks(24 + 15 + 45);
  ASSERT_NE(testsupport::speech().waitNoteOff, 0);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } noteOffs[] = {
      {"note-off", {0x80 + speechMidiChannel, 60, 64}},
      {"note-on of velocity 0", {0x90 + speechMidiChannel, 60, 0}},
      {"all notes off", {0xB0 + speechMidiChannel, 123, 0}},
      {"mode message", {0xB0 + speechMidiChannel, 127, 0}},
  };
  for (const auto& c : noteOffs) {
    SCOPED_TRACE(c.what);
    start(std::vector<uint8_t>(globalParamCount, 0));
    blocks(46);
    midi({0x90 + speechMidiChannel, 60, 100});
    blocks(1 + 24 + 15 + 45);
    ASSERT_NE(testsupport::speech().waitNoteOff, 0);
    // A note-on, and note-offs on another channel, leave "_" waiting.
    midi({0x90 + speechMidiChannel, 62, 100, 0x80 + 14, 60, 0, 0xB0 + 14, 123, 0});
    blocks(2);
    EXPECT_NE(testsupport::speech().waitNoteOff, 0);
    midi(c.bytes);
    blocks(1);
    EXPECT_FALSE(waiting());
    EXPECT_EQ(testsupport::speech().curElement, 36);
  }
}

TEST_F(SpeechChannel, ControllersFourAndFiveOfTheSpeechChannelOnly) {
  midi({0xB0 + 14, 4, 127, 0xB0 + 14, 5, 0, 0xB0 + 14, 4, 1});
  EXPECT_EQ(testsupport::speech().settings.speed, 3);
  EXPECT_EQ(testsupport::speech().settings.formant.scale, 1.0f);
  EXPECT_EQ(testsupport::speech().textStart, texts[0]);
  midi({0xB0 + speechMidiChannel, 4, 127, 5, 0, 4, 1});  // running status
  EXPECT_EQ(testsupport::speech().settings.speed, 64);
  EXPECT_FLOAT_EQ(testsupport::speech().settings.formant.scale, 0.70710678f);
  EXPECT_EQ(testsupport::speech().textStart, texts[1]);
  blocks(1);
  EXPECT_EQ(testsupport::speech().curElement, 57);  // "th"
  // The controller values still reach the modulation matrix.
  EXPECT_EQ(testsupport::engine().channelControls[speechMidiChannel][4], 1);
  EXPECT_EQ(testsupport::engine().channelControls[speechMidiChannel][5], 0);
}

TEST_F(SpeechChannel, KeepsReadingWhileTheChannelIsSilent) {
  const FormantFrame before = testsupport::speech().current;
  blocks(20);
  EXPECT_EQ(testsupport::speech().curElement, 4);
  // No voice on the channel: the bank is not run, only its target moves.
  EXPECT_EQ(std::memcmp(&testsupport::speech().current, &before, sizeof before), 0);
  EXPECT_NE(std::memcmp(&testsupport::speech().target, &before, sizeof before), 0);
  EXPECT_EQ(testsupport::speech().noiseSeed, 0u);
  midi({0x90 + speechMidiChannel, 60, 100});
  blocks(1);
  EXPECT_NE(testsupport::speech().noiseSeed, 0u);
  // The first block with a voice ramps the bank all the way to the target, up to the rounding of
  // 128 float additions.
  EXPECT_NEAR(testsupport::speech().current.coefs[2].a1, testsupport::speech().target.coefs[2].a1, 2e-5);
  EXPECT_NEAR(testsupport::speech().current.voicing, testsupport::speech().target.voicing, 1e-6);
}

TEST_F(SpeechChannel, ShapesTheVoicesOfTheSpeechChannelOnly) {
  // The same note on channel 14 and on the speech channel: only the latter passes the formants.
  midi({0x90 + 14, 60, 100});
  const std::vector<StereoFrame> plain = blocks(40);
  SetUp();
  midi({0x90 + speechMidiChannel, 60, 100});
  const std::vector<StereoFrame> spoken = blocks(40);
  double plainEnergy = 0, spokenEnergy = 0, difference = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    plainEnergy += plain[i].left * plain[i].left;
    spokenEnergy += spoken[i].left * spoken[i].left;
    difference += (plain[i].left - spoken[i].left) * (plain[i].left - spoken[i].left);
  }
  EXPECT_GT(plainEnergy, 1.0);
  EXPECT_GT(spokenEnergy, 1e-3);
  EXPECT_GT(difference, 0.01 * plainEnergy);
}

TEST_F(SpeechChannel, ResetMessageRestartsTextZero) {
  midi({0xB0 + speechMidiChannel, 4, 1});
  blocks(5);
  EXPECT_EQ(testsupport::speech().curElement, 57);
  midi({0xFF});  // reset: the synthesizer starts again, the texts stay
  blocks(1);
  EXPECT_EQ(testsupport::speech().textStart, texts[0]);
  EXPECT_EQ(testsupport::speech().curElement, 4);
}

}  // namespace
