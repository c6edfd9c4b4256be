// The C interface as a host program uses it, through the static library's own copy of the engine.
#include "harbor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

namespace {

std::vector<uint8_t> embedded() { return std::vector<uint8_t>(embeddedSongImage, embeddedSongImage + embeddedSongImageSize); }

// Opens an image, failing the test with harbor's message when it does not open.
struct OpenSong {
  harbor_song* song;
  explicit OpenSong(const std::vector<uint8_t>& image) {
    char error[256] = "";
    song = harbor_open(image.data(), image.size(), error, sizeof error);
    EXPECT_NE(song, nullptr) << error;
  }
  ~OpenSong() { harbor_close(song); }
};

std::vector<float> renderFloat(harbor_song* song, size_t frames) {
  std::vector<float> out(2 * frames);
  EXPECT_EQ(harbor_render_float(song, out.data(), frames), frames);
  return out;
}

TEST(HarborApi, OpenRefusesDamagedImagesWithTheValidatorsMessage) {
  std::vector<uint8_t> noTicks = embedded();
  std::memset(noTicks.data(), 0, 4);
  char error[256];
  EXPECT_EQ(harbor_open(noTicks.data(), noTicks.size(), error, sizeof error), nullptr);
  EXPECT_STREQ(error, "byte 0: ticksPerBeat is 0");
  // Cut short to what fits, always ended.
  char small[8];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(harbor_open(noTicks.data(), noTicks.size(), small, sizeof small), nullptr);
  EXPECT_STREQ(small, "byte 0:");
  EXPECT_EQ(harbor_open(noTicks.data(), 3, nullptr, 0), nullptr);
  EXPECT_EQ(harbor_open(nullptr, 10, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "no image given");
}

TEST(HarborApi, OneSongAtATime) {
  const std::vector<uint8_t> image = embedded();
  char error[256] = "";
  harbor_song* first = harbor_open(image.data(), image.size(), error, sizeof error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(harbor_open(image.data(), image.size(), error, sizeof error), nullptr);
  EXPECT_STREQ(error, "another song is open in this process; harbor plays one at a time, close it first");
  harbor_close(first);
  harbor_song* again = harbor_open(image.data(), image.size(), error, sizeof error);
  EXPECT_NE(again, nullptr) << error;
  harbor_close(again);
  harbor_close(nullptr);
}

TEST(HarborApi, SeededRendersRepeatAfterResetAndOutliveTheCallersImage) {
  std::vector<uint8_t> image = embedded();
  OpenSong open(image);
  std::fill(image.begin(), image.end(), 0);  // harbor keeps its own copy
  harbor_set_seed(open.song, 1);
  const std::vector<float> first = renderFloat(open.song, 30000);
  harbor_reset(open.song);
  // In pieces of odd sizes this time: the frames do not depend on the request sizes.
  std::vector<float> second;
  for (size_t piece : {1u, 127u, 4000u, 25872u}) {
    const std::vector<float> part = renderFloat(open.song, piece);
    second.insert(second.end(), part.begin(), part.end());
  }
  EXPECT_EQ(std::memcmp(first.data(), second.data(), sizeof(float) * first.size()), 0);
  double energy = 0;
  for (float x : first) energy += double(x) * x;
  EXPECT_GT(energy, 0.0);
}

TEST(HarborApi, SixteenBitSamplesAreTheFloatsRoundedAndHeld) {
  OpenSong open(embedded());
  harbor_set_seed(open.song, 1);
  const std::vector<float> floats = renderFloat(open.song, 20000);
  harbor_reset(open.song);
  std::vector<int16_t> samples(2 * 20000);
  harbor_render_s16(open.song, samples.data(), 20000);
  for (size_t i = 0; i < floats.size(); ++i) {
    double x = std::nearbyint(double(floats[i]) * 32768.0);
    x = x < -32600 ? -32600 : x > 32600 ? 32600 : x;
    ASSERT_EQ(samples[i], static_cast<int16_t>(x)) << i;
  }
}

// Each way of sending one note on channel 14 (velocity 100, key 60) and what harbor passes on.
TEST(HarborApi, MidiBytesAreFramedIntoWholeMessages) {
  OpenSong open(embedded());
  auto renderAfter = [&](const std::vector<std::vector<uint8_t>>& calls, size_t expectedMessages) {
    harbor_set_seed(open.song, 1);
    size_t messages = 0;
    for (const auto& bytes : calls) messages += harbor_send_midi(open.song, bytes.data(), bytes.size());
    EXPECT_EQ(messages, expectedMessages);
    return renderFloat(open.song, 8192);
  };
  const std::vector<float> silent = renderAfter({}, 0);  // the song alone
  const std::vector<float> note = renderAfter({{0x9E, 60, 100}}, 1);
  EXPECT_NE(note, silent) << "the note is not heard";
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> calls;
    size_t messages;
    bool heard;
  };
  const Case cases[] = {
      {"split over three calls", {{0x9E}, {60}, {100}}, 1, true},
      {"real-time bytes inside the message", {{0x9E, 60, 0xF8, 0xFD, 100}}, 1, true},
      {"a program change, then the note", {{0xCE, 0, 0x9E, 60, 100}}, 2, true},
      {"left incomplete", {{0x9E, 60}}, 0, false},
      {"inside a system exclusive message", {{0xF0, 0x7E, 60, 100, 0xF7}}, 0, false},
      {"data bytes after a system common message", {{0x9E, 1, 1, 0xF2, 60, 100}}, 1, false},
      {"no status at all", {{60, 100}}, 0, false},
      {"a note-on of velocity 0 is a note-off", {{0x9E, 60, 0}}, 1, false},
  };
  for (const Case& c : cases) {
    const std::vector<float> out = renderAfter(c.calls, c.messages);
    if (c.heard) {
      EXPECT_EQ(out, note) << c.what;
    } else if (c.messages == 0) {
      EXPECT_EQ(out, silent) << c.what;
    } else {
      EXPECT_NE(out, note) << c.what;
    }
  }
  // The reset byte before any frame: the note is gone and the engine starts again, with new noise
  // seeds. The song's effect settings come back with the restart: without them (a master high cut of
  // 0 among them) the song would fall silent; with them it sounds at its level.
  const std::vector<float> reset = renderAfter({{0x9E, 60, 100, 0xFF}}, 2);
  double resetEnergy = 0, songEnergy = 0;
  for (size_t i = 0; i < reset.size(); ++i) {
    resetEnergy += double(reset[i]) * reset[i];
    songEnergy += double(silent[i]) * silent[i];
  }
  EXPECT_GT(resetEnergy, 0.5 * songEnergy);
  EXPECT_LT(resetEnergy, 2.0 * songEnergy);
}

}  // namespace
