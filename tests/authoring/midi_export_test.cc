/*
 * Runs exportMidi on small song images and compares the resulting tracks event by event, along
 * with the division, the note count and the warnings. Track 0 carries tempo and meter, and each
 * used channel follows with a track of its own. The expected ticks are absolute; the limits of the
 * file format show in where tracks end and in how large tick counts are scaled down.
 */
#include "authoring/midi_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Expect {
  uint64_t tick;
  uint8_t status;  // 0xFF: meta of type data0 with the payload
  uint8_t data0, data1;
  Bytes payload;
};

// The size assertion guards the indexing below. It leaves only this helper when it fails, so the
// calling test goes on with its other checks.
void expectTrack(const std::vector<MidiEvent>& track, const std::vector<Expect>& expect, const char* name) {
  ASSERT_EQ(track.size(), expect.size()) << name;
  for (size_t i = 0; i < expect.size(); ++i) {
    const MidiEvent& e = track[i];
    EXPECT_EQ(e.tick, expect[i].tick) << name << " event " << i;
    EXPECT_EQ(e.status, expect[i].status) << name << " event " << i;
    if (e.status == 0xFF) {
      EXPECT_EQ(e.metaType, expect[i].data0) << name << " event " << i;
      // An empty expected payload means the payload is not compared, as for the track names.
      if (!expect[i].payload.empty()) {
        EXPECT_EQ(e.payload, expect[i].payload) << name << " event " << i;
      }
    } else {
      EXPECT_EQ(e.data[0], expect[i].data0) << name << " event " << i;
      EXPECT_EQ(e.data[1], expect[i].data1) << name << " event " << i;
    }
  }
}

TEST(MidiExport, ATempoTrackThenOneTrackPerChannelInTheOrderTheSequencerPlays) {
  SongImageSpec imageSpec;
  imageSpec.ticksPerBeat = 96;
  imageSpec.lengthTicks = 400;
  imageSpec.tempos = {{0, 500000, 3, 4, 24}, {192, 400000, 3, 4, 24}, {384, 400000, 7, 8, 24}};
  ChannelLanes& c = imageSpec.channels[2];
  c.programs = {{0, {5, 0}}};
  c.controllers[0] = {{0, {10, 0}}, {0, {20, 0}}};  // two on one tick: two steps
  c.bends = {{48, {0, 64}}};
  // A second value of 0 releases the note. 72 becomes key 60; 5 would become -7, so its strike and
  // its release are both left out.
  c.notes = {{0, {72, 100}}, {0, {5, 90}}, {10, {5, 0}}, {96, {72, 0}}};
  MidiExport out;
  exportMidi(imageSpec, {}, out);
  EXPECT_EQ(out.file.format, 1);
  EXPECT_EQ(out.file.division, 96);
  ASSERT_EQ(out.file.tracks.size(), 2u);
  // The record at 192 changes only the tempo and brings no time signature, while the one at 384
  // changes only the meter and still repeats the tempo. Denominators are stored as powers of two,
  // 4 as 2 and 8 as 3; 500000 microseconds are the bytes 07 A1 20.
  expectTrack(out.file.tracks[0],
              {{0, 0xFF, metaTrackName, 0, {}},
               {0, 0xFF, metaTimeSignature, 0, {3, 2, 24, 8}},
               {0, 0xFF, metaTempo, 0, {0x07, 0xA1, 0x20}},
               {192, 0xFF, metaTempo, 0, {0x06, 0x1A, 0x80}},
               {384, 0xFF, metaTimeSignature, 0, {7, 3, 24, 8}},
               {384, 0xFF, metaTempo, 0, {0x06, 0x1A, 0x80}},
               {400, 0xFF, metaEndOfTrack, 0, {}}},
              "tempo track");
  // MIDI channel 3; notes an octave lower (72 is MIDI's middle C, 60); note 5 has no number there.
  expectTrack(out.file.tracks[1],
              {{0, 0xFF, metaTrackName, 0, {}},
               {0, 0xC2, 5, 0, {}},
               {0, 0xB2, 1, 10, {}},
               {0, 0x92, 60, 100, {}},
               {0, 0xB2, 1, 20, {}},
               {48, 0xE2, 0, 64, {}},
               {96, 0x82, 60, 64, {}},
               {400, 0xFF, metaEndOfTrack, 0, {}}},
              "channel track");
  EXPECT_EQ(out.noteCount, 1u);
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_NE(out.warnings[0].find("song channel 2: 1 note below note 12 left out"), std::string::npos) << out.warnings[0];

  // With the numbers kept, note 5 is a valid key and both notes count. Reusing out also shows that
  // an export replaces the count and warnings of the one before.
  MidiExportOptions keep;
  keep.keepNumbers = true;
  exportMidi(imageSpec, keep, out);
  EXPECT_EQ(out.noteCount, 2u);
  EXPECT_TRUE(out.warnings.empty());
}

TEST(MidiExport, TracksEndAtTheSongsLengthWhereADeltaReachesIt) {
  SongImageSpec imageSpec;
  imageSpec.ticksPerBeat = 96;
  imageSpec.channels[0].notes = {{0, {72, 100}}, {96, {72, 0}}};
  // A delta holds at most 0x0FFFFFFF ticks. For the longer length the tempo track, whose last
  // event is at 0, ends at 268435455, and the channel track, whose last event is at 96, ends at
  // 268435551.
  for (uint32_t length : {1000u, 4294967294u}) {
    imageSpec.lengthTicks = length;
    MidiExport out;
    exportMidi(imageSpec, {}, out);
    ASSERT_EQ(out.file.tracks.size(), 2u);
    EXPECT_EQ(out.file.tracks[0].back().tick, std::min<uint64_t>(length, 0x0FFFFFFF)) << length;  // after the name at 0
    EXPECT_EQ(out.file.tracks[1].back().tick, std::min<uint64_t>(length, 96 + 0x0FFFFFFF)) << length;
  }
}

TEST(MidiExport, TicksPerBeatAboveTheDivisionWordAreCountedAnew) {
  // The division word has 15 bits for ticks per beat, at most 32767. Halving 96000 gives 48000,
  // still too large, so the factor is 3 and the division 32000.
  struct Case {
    const char* name;
    uint32_t ticksPerBeat;
    uint32_t ticks[3];
    uint16_t division;
    uint64_t expected[3];
    const char* warning;
  } cases[] = {
      // gcd 48000: a factor of 3 divides every tick.
      {"exact", 96000, {0, 48000, 96000}, 32000, {0, 16000, 32000}, "exactly"},
      // 100003 needs a factor of 4: 25000 per beat, 1 tick rounds to 0, 50001 (12499.875) to 12500.
      {"rounded", 100003, {1, 50001, 100003}, 25000, {0, 12500, 25000}, "rounded to the nearest tick"},
  };
  for (const Case& c : cases) {
    SongImageSpec imageSpec;
    imageSpec.ticksPerBeat = c.ticksPerBeat;
    imageSpec.lengthTicks = c.ticks[2];
    imageSpec.channels[0].notes = {{c.ticks[0], {72, 100}}, {c.ticks[1], {72, 0}}, {c.ticks[2], {74, 90}}};
    MidiExport out;
    exportMidi(imageSpec, {}, out);
    EXPECT_EQ(out.file.division, c.division) << c.name;
    ASSERT_EQ(out.file.tracks.size(), 2u) << c.name;
    // Index 0 is the track name, so the three note events start at index 1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out.file.tracks[1][1 + i].tick, c.expected[i]) << c.name << " " << i;
    ASSERT_EQ(out.warnings.size(), 1u) << c.name;
    EXPECT_NE(out.warnings[0].find(c.warning), std::string::npos) << c.name << ": " << out.warnings[0];
  }
}

}  // namespace
