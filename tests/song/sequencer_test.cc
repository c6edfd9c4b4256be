/*
 * Runs song images through the Sequencer step by step and compares the exact MIDI bytes, ticks and
 * tempos. An image is parsed into a SongDesc, reset starts the Sequencer on it, and each step
 * fills one reused buffer, ended by FD, and finds the next pending tick until the last step is
 * reported. A whole run can also be gathered into a list and compared at once. The buffer has to
 * be turned into text before the next step overwrites it.
 */
#include "song/sequencer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "song/song_image.h"
#include "tests/song/fixtures.h"
#include "tests/song/image_bytes.h"

namespace {

// A MidiBuffer up to and including its terminator, as uppercase hexadecimal bytes.
std::string bufferText(const uint8_t* midi) {
  std::string text;
  // The size bound stops the loop if a buffer has no terminator.
  for (uint32_t i = 0; i < midiBufferSize; ++i) {
    // Room for a space, two digits and the NUL.
    char byte[4];
    std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", midi[i]);
    text += byte;
    if (midi[i] == midiEnd) break;
  }
  return text;
}

TEST(Sequencer, PlaysTheWorkedChannelZeroNotes) {
  const ImageBytes image = miniatureImage();
  SongDesc song{};
  ASSERT_TRUE(parseSongImage(image.data(), song));
  Sequencer sequencer{};
  sequencer.reset(song);
  // tick and buffer belong to the step itself, nextTick to what it leaves pending. The tick
  // differences 1, 2450, 77 and 0 add up to notes at 1, 2451, 2528 and 2528; tick 0 has only the
  // TempoRecord, hence its bare FD.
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
    const SequencerStep step = sequencer.step();
    // The step hands out the Sequencer's own buffer, not a copy.
    ASSERT_EQ(step.midi, sequencer.midiBuffer);
    EXPECT_EQ(sequencer.currentTick, s.tick);
    EXPECT_EQ(bufferText(step.midi), s.buffer) << "tick " << s.tick;
    EXPECT_EQ(sequencer.nextEventTick, s.nextTick) << "tick " << s.tick;
    // The tempo is kept as microseconds per beat times 441: 371519 * 441 = 163839879.
    EXPECT_EQ(sequencer.tempo, 163839879u) << "tick " << s.tick;
    EXPECT_EQ(step.last, s.nextTick == noPendingTick) << "tick " << s.tick;
  }
  // Once the song has ended, a step plays nothing and changes nothing.
  sequencer.midiBuffer[0] = 0;
  const SequencerStep after = sequencer.step();
  EXPECT_EQ(after.midi, nullptr);
  EXPECT_TRUE(after.last);
  EXPECT_EQ(sequencer.midiBuffer[0], 0u);
  EXPECT_EQ(sequencer.currentTick, 2528u);
  // A reset rewinds to the first step.
  sequencer.reset(song);
  EXPECT_EQ(bufferText(sequencer.step().midi), "FD");
  EXPECT_EQ(bufferText(sequencer.step().midi), "90 2D 7F FD");
}

// Every step of a song from play to its end: the tick, the MidiBuffer and the tempo after the step.
struct StepText {
  uint32_t tick;
  std::string buffer;
  uint32_t tempo;
  // Lets EXPECT_EQ compare whole lists of steps; the output operator below makes a mismatch
  // readable.
  bool operator==(const StepText&) const = default;
};

std::ostream& operator<<(std::ostream& os, const StepText& s) {
  return os << "{" << s.tick << ", \"" << s.buffer << "\", " << s.tempo << "}";
}

std::vector<StepText> playAll(const std::vector<uint8_t>& image) {
  std::vector<StepText> steps;
  SongDesc song{};
  // An image the writer refused gives an empty list, so the caller's comparison fails instead of
  // parsing nothing.
  if (image.empty() || !parseSongImage(image.data(), song)) return steps;
  Sequencer sequencer{};
  sequencer.reset(song);
  // The cap ends the loop even if the last step is never reported.
  for (bool last = false; !last && steps.size() < 10000;) {
    const SequencerStep step = sequencer.step();
    steps.push_back({sequencer.currentTick, bufferText(step.midi), sequencer.tempo});
    last = step.last;
  }
  return steps;
}

// Reproduces the events of the worked MidiBuffers: programs 0..10 on channels 0..10 at tick 0,
// controller 3 of channel 0 to 127 at ticks 1 and 1226 with note 45 at tick 1, and on channel 2 the
// program 2 again and a note-off of note 60 at tick 1226.
SongImageSpec workedBufferSong() {
  // Eleven Patches, because the channels select programs 0 to 10.
  SongImageSpec imageSpec = emptySpec(11);
  imageSpec.tempos = {{0, 371519}};
  for (uint8_t ch = 0; ch <= 10; ++ch) {
    imageSpec.channels[ch].programs = {event(0, ch)};
    // At tick 2000 these notes lie after the four steps under test. Channels 0 and 2 get other
    // notes below.
    imageSpec.channels[ch].notes = {event(2000, 50, 90)};
  }
  imageSpec.channels[0].controllers[2] = {event(1, 127), event(1226, 127)};
  imageSpec.channels[0].notes = {event(1, 45, 127)};
  imageSpec.channels[2].programs.push_back(event(1226, 2));
  // The note-on at 1000 makes a step of its own, which is why tick 1226 is the fourth step and not
  // the third.
  imageSpec.channels[2].notes = {event(1000, 60, 100), event(1226, 60, 0)};
  return imageSpec;
}

TEST(Sequencer, ReproducesTheWorkedBuffers) {
  const std::vector<StepText> steps = playAll(writeOrDie(workedBufferSong()));
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(steps[0].tick, 0u);
  EXPECT_EQ(steps[0].buffer, "C0 00 C1 01 C2 02 C3 03 C4 04 C5 05 C6 06 C7 07 C8 08 C9 09 CA 0A FD");
  EXPECT_EQ(steps[1].tick, 1u);
  EXPECT_EQ(steps[1].buffer, "B0 03 7F 90 2D 7F FD");
  EXPECT_EQ(steps[2].tick, 1000u);
  EXPECT_EQ(steps[3].tick, 1226u);
  // Controller 3 is sent again although its value is already 127, and so is program 2. The
  // note-off goes out as a note-on with velocity 0.
  EXPECT_EQ(steps[3].buffer, "B0 03 7F C2 02 92 3C 00 FD");
}

TEST(Sequencer, EdgeCasesOfOneTick) {
  struct Case { const char* name; SongImageSpec (*song)(); std::vector<StepText> expected; };
  // 220500000 is 500000 * 441, the tempo of 120 beats per minute, so t120 and t500k are equal; the
  // two names only tell the default from a record.
  const uint32_t t120 = 220500000, t500k = 500000 * 441, t400k = 400000 * 441;
  const Case cases[] = {
      {"two notes on one tick share one status byte",
       [] {
         SongImageSpec s = emptySpec();
         s.channels[0].notes = {event(4, 60, 100), event(4, 64, 90)};
         return s;
       },
       {{4, "90 3C 64 40 5A FD", t120}}},
      {"two events of one controller lane on one tick take two steps",
       [] {
         SongImageSpec s = emptySpec();
         s.channels[0].notes = {event(9, 60, 1)};
         // A controller lane gives up one event per step, so the second one waits for another step
         // on tick 3. Notes on one tick, as in the case above, go out together.
         s.channels[0].controllers[0] = {event(3, 16), event(3, 32)};
         return s;
       },
       {{3, "B0 01 10 FD", t120}, {3, "B0 01 20 FD", t120}, {9, "90 3C 01 FD", t120}}},
      {"channel 0 before channel 1, each with its status byte",
       [] {
         SongImageSpec s = emptySpec();
         // Filled in reverse, to show that the channel number sets the order.
         s.channels[1].notes = {event(0, 40, 10)};
         s.channels[0].notes = {event(0, 30, 20)};
         return s;
       },
       {{0, "90 1E 14 91 28 0A FD", t120}}},
      {"within a channel: program, controllers 1 to 7, bend, notes",
       [] {
         // Six Patches, so that program 5 exists. The lanes are filled in reverse of the order
         // they are sent in.
         SongImageSpec s = emptySpec(6);
         s.channels[5].notes = {event(2, 1, 2)};
         s.channels[5].bends = {event(2, 3, 4)};
         s.channels[5].controllers[6] = {event(2, 7)};
         s.channels[5].controllers[1] = {event(2, 5)};
         s.channels[5].controllers[0] = {event(2, 6)};
         s.channels[5].programs = {event(2, 5)};
         return s;
       },
       {{2, "C5 05 B5 01 06 02 05 07 07 E5 03 04 95 01 02 FD", t120}}},
      {"a TempoRecord alone gives a buffer of FD",
       [] {
         SongImageSpec s = emptySpec();
         s.tempos = {{0, 500000}, {5, 400000}};
         s.channels[0].notes = {event(0, 1, 1), event(8, 1, 0)};
         return s;
       },
       {{0, "90 01 01 FD", t500k}, {5, "FD", t400k}, {8, "90 01 00 FD", t400k}}},
      {"two TempoRecords on one tick: two steps, the second tempo holds",
       [] {
         SongImageSpec s = emptySpec();
         // Each step takes one TempoRecord. The note goes out with the first, so the second step
         // has only its FD, but its tempo is the one that stays.
         s.tempos = {{6, 500000}, {6, 400000}};
         s.channels[0].notes = {event(6, 1, 1), event(7, 1, 0)};
         return s;
       },
       {{6, "90 01 01 FD", t500k}, {6, "FD", t400k}, {7, "90 01 00 FD", t400k}}},
      {"without TempoRecords the tempo stays at 120 beats per minute",
       [] {
         SongImageSpec s = emptySpec();
         s.channels[0].notes = {event(0, 1, 1), event(1000, 1, 0)};
         return s;
       },
       {{0, "90 01 01 FD", t120}, {1000, "90 01 00 FD", t120}}},
      {"a song without any event ends at its first step",
       [] { return emptySpec(); },
       {{0xFFFFFFFF, "FD", t120}}},
  };
  for (const Case& c : cases) EXPECT_EQ(playAll(writeOrDie(c.song())), c.expected) << c.name;
}

TEST(Sequencer, RunningValuesWrapModulo256) {
  // Note-number deltas 200 and 100 give 200, then 44; the bytes go out as they are.
  ImageBytes image;
  image.word(128).word(0).word(0);
  // The two events are one tick apart: (200 + 100) modulo 256 = 44, or 2C. The velocity difference
  // of 0 keeps it at 1.
  image.noteChannel(2, {0, 1, 0, 0, 0, 0, 200, 100, 1, 0});
  const std::vector<uint8_t> patches = plainPatchMap(1);  // the Synth plays the notes with program 0
  image.emptyChannels(15).word(22).fill(22, 0).word(static_cast<uint32_t>(patches.size()));
  image.bytes.insert(image.bytes.end(), patches.begin(), patches.end());
  image.word(0);
  const std::vector<StepText> steps = playAll(image.bytes);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].buffer, "90 C8 01 FD");
  EXPECT_EQ(steps[1].buffer, "90 2C 01 FD");
}

TEST(Sequencer, NotesBeyondTheBufferAreDroppedNotWrittenPastIt) {
  // 2047 notes on one tick fill the buffer exactly (status, 2047 pairs, terminator); 3000 would not fit.
  for (uint32_t count : {2047u, 3000u}) {
    SongImageSpec imageSpec = emptySpec();
    for (uint32_t i = 0; i < count; ++i) imageSpec.channels[0].notes.push_back(event(0, i % 128, 1));
    const std::vector<uint8_t> image = writeOrDie(imageSpec);
    SongDesc song{};
    ASSERT_TRUE(parseSongImage(image.data(), song));
    Sequencer sequencer{};
    sequencer.reset(song);
    // With 3000 notes the last 953 find no room.
    const uint8_t* midiBuffer = sequencer.step().midi;
    EXPECT_EQ(midiBuffer[0], 0x90) << count;
    // The status byte is at 0 and note n has its velocity at 2 * n, so the 2047th ends at 4094 and
    // leaves 4095 for the terminator.
    EXPECT_EQ(midiBuffer[4094], 1) << count;  // velocity of the 2047th note
    EXPECT_EQ(midiBuffer[4095], midiEnd) << count;
    // Dropped notes are used up and not put off: nothing is pending after the step, even with
    // 3000.
    EXPECT_EQ(sequencer.nextEventTick, noPendingTick) << count;
  }
}

}  // namespace
