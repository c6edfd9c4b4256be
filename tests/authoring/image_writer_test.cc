/*
 * Checks that the writer turns a SongImageSpec into the exact bytes of a song image and refuses
 * what the format cannot hold, and that reading an image gives the spec back. Written images are
 * compared with hand-laid bytes, measured by the validator, parsed, or read and written again. An
 * image is 12 bytes, 10 for each tempo record, sixteen channels, then the globals, patch map and
 * speech sections, each behind a 4-byte size. Events lie in planes: the low bytes of the tick
 * deltas, the middle ones, the high ones, then the values.
 */
#include "authoring/image_writer.h"

#include <gtest/gtest.h>

#include "song/image_validator.h"
#include "song/song_image.h"
#include "tests/song/fixtures.h"
#include "tests/song/image_bytes.h"

namespace {

TEST(ImageWriter, WritesTheWorkedLayoutByteForByte) {
  // The same image as the hand-laid miniature of the worked example.
  SongImageSpec imageSpec;
  imageSpec.lengthTicks = 67338;
  imageSpec.tempos = {{0, 371519, 4, 4, 8}};
  imageSpec.channels[0].notes = {event(1, 45, 127), event(2451, 45, 127), event(2528, 45, 0), event(2528, 57, 127)};
  imageSpec.globals.assign(22, 0x40);
  imageSpec.texts = {"nine lamps,,, harbor!_"};
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(writeSongImage(imageSpec, out, error)) << error;
  // The vectors are compared whole, so a missing or extra byte fails as well as a wrong one.
  EXPECT_EQ(out, miniatureImage().bytes);
}

// The lane counts, section sizes and Patch route counts of the worked example's 62089-byte image,
// filled with arbitrary events: every part must land at the example's offset.
TEST(ImageWriter, LaysOutTheWorkedImageSectionsAtTheirOffsets) {
  // The start is the offset expected for the channel, and the counts explain it: a channel with
  // notes takes 40 fixed bytes, 5 for each note and 4 for each program or controller event.
  // Channel 3 takes 40 + 6 * 5 + 4 * 4 = 86 bytes, so channel 4 starts at 37364 + 86 = 37450.
  struct Channel { uint32_t start, notes, programs, controller3; };
  const Channel channels[11] = {
      {22, 1770, 53, 1401},  {14728, 2496, 53, 292}, {28628, 1696, 54, 0}, {37364, 6, 4, 0},
      {37450, 1770, 53, 0},  {46552, 8, 13, 384},    {48220, 1664, 53, 0}, {56792, 60, 27, 0},
      {57240, 432, 53, 0},   {59652, 84, 9, 0},      {60148, 126, 10, 0},
  };
  const uint32_t routeCounts[11] = {6, 6, 4, 5, 6, 4, 4, 6, 5, 3, 3};
  SongImageSpec imageSpec;
  imageSpec.lengthTicks = 67338;
  imageSpec.tempos = {{0, 371519}};
  for (int ch = 0; ch < 11; ++ch) {
    ChannelLanes& lanes = imageSpec.channels[ch];
    for (uint32_t i = 0; i < channels[ch].notes; ++i) lanes.notes.push_back(event(i, 40, i % 2 ? 0 : 100));
    for (uint32_t i = 0; i < channels[ch].programs; ++i) lanes.programs.push_back(event(10 * i, static_cast<uint8_t>(ch)));
    // Index 2 is controller 3: the array counts from 0, the writer's messages from 1.
    for (uint32_t i = 0; i < channels[ch].controller3; ++i) lanes.controllers[2].push_back(event(i, 127));
  }
  imageSpec.globals.assign(22, 0);
  std::vector<uint8_t>& map = imageSpec.patchMap;
  map.resize(44);
  for (int p = 0; p < 11; ++p) {
    // Taken before the resize, so it is where this patch's record begins. The first record follows
    // the 44 bytes of offsets and takes 86 + 3 * 6 = 104 bytes, which puts the second at 148.
    // Offsets are stored low byte first.
    const uint32_t offset = static_cast<uint32_t>(map.size());
    for (int b = 0; b < 4; ++b) map[4 * p + b] = static_cast<uint8_t>(offset >> (8 * b));
    map.resize(map.size() + 86 + 3 * routeCounts[p], 0);
    // The route count is the last of the 86 fixed bytes and has to agree with the 3-byte routes
    // that follow it.
    map[offset + 85] = static_cast<uint8_t>(routeCounts[p]);
  }
  // 44 bytes of offsets, 11 * 86 fixed bytes and 3 * 52 for the routes.
  ASSERT_EQ(map.size(), 1146u);
  imageSpec.texts = {std::string(22, 'a')};

  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(writeSongImage(imageSpec, out, error)) << error;
  EXPECT_EQ(out.size(), 62089u);
  ImageLayout layout{};
  ASSERT_TRUE(validateSongImage(out.data(), out.size(), error, &layout)) << error;
  for (int ch = 0; ch < 11; ++ch) EXPECT_EQ(layout.tracks[ch].offset, channels[ch].start) << ch;
  // A channel without notes takes just the 4 bytes of its note count, so these starts are 4 apart
  // and the globals follow at 60874 + 4.
  const uint32_t emptyStarts[5] = {60858, 60862, 60866, 60870, 60874};
  for (int ch = 11; ch < 16; ++ch) EXPECT_EQ(layout.tracks[ch].offset, emptyStarts[ch - 11]) << ch;
  EXPECT_EQ(layout.globalsSizeOffset, 60878u);
  EXPECT_EQ(layout.patchMapSizeOffset, 60904u);
  EXPECT_EQ(layout.patchMapSize, 1146u);
  EXPECT_EQ(layout.speechSizeOffset, 62054u);
  // 4 bytes of count, 4 for the one offset, 22 characters and their NUL.
  EXPECT_EQ(layout.speechSize, 31u);
  SongDesc desc{};
  ASSERT_TRUE(parseSongImage(out.data(), desc));
  // The parser's pointers lead into out itself, 4 bytes past each section's size field, so out
  // must not change or go away while desc is in use.
  EXPECT_EQ(desc.globals, out.data() + 60882);
  EXPECT_EQ(desc.patchMap, out.data() + 60908);
  EXPECT_EQ(desc.speechSection, out.data() + 62058);
  EXPECT_EQ(desc.speechTexts[0], reinterpret_cast<const char*>(out.data() + 62058 + 8));
}

TEST(ImageWriter, ValuesAreStoredAsDeltasModulo256) {
  SongImageSpec imageSpec = emptySpec();
  imageSpec.channels[0].notes = {event(0, 45, 0), event(0, 57, 0), event(0, 45, 0)};
  std::vector<uint8_t> out = writeOrDie(imageSpec);
  ASSERT_FALSE(out.empty());
  // With no tempo records channel 0 starts at 12. Its 4-byte note count and three delta planes of
  // 3 bytes each come before the first value plane, at 25.
  const size_t notePlane3 = 12 + 4 + 3 * 3;
  EXPECT_EQ(out[notePlane3], 45);
  EXPECT_EQ(out[notePlane3 + 1], 12);
  // 45 - 57 = -12, stored as 256 - 12 = 244.
  EXPECT_EQ(out[notePlane3 + 2], 244);
}

TEST(ImageWriter, DeltasUseThreePlanes) {
  SongImageSpec imageSpec = emptySpec();
  imageSpec.tempos = {{0x123456, 500000}};
  imageSpec.channels[0].notes = {event(0xABCDEF, 1, 1)};
  std::vector<uint8_t> out = writeOrDie(imageSpec);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[12], 0x56);
  EXPECT_EQ(out[13], 0x34);
  EXPECT_EQ(out[14], 0x12);
  // The tempo record fills bytes 12 to 21 and the note count 22 to 25, so the single note's delta
  // begins here, low byte first.
  EXPECT_EQ(out[26], 0xEF);
  EXPECT_EQ(out[27], 0xCD);
  EXPECT_EQ(out[28], 0xAB);
}

TEST(ImageWriter, RefusesWhatTheFormatCannotHold) {
  struct Case { const char* name; void (*change)(SongImageSpec&); const char* message; };
  // The first tempo delta counts from tick 0, so one record at 2^24 is enough to overflow it. The
  // large text makes 4 + 4 + 8186 + 1 = 8195 bytes. The text with a NUL is built with an explicit
  // length, since a plain literal would end at the NUL.
  const Case cases[] = {
      {"tick going back", [](SongImageSpec& s) { s.channels[2].notes = {event(10, 1, 1), event(9, 1, 0)}; },
       "channel 2 note event 1 at tick 9: tick is before the previous event's 10"},
      {"delta of 2^24", [](SongImageSpec& s) { s.channels[0].controllers[2] = {event(0, 1), event(0x1000000, 1)}; },
       "channel 0 controller 3 event 1 at tick 16777216: delta 16777216 does not fit 24 bits"},
      {"tempo delta of 2^24", [](SongImageSpec& s) { s.tempos = {{0x1000000, 500000}}; },
       "TempoRecord 0 at tick 16777216: delta 16777216 does not fit 24 bits"},
      {"tempo tick going back", [](SongImageSpec& s) { s.tempos = {{5, 500000}, {4, 500000}}; },
       "TempoRecord 1 at tick 4: tick is before the previous record's 5"},
      {"value above 127", [](SongImageSpec& s) { s.channels[0].bends = {event(0, 0, 128)}; },
       "channel 0 bend event 0 at tick 0: value 128 is above 127"},
      {"events without notes", [](SongImageSpec& s) { s.channels[4].programs = {event(0, 1)}; },
       "channel 4 has events but no notes"},
      {"too many texts", [](SongImageSpec& s) { s.texts.assign(257, "a"); }, "257 speech texts are more than 256"},
      {"NUL in a text", [](SongImageSpec& s) { s.texts = {"a", std::string("b\0c", 3)}; }, "speech text 1 holds a NUL"},
      {"speech section too large", [](SongImageSpec& s) { s.texts = {std::string(8186, 'a')}; },
       "speech section of 8195 bytes is above 8191"},
      {"globals too large", [](SongImageSpec& s) { s.globals.assign(16385, 0); },
       "GlobalParams of 16385 bytes are above 16384"},
  };
  for (const Case& c : cases) {
    SongImageSpec imageSpec = emptySpec();
    // Gives channel 0 a note, so that its controller and bend cases get past the rule that events
    // need notes. Channel 4 stays without one.
    imageSpec.channels[0].notes = {event(0, 60, 1)};
    c.change(imageSpec);
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(writeSongImage(imageSpec, out, error)) << c.name;
    EXPECT_EQ(error, c.message) << c.name;
  }
}

TEST(ImageWriter, LargestSectionsThatStillWork) {
  SongImageSpec imageSpec = emptySpec();
  // The last size allowed; one byte more is refused in the cases above.
  imageSpec.globals.assign(16384, 0);
  imageSpec.texts = {std::string(8191 - 9, 'a')};  // count, one offset, the text and its NUL: 8191 bytes
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(writeSongImage(imageSpec, out, error)) << error;
  SongDesc desc{};
  ASSERT_TRUE(parseSongImage(out.data(), desc));
  // Building the string stops at the first NUL, so this length also shows that the terminator is
  // in place.
  EXPECT_EQ(std::string(desc.speechTexts[0]).size(), 8182u);
}

// Images that validate, each written by the writer or laid out by hand.
std::vector<std::vector<uint8_t>> roundTripImages() {
  std::vector<std::vector<uint8_t>> images;
  images.push_back(writeOrDie(smallSong()));
  images.push_back(writeOrDie(emptySpec()));
  SongImageSpec raw = smallSong();
  // Both offsets are 12, just behind the count and the two offsets (4 + 2 * 4). A plain list of
  // texts could not say that they share bytes, so the raw section has to survive the round trip.
  raw.rawSpeechSection = std::vector<uint8_t>{2, 0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0, 'h', 'i', 0};  // shared text
  images.push_back(writeOrDie(raw));
  SongImageSpec unused = smallSong();
  unused.rawSpeechSection = std::vector<uint8_t>(8192, 7);  // too large to be used: all texts are " "
  // Extra bytes that reading must keep, or the rewritten image would come out 3 bytes short.
  unused.trailing = {1, 2, 3};
  images.push_back(writeOrDie(unused));
  SongImageSpec counted = smallSong();
  counted.rawSpeechSection = std::vector<uint8_t>{0, 0, 0, 0};  // a section with no texts
  images.push_back(writeOrDie(counted));
  return images;
}

TEST(ImageWriter, ReadingAndWritingGivesEveryValidImageBack) {
  int n = 0;
  for (const std::vector<uint8_t>& image : roundTripImages()) {
    ASSERT_FALSE(image.empty()) << n;
    SongImageSpec imageSpec;
    std::string error;
    ASSERT_TRUE(readSongImage(image.data(), image.size(), imageSpec, error)) << n << ": " << error;
    std::vector<uint8_t> again;
    ASSERT_TRUE(writeSongImage(imageSpec, again, error)) << n << ": " << error;
    // Comparing bytes rather than specs also catches whatever the reader drops or the writer lays
    // out differently.
    EXPECT_EQ(again, image) << n;
    ++n;
  }
}

TEST(ImageWriter, ReadGivesAbsoluteTicksAndValues) {
  const SongImageSpec original = smallSong();
  const std::vector<uint8_t> image = writeOrDie(original);
  SongImageSpec imageSpec;
  std::string error;
  ASSERT_TRUE(readSongImage(image.data(), image.size(), imageSpec, error)) << error;
  ASSERT_EQ(imageSpec.tempos.size(), 2u);
  // The image holds differences, so the reader has to add them up along each lane: ticks as
  // running sums, values modulo 256.
  EXPECT_EQ(imageSpec.tempos[1].tick, 128u);
  EXPECT_EQ(imageSpec.tempos[1].microsecondsPerBeat, 400000u);
  EXPECT_EQ(imageSpec.tempos[1].numerator, 3);
  EXPECT_EQ(imageSpec.tempos[1].third, 24);
  ASSERT_EQ(imageSpec.channels[0].notes.size(), 6u);
  EXPECT_EQ(imageSpec.channels[0].notes[4].tick, 128u);
  EXPECT_EQ(imageSpec.channels[0].notes[4].values[0], 67);
  EXPECT_EQ(imageSpec.channels[0].notes[4].values[1], 80);
  ASSERT_EQ(imageSpec.channels[0].bends.size(), 2u);
  EXPECT_EQ(imageSpec.channels[0].bends[1].values[0], 127);
  EXPECT_EQ(imageSpec.channels[0].controllers[6][0].tick, 16u);
  EXPECT_TRUE(imageSpec.channels[1].notes.empty());
  EXPECT_EQ(imageSpec.texts, original.texts);
  // The list of texts is enough to write this section again, so no raw copy is kept.
  EXPECT_FALSE(imageSpec.rawSpeechSection.has_value());
}

TEST(ImageWriter, ReadRefusesAnImageThatDoesNotValidate) {
  std::vector<uint8_t> image = writeOrDie(smallSong());
  // One missing byte at the end must be enough for a refusal that also gives a reason.
  image.resize(image.size() - 1);
  SongImageSpec imageSpec;
  std::string error;
  EXPECT_FALSE(readSongImage(image.data(), image.size(), imageSpec, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
