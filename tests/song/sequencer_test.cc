#include "song/sequencer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "song/song_image.h"
#include "song/transport.h"
#include "tests/song/image_bytes.h"

namespace {

// The MidiBuffer up to and including its terminator, as uppercase hexadecimal bytes.
std::string bufferText() {
  std::string text;
  for (uint32_t i = 0; i < midiBufferSize; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", midiBuffer[i]);
    text += byte;
    if (midiBuffer[i] == midiEnd) break;
  }
  return text;
}

TEST(Sequencer, PlaysTheWorkedChannelZeroNotes) {
  const ImageBytes image = miniatureImage();
  ASSERT_TRUE(parseSongImage(image.data(), songDesc));
  sequencer.reset();
  transport.playing.store(1);
  struct Step { uint32_t tick; const char* buffer; uint32_t nextTick; };
  // 57 = 45 + 12; velocity 127 + 129 wraps to 0.
  const Step steps[] = {
      {0, "FD", 1},
      {1, "90 2D 7F FD", 2451},
      {2451, "90 2D 7F FD", 2528},
      {2528, "90 2D 00 39 7F FD", noPendingTick},
  };
  EXPECT_EQ(sequencer.nextEventTick, 0u);
  for (const Step& s : steps) {
    sequencer.step();
    EXPECT_EQ(sequencer.currentTick, s.tick);
    EXPECT_EQ(bufferText(), s.buffer) << "tick " << s.tick;
    EXPECT_EQ(sequencer.nextEventTick, s.nextTick) << "tick " << s.tick;
    EXPECT_EQ(sequencer.tempo, 163839879u) << "tick " << s.tick;
  }
  EXPECT_EQ(transport.playing.load(), 0u);
  // Once the song has ended, a step does nothing.
  midiBuffer[0] = 0;
  sequencer.step();
  EXPECT_EQ(midiBuffer[0], 0u);
  EXPECT_EQ(sequencer.currentTick, 2528u);
}

}  // namespace
