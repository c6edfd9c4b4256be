/*
 * Checks how parseSongImage turns a byte image into a SongDesc: where the pointers land, which
 * section sizes pass and what the text table holds. Images are built in memory, many by
 * emptyImage, whose closing speech size word some tests cut off to append a section of their own.
 * The description points into the image, so expected addresses are image.data() plus an offset,
 * and the image must stay alive and unmoved while the description is read.
 */
#include "song/song_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/song/image_bytes.h"

namespace {

TEST(SongImage, ParseFindsEveryFieldOfTheMiniatureLayout) {
  const ImageBytes image = miniatureImage();
  ASSERT_EQ(image.size(), 207u);
  SongDesc desc{};
  ASSERT_TRUE(parseSongImage(image.data(), desc));
  const uint8_t* base = image.data();
  EXPECT_EQ(desc.ticksPerBeat, 128u);
  EXPECT_EQ(desc.tickDivisor, 1280000u);
  EXPECT_EQ(desc.lengthTicks, 67338u);
  EXPECT_EQ(desc.tempoCount, 1u);
  EXPECT_EQ(desc.tempoMap, base + 12);
  EXPECT_EQ(readWord(desc.tempoMap + 3), 371519u);
  EXPECT_EQ(desc.tracks[0].notes.count, 4u);
  // The tempo record ends at 22 and the note count fills 22 to 25. Four notes of five bytes then
  // fill 26 to 45, and the programs' count word ends at 50.
  EXPECT_EQ(desc.tracks[0].notes.planes, base + 26);
  EXPECT_EQ(desc.tracks[0].programs.planes, base + 50);
  EXPECT_EQ(desc.tracks[0].bends.planes, base + 54);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(desc.tracks[0].controllers[k].planes, base + 58 + 4 * k) << k;
  for (int ch = 1; ch < 16; ++ch) EXPECT_EQ(desc.tracks[ch].notes.count, 0u) << ch;
  // The last controller lane ends at 82, 15 empty channels add 60 bytes, and the globals' size
  // word fills 142 to 145.
  EXPECT_EQ(desc.globals, base + 146);
  EXPECT_EQ(desc.patchMap, base + 172);
  EXPECT_EQ(desc.speechSection, base + 176);
  // The section holds a count word and one offset word before the text, hence 8 bytes from its
  // start.
  EXPECT_EQ(desc.speechTexts[0], reinterpret_cast<const char*>(base + 184));
  EXPECT_STREQ(desc.speechTexts[0], "nine lamps,,, harbor!_");
  for (uint32_t i = 1; i < speechTextSlots; ++i) EXPECT_EQ(desc.speechTexts[i], nullptr) << i;
}

TEST(SongImage, DeltasAndRunningValuesOfTheWorkedNotes) {
  const ImageBytes image = miniatureImage();
  SongDesc desc{};
  ASSERT_TRUE(parseSongImage(image.data(), desc));
  const EventLane& notes = desc.tracks[0].notes;
  const uint32_t expectedDeltas[] = {1, 2450, 77, 0};  // ticks 1, 2451, 2528, 2528
  // The bytes of one delta lie in separate planes, so the note count serves as the stride between
  // them. 2450 is 9 * 256 + 146 and comes out right only if the second plane is read too.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(readDelta(notes.planes + i, notes.count), expectedDeltas[i]) << i;
}

// An image with 16 empty channels and the given tempoCount (records all zero) and section sizes.
ImageBytes emptyImage(uint32_t tempoCount, int32_t globalsSize, int32_t patchMapSize, uint32_t speechSize) {
  ImageBytes image;
  image.word(128).word(0).word(tempoCount).fill(10 * tempoCount, 0);
  image.emptyChannels(16);
  // A negative size is written as its bit pattern with no bytes behind it, so the parser has to
  // reject it from the size word alone.
  image.word(static_cast<uint32_t>(globalsSize)).fill(globalsSize > 0 ? globalsSize : 0, 0);
  image.word(static_cast<uint32_t>(patchMapSize)).fill(patchMapSize > 0 ? patchMapSize : 0, 0);
  // Huge sizes get no body either; 0xFFFFFFFF would otherwise ask for 4 GB.
  image.word(speechSize).fill(speechSize < 16384 ? speechSize : 0, 0);
  return image;
}

TEST(SongImage, EmptyChannelsTakeFourBytesEach) {
  for (uint32_t tempoCount : {0u, 1u, 3u}) {
    const ImageBytes image = emptyImage(tempoCount, 22, 0, 0);
    SongDesc desc{};
    ASSERT_TRUE(parseSongImage(image.data(), desc));
    EXPECT_EQ(desc.globals, image.data() + 12 + 10 * tempoCount + 64 + 4) << tempoCount;
  }
}

TEST(SongImage, SectionSizeLimitsAreInclusive) {
  struct Case { int32_t globalsSize, patchMapSize; bool accepted; };
  const Case cases[] = {
      {16384, 0, true}, {16385, 0, false}, {-1, 0, false}, {0, 0, true},
      {22, 1048576, true}, {22, 1048577, false}, {22, -1, false},
  };
  for (const Case& c : cases) {
    const ImageBytes image = emptyImage(0, c.globalsSize, c.patchMapSize, 0);
    SongDesc desc{};
    EXPECT_EQ(parseSongImage(image.data(), desc), c.accepted) << c.globalsSize << " " << c.patchMapSize;
  }
}

TEST(SongImage, UnusedSpeechSectionGivesOneSpaceTexts) {
  // 8192 is the first size too large to be used; the next test covers 8191.
  for (uint32_t speechSize : {0u, 8192u, 0xFFFFFFFFu}) {
    const ImageBytes image = emptyImage(0, 22, 0, speechSize);
    SongDesc desc{};
    ASSERT_TRUE(parseSongImage(image.data(), desc));
    for (uint32_t i = 0; i < speechTextSlots; ++i) {
      ASSERT_NE(desc.speechTexts[i], nullptr) << speechSize << " " << i;
      EXPECT_STREQ(desc.speechTexts[i], " ") << speechSize << " " << i;
    }
    EXPECT_EQ(desc.speechSection, nullptr) << speechSize;
  }
}

TEST(SongImage, SpeechSectionOf8191BytesIsUsed) {
  ImageBytes image = emptyImage(0, 22, 0, 0);
  // Drops the zero speech size word, so that the one appended below takes its place.
  image.bytes.resize(image.size() - 4);
  const size_t sectionStart = image.size() + 4;
  // The count and two offsets take 12 bytes, so the first text starts at 12 and the second is the
  // section's last byte, 8190.
  image.word(8191).word(2).word(12).word(8190).fill(8191 - 12, 'a');
  image.bytes[sectionStart + 8190] = 0;
  image.bytes[sectionStart + 8189] = 0;
  SongDesc desc{};
  ASSERT_TRUE(parseSongImage(image.data(), desc));
  EXPECT_EQ(desc.speechSection, image.data() + sectionStart);
  EXPECT_EQ(std::strlen(desc.speechTexts[0]), 8189u - 12u);
  EXPECT_STREQ(desc.speechTexts[1], "");
  EXPECT_EQ(desc.speechTexts[2], nullptr);
}

// A second song parsed into the same description: nothing of the first one's speech section stays,
// whether the second has fewer texts or none.
TEST(SongImage, ASecondParseLeavesNoTextOfTheFirst) {
  ImageBytes three = emptyImage(0, 22, 0, 0);
  three.bytes.resize(three.size() - 4);
  three.word(22).word(3).word(16).word(18).word(20).raw({'a', 0, 'b', 0, 'c', 0});
  ImageBytes one = emptyImage(0, 22, 0, 0);
  one.bytes.resize(one.size() - 4);
  one.word(10).word(1).word(8).raw({'d', 0});
  const ImageBytes none = emptyImage(0, 22, 0, 0);
  SongDesc desc{};
  ASSERT_TRUE(parseSongImage(three.data(), desc));
  ASSERT_STREQ(desc.speechTexts[2], "c");
  ASSERT_TRUE(parseSongImage(one.data(), desc));
  EXPECT_STREQ(desc.speechTexts[0], "d");
  EXPECT_EQ(desc.speechTexts[1], nullptr);
  EXPECT_EQ(desc.speechTexts[2], nullptr);
  // Fills the table again, so that the parse without texts has three old entries to replace.
  ASSERT_TRUE(parseSongImage(three.data(), desc));
  ASSERT_TRUE(parseSongImage(none.data(), desc));
  EXPECT_EQ(desc.speechSection, nullptr);
  EXPECT_STREQ(desc.speechTexts[2], " ");
}

TEST(SongImage, TextCountAboveTheTableFillsOnlyItsEntries) {
  // 300 texts claimed; only the 256 entries of the table are filled, and nothing around it is touched.
  ImageBytes image = emptyImage(0, 22, 0, 0);
  image.bytes.resize(image.size() - 4);
  const uint32_t sectionSize = 4 + 4 * 300 + 1;
  image.word(sectionSize).word(300);
  // Each offset is 1204, just past the count and the 300 offsets, where the closing zero byte
  // makes an empty text.
  for (int i = 0; i < 300; ++i) image.word(4 + 4 * 300);
  image.raw({0});
  // Writes running past the end of desc would land in these pointers, which start as null.
  struct Guarded { SongDesc desc; const char* after[8]; } guarded{};
  ASSERT_TRUE(parseSongImage(image.data(), guarded.desc));
  EXPECT_STREQ(guarded.desc.speechTexts[255], "");
  for (const char* p : guarded.after) EXPECT_EQ(p, nullptr);
}

}  // namespace
