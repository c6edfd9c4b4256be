/*
 * Renders one spoken phrase through a SongRenderer and compares whole recordings by their bytes or
 * their energy. spokenSong turns a Speech into song image bytes, play renders those bytes to a
 * frame vector, and energy and differenceEnergy reduce vectors to numbers the tests can bound.
 * Renders share one static renderer inside play, so each call seeds the noise and reopens the
 * image before it plays.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/image_writer.h"
#include "song/song_renderer.h"
#include "speech/speech_synth.h"
#include "dsp/noise_seed.h"
#include "tests/support/patch_builder.h"

// A spoken text through the whole engine: a song image whose channel 15 paces a text with its notes,
// played by the song renderer as the player does.
namespace {

constexpr uint32_t beat = 128;  // ticks per beat, 120 beats per minute: 22050 frames a beat

struct Speech {
  std::string text;
  uint8_t formantController;  // controller 5
  uint8_t speedController;    // controller 4
};

std::vector<uint8_t> spokenSong(const Speech& speech) {
  SongImageSpec imageSpec;
  imageSpec.ticksPerBeat = beat;
  imageSpec.tempos = {{0, 500000}};
  ChannelLanes& voice = imageSpec.channels[15];
  // A bright carrier: the saw, unfiltered.
  testsupport::TestPatch saw = testsupport::sinePatch();
  saw.set(testsupport::osc1, 1);
  const uint8_t words[] = {57, 57, 55, 59};
  // Word i sounds from tick 128 + 128 i for 112 ticks: the first from 128 to 240, the last from
  // 512 to 624. Velocity 0 ends a note, and the 16 ticks before the next one let a "_" in the text
  // end its wait before the following "!" starts one.
  for (uint32_t i = 0; i < 4; ++i) {
    voice.notes.push_back({beat + i * beat, {words[i], 100}});
    voice.notes.push_back({beat + i * beat + beat * 7 / 8, {words[i], 0}});
  }
  // The index is the controller number minus one: slot 3 carries controller 4, slot 4 controller
  // 5.
  voice.controllers[3] = {{0, {speech.speedController, 0}}};
  voice.controllers[4] = {{0, {speech.formantController, 0}}};
  imageSpec.lengthTicks = 6 * beat;
  imageSpec.globals.assign(22, 0);
  imageSpec.globals[12] = 127;  // master high cut open
  imageSpec.patchMap = testsupport::buildPatchMap({saw});
  imageSpec.texts = {speech.text};
  std::vector<uint8_t> image;
  std::string error;
  EXPECT_TRUE(writeSongImage(imageSpec, image, error)) << error;
  return image;
}

std::vector<StereoFrame> play(const std::vector<uint8_t>& image, uint32_t seed, uint32_t chunk) {
  static SongRenderer renderer;
  renderer.engine.noiseSeeds.useCounter(seed);
  renderer.open(image.data());
  renderer.play();
  // Five beats, 110250 frames, of the six-beat song; the last note ends at tick 624, 4.875 beats
  // in. The final chunk is cut to fit: 3754 frames when chunk is 4096.
  std::vector<StereoFrame> out(22050 * 5);
  for (size_t done = 0; done < out.size(); done += chunk) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(chunk, out.size() - done));
    renderer.render(out.data() + done, count);
  }
  return out;
}

double energy(const std::vector<StereoFrame>& a) {
  double sum = 0;
  for (const StereoFrame& f : a) sum += static_cast<double>(f.left) * f.left + static_cast<double>(f.right) * f.right;
  return sum;
}

double differenceEnergy(const std::vector<StereoFrame>& a, const std::vector<StereoFrame>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double l = a[i].left - b[i].left, r = a[i].right - b[i].right;
    sum += l * l + r * r;
  }
  return sum;
}

// One "!word_" group for each of the four notes in spokenSong: "!" waits for the note to start and
// "_" for it to end.
const Speech nineLamps = {"!n2ayn_!l2aemps_!2ahnder_!kway2axt_", 64, 66};

TEST(SpokenSong, RepeatsBitForBitWithTheSameSeed) {
  const std::vector<uint8_t> image = spokenSong(nineLamps);
  const std::vector<StereoFrame> first = play(image, 7, 4096);
  const std::vector<StereoFrame> second = play(image, 7, 777);
  // Two silent renders would also match bit for bit, so the sound itself is checked first.
  EXPECT_GT(energy(first), 1.0);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(StereoFrame)), 0);
}

TEST(SpokenSong, TheTextAndTheControllersShapeTheSound) {
  const std::vector<StereoFrame> spoken = play(spokenSong(nineLamps), 7, 4096);
  // A text of pauses holds the bank at its lowest levels: the notes are all but silenced.
  const std::vector<StereoFrame> paused = play(spokenSong({" ", 64, 66}), 7, 4096);
  EXPECT_LT(energy(paused), 1e-4 * energy(spoken));
  const struct {
    const char* what;
    Speech speech;
  } variants[] = {
      {"other words", {"!h2aarber_!sil_!m2uwn_!th2iyn_", 64, 66}},
      {"formants half an octave down", {nineLamps.text, 0, 66}},
      {"slower speech", {nineLamps.text, 64, 70}},
  };
  for (const auto& v : variants) {
    const std::vector<StereoFrame> other = play(spokenSong(v.speech), 7, 4096);
    // A silent render would pass the difference check below, because it differs from spoken by the
    // full energy of spoken.
    EXPECT_GT(energy(other), 1e-3) << v.what;
    EXPECT_GT(differenceEnergy(spoken, other), 0.05 * energy(spoken)) << v.what;
  }
}

}  // namespace
