/*
 * Turns small MIDI event lists into song images and checks the lanes, tempo records, patch text
 * and warnings that come out. Most tests build a file with fileOf and pass it to imported, which
 * writes it, reads it back and runs importMidi, so the importer sees what a real file would give
 * it. notesOf then pairs the strikes and releases of a lane into whole notes, and warned looks for
 * a fragment among the warnings. The last test goes one step further and compiles the imported
 * song to source text.
 */
#include "authoring/midi_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Channels count from 0 here and from 1 in the warnings, so channel 9 is MIDI channel 10, the
// drums. The channel is added to the status byte unmasked and must stay within 0..15.
MidiEvent on(uint64_t tick, int channel, int key, int velocity) {
  return midiChannelEvent(tick, static_cast<uint8_t>(0x90 + channel), static_cast<uint8_t>(key), static_cast<uint8_t>(velocity));
}
MidiEvent off(uint64_t tick, int channel, int key) { return midiChannelEvent(tick, static_cast<uint8_t>(0x80 + channel), static_cast<uint8_t>(key), 64); }
MidiEvent cc(uint64_t tick, int channel, int number, int value) {
  return midiChannelEvent(tick, static_cast<uint8_t>(0xB0 + channel), static_cast<uint8_t>(number), static_cast<uint8_t>(value));
}
MidiEvent program(uint64_t tick, int channel, int number) {
  return midiChannelEvent(tick, static_cast<uint8_t>(0xC0 + channel), static_cast<uint8_t>(number));
}

// One track at 96 ticks per beat, ended at endTick; the events in time order as listed on each tick.
MidiFile fileOf(std::vector<MidiEvent> events, uint64_t endTick = 384, uint16_t division = 96) {
  MidiFile file;
  file.format = 0;
  file.division = division;
  // The sort must be stable: events on one tick keep the order of the list, and tests that strike
  // a key twice on a tick depend on which strike is later.
  std::stable_sort(events.begin(), events.end(), [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  // Stays last whatever endTick is; one earlier than the last event would be moved by the writer
  // to that event's tick.
  events.push_back(midiMetaEvent(endTick, metaEndOfTrack, {}));
  file.tracks.push_back(std::move(events));
  return file;
}

// One whole note, for comparing against a lane. The velocity is that of the strike, and equality
// covers all four fields so that whole vectors can be compared in one expectation.
struct Note {
  uint32_t start, end;
  int note, velocity;
  bool operator==(const Note& o) const { return start == o.start && end == o.end && note == o.note && velocity == o.velocity; }
};

// Lets the test framework print readable notes when a comparison of vectors fails.
std::ostream& operator<<(std::ostream& out, const Note& n) {
  return out << "{" << n.start << ", " << n.end << ", " << n.note << ", " << n.velocity << "}";
}

// The note lane as notes, in the order they start; each note-off closes the earliest open note of its key.
std::vector<Note> notesOf(const ChannelLanes& lanes) {
  std::vector<Note> notes;
  // One queue per key, holding indices into notes; indices stay valid when the vector grows, where
  // pointers would not.
  std::deque<size_t> open[128];
  for (const LaneEvent& e : lanes.notes) {
    // A second value of 0 marks a release. A note that is never released keeps the end 0, so a
    // release missing from the lane shows up as a mismatch.
    if (e.values[1] > 0) {
      open[e.values[0]].push_back(notes.size());
      notes.push_back({e.tick, 0, e.values[0], e.values[1]});
    } else if (!open[e.values[0]].empty()) {
      notes[open[e.values[0]].front()].end = e.tick;
      open[e.values[0]].pop_front();
    }
  }
  return notes;
}

// The import of the file as written by the MIDI writer and read back.
MidiImport imported(const MidiFile& file, const MidiImportOptions& options = {}) {
  // The checks here are EXPECT and not ASSERT because a fatal assertion needs a function returning
  // void. After a failure the caller still receives a song, possibly an empty one.
  const std::vector<uint8_t> bytes = writeMidiFile(file);
  MidiReadResult read;
  EXPECT_TRUE(readMidiFile(bytes.data(), bytes.size(), read)) << read.error;
  MidiImport song;
  std::string error;
  EXPECT_TRUE(importMidi(read.file, options, song, error)) << error;
  return song;
}

bool warned(const MidiImport& song, const std::string& text) {
  for (const std::string& w : song.warnings)
    if (w.find(text) != std::string::npos) return true;
  return false;
}

TEST(MidiImport, NotesKeepTicksAndVelocitiesAnOctaveUpUnlessNumbersAreKept) {
  // A velocity-0 note-on ends a note as a note-off does.
  MidiFile file = fileOf({on(0, 0, 60, 100), on(96, 0, 60, 0), on(96, 0, 64, 70), off(192, 0, 64)});
  for (bool keep : {false, true}) {
    MidiImportOptions options;
    options.keepNumbers = keep;
    MidiImport song = imported(file, options);
    // Middle C, key 60, is note 72 in the song unless the numbers are kept.
    int shift = keep ? 0 : 12;
    EXPECT_EQ(notesOf(song.imageSpec.channels[0]), (std::vector<Note>{{0, 96, 60 + shift, 100}, {96, 192, 64 + shift, 70}}));
    EXPECT_EQ(song.imageSpec.ticksPerBeat, 96u);
    EXPECT_TRUE(song.warnings.empty());
  }
}

TEST(MidiImport, NotesLeavingTheRangeAreDroppedWithOneWarningPerChannel) {
  MidiFile file = fileOf({on(0, 2, 120, 90), off(10, 2, 120), on(20, 2, 125, 90), off(30, 2, 125), on(40, 2, 10, 90), off(50, 2, 10)});
  MidiImport song = imported(file);
  // 120 and 125 would become 132 and 137 and are dropped; 10 becomes 22. With an octave added, 115
  // is the highest key that still fits.
  EXPECT_EQ(notesOf(song.imageSpec.channels[2]), (std::vector<Note>{{40, 50, 22, 90}}));
  ASSERT_EQ(song.warnings.size(), 1u);
  EXPECT_NE(song.warnings[0].find("MIDI channel 3: 2 notes outside 0..127 dropped"), std::string::npos) << song.warnings[0];
  MidiImportOptions keep;
  keep.keepNumbers = true;
  EXPECT_EQ(notesOf(imported(file, keep).imageSpec.channels[2]).size(), 3u);
}

TEST(MidiImport, KeysBehaveAsOnAPlayer) {
  // Note-on of a sounding key ends the note before; the second note-off then finds a silent key; a
  // note that never ends is held to the end of the file.
  // A key struck twice on one tick sounds once, with the later velocity.
  MidiFile file = fileOf({on(0, 0, 60, 100), on(48, 0, 60, 80), off(96, 0, 60), off(144, 0, 60), on(0, 0, 62, 50),
                          on(200, 0, 65, 90), on(200, 0, 65, 110), off(250, 0, 65)},
                         384);
  // Key 60 sounds 0 to 48 and 48 to 96, which leaves the note-off at 144 nothing to end. Key 62
  // has no note-off and lasts to 384, and of the two strikes of 65 at tick 200 the one with
  // velocity 110 remains.
  MidiImport song = imported(file, MidiImportOptions{});
  EXPECT_EQ(notesOf(song.imageSpec.channels[0]),
            (std::vector<Note>{{0, 48, 72, 100}, {0, 384, 74, 50}, {48, 96, 72, 80}, {200, 250, 77, 110}}));
  EXPECT_TRUE(warned(song, "1 note-on of a key struck on the same tick: played once"));
  EXPECT_TRUE(warned(song, "MIDI channel 1: 1 note-on of a key already sounding"));
  EXPECT_TRUE(warned(song, "1 note-off of a silent key ignored"));
  EXPECT_TRUE(warned(song, "1 note without a note-off, held to the end (tick 384)"));
}

TEST(MidiImport, TheSustainPedalHoldsReleasedKeysUntilItComesUp) {
  MidiFile file = fileOf({cc(0, 0, 64, 127), on(0, 0, 60, 100), off(48, 0, 60), on(24, 0, 67, 90), off(60, 0, 67),
                          on(96, 0, 60, 110), off(120, 0, 60), cc(192, 0, 64, 0), on(200, 0, 64, 70), off(250, 0, 64)});
  // Controller 64 is down from 0 to 192. The note-offs at 48, 60 and 120 therefore end nothing:
  // key 67 lasts until 192, and key 60 until its next strike at 96 and then until 192. Key 64
  // comes after the pedal is up and ends at its own note-off, 250.
  MidiImport song = imported(file);
  // Struck again under the pedal, 60 ends where it starts anew: no overlap.
  EXPECT_EQ(notesOf(song.imageSpec.channels[0]),
            (std::vector<Note>{{0, 96, 72, 100}, {24, 192, 79, 90}, {96, 192, 72, 110}, {200, 250, 76, 70}}));
  // The message is evaluated only when the check fails, that is, when there is a warning to index.
  // The pedal itself must not be reported as a dropped controller.
  EXPECT_TRUE(song.warnings.empty()) << song.warnings[0];
}

TEST(MidiImport, DrumsAreSplitByKindOntoChannelsOfTheirOwn) {
  MidiFile file = fileOf({on(0, 9, 36, 120), on(96, 9, 38, 100), on(0, 9, 42, 80), off(10, 9, 42), on(48, 9, 42, 81),
                          on(96, 9, 46, 90), on(144, 9, 45, 70), on(0, 9, 27, 60)});
  MidiImport song = imported(file);
  // Each kind found gets the next channel from 9 up: kick, snare, closed hat, open hat, toms. The
  // note belongs to the drum's sound and is not always the key plus an octave: keys 42 and 46 both
  // play 72, on channels 11 and 12.
  const SongImageSpec& s = song.imageSpec;
  // A hit sounds a beat (96 ticks) or until the next hit of its drum; note-offs do not matter.
  EXPECT_EQ(notesOf(s.channels[9]), (std::vector<Note>{{0, 96, 36, 120}}));
  EXPECT_EQ(notesOf(s.channels[10]), (std::vector<Note>{{96, 192, 50, 100}}));
  EXPECT_EQ(notesOf(s.channels[11]), (std::vector<Note>{{0, 48, 72, 80}, {48, 144, 72, 81}}));
  EXPECT_EQ(notesOf(s.channels[12]), (std::vector<Note>{{96, 192, 72, 90}}));
  EXPECT_EQ(notesOf(s.channels[13]), (std::vector<Note>{{144, 240, 50, 70}}));
  // Kick and toms share kick.deep's program; the others count down from 127.
  int programs[5] = {127, 126, 125, 124, 127};
  // A kind's program is sent once on its channel, however many hits follow.
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(s.channels[9 + k].programs.size(), 1u) << k;
    EXPECT_EQ(s.channels[9 + k].programs[0].values[0], programs[k]) << k;
  }
  EXPECT_NE(song.patchSection.find("program 127 = kick.deep"), std::string::npos);
  EXPECT_NE(song.patchSection.find("program 124 = hat.open"), std::string::npos);
  // The number in parentheses counts the hits dropped for that key.
  EXPECT_TRUE(warned(song, "keys without a General MIDI drum dropped: 27 (1)"));
}

TEST(MidiImport, ChannelsMoveByMapAndTwoOnOneChannelIsAnError) {
  MidiFile file = fileOf({on(0, 0, 60, 100), off(96, 0, 60), on(0, 15, 62, 100), off(96, 15, 62)});
  MidiImport plain = imported(file);
  // Playing on the speech channel is allowed and only draws a warning; a collision of two
  // channels, below, stops the import.
  EXPECT_TRUE(warned(plain, "MIDI channel 16 plays on song channel 15, the speech channel"));
  MidiImportOptions options;
  options.channelMap[15] = 14;
  MidiImport moved = imported(file, options);
  EXPECT_EQ(notesOf(moved.imageSpec.channels[14]), (std::vector<Note>{{0, 96, 74, 100}}));
  EXPECT_TRUE(moved.imageSpec.channels[15].notes.empty());
  // Channel 0 already has notes of its own, so sending 15 there puts two sources on one song
  // channel.
  options.channelMap[15] = 0;
  MidiImport song;
  std::string error;
  // Called directly, because imported would record the expected failure as a failed test.
  EXPECT_FALSE(importMidi(file, options, song, error));
  EXPECT_EQ(error, "MIDI channel 1 and MIDI channel 16 would both play on song channel 0; move one with --map");
}

TEST(MidiImport, ControllersOneToSevenAreKeptOthersDroppedByNameOrMapped) {
  // Controller 91 comes twice so that the count in the warning can be told from the number of
  // controllers.
  MidiFile file = fileOf({cc(0, 0, 1, 20), cc(0, 0, 10, 64), cc(0, 0, 11, 100), cc(5, 0, 91, 40), cc(6, 0, 91, 41),
                          on(0, 0, 60, 100), off(96, 0, 60)});
  MidiImport song = imported(file);
  const ChannelLanes& lanes = song.imageSpec.channels[0];
  // The lanes start at controller 1, so index 0 holds controller 1 and index 5, further down,
  // controller 6.
  ASSERT_EQ(lanes.controllers[0].size(), 1u);
  EXPECT_EQ(lanes.controllers[0][0].values[0], 20);
  EXPECT_TRUE(warned(song, "MIDI channel 1: controllers dropped, the song keeps 1..7 (--cc N:K maps one onto them): 10 (1), 11 (1), 91 (2)"));
  MidiImportOptions options;
  options.controllerMap[10] = 6;
  MidiImport mapped = imported(file, options);
  ASSERT_EQ(mapped.imageSpec.channels[0].controllers[5].size(), 1u);
  EXPECT_EQ(mapped.imageSpec.channels[0].controllers[5][0].values[0], 64);
  // The fragment starts at the end of the hint in parentheses, so it also proves that controller
  // 10, now mapped, has left the list.
  EXPECT_TRUE(warned(mapped, "): 11 (1), 91 (2)"));
}

TEST(MidiImport, ProgramsAreGeneralMidiNumbersWithTheirControllersSentAgain) {
  // The engine clears controllers 1..6 on a program change; MIDI keeps them.
  MidiFile file = fileOf({program(0, 0, 33), cc(0, 0, 2, 20), on(0, 0, 40, 100), off(96, 0, 40), program(192, 0, 48),
                          on(192, 0, 60, 100), off(288, 0, 60), on(0, 1, 60, 100), off(96, 1, 60), program(96, 1, 4)});
  // Channel 0 sets controller 2 to 20 and later changes from program 33 to 48 at tick 192. The
  // value would be lost there, so a second entry with 20 is expected on that same tick.
  MidiImport song = imported(file);
  const SongImageSpec& s = song.imageSpec;
  ASSERT_EQ(s.channels[0].programs.size(), 2u);
  EXPECT_EQ(s.channels[0].programs[0].values[0], 33);
  EXPECT_EQ(s.channels[0].programs[1].tick, 192u);
  EXPECT_EQ(s.channels[0].programs[1].values[0], 48);
  ASSERT_EQ(s.channels[0].controllers[1].size(), 2u);
  EXPECT_EQ(s.channels[0].controllers[1][1].tick, 192u);
  EXPECT_EQ(s.channels[0].controllers[1][1].values[0], 20);
  // A channel whose notes start before its first program change plays General MIDI's program 0 first.
  ASSERT_EQ(s.channels[1].programs.size(), 2u);
  EXPECT_EQ(s.channels[1].programs[0].tick, 0u);
  EXPECT_EQ(s.channels[1].programs[0].values[0], 0);
  // Several programs may name one patch: 0 and 4 both become keys.piano.
  for (const char* line : {"program 0 = keys.piano", "program 4 = keys.piano", "program 33 = bass.round", "program 48 = strings.ensemble"})
    EXPECT_NE(song.patchSection.find(line), std::string::npos) << line;
}

TEST(MidiImport, TempoAndTimeSignatureEventsBecomeTempoRecords) {
  // The tempo bytes 09 27 C0 are 600000 microseconds and 06 1A 80 are 400000. The second byte of a
  // time signature is a power of two: 2 means quarters, 3 eighths.
  MidiFile file = fileOf({midiMetaEvent(0, metaTempo, {0x09, 0x27, 0xC0}), midiMetaEvent(0, metaTimeSignature, {3, 2, 24, 8}),
                          on(0, 0, 60, 100), off(96, 0, 60), midiMetaEvent(288, metaTempo, {0x06, 0x1A, 0x80}),
                          midiMetaEvent(576, metaTimeSignature, {6, 3, 36, 8})},
                         600);
  // Binding the reference to a member of the returned temporary keeps the whole MidiImport alive
  // for the rest of the test.
  const std::vector<TempoRecordSpec>& t = imported(file).imageSpec.tempos;
  ASSERT_EQ(t.size(), 3u);
  struct Expect {
    uint32_t tick, micros;
    int numerator, denominator, third;
  } expect[] = {{0, 600000, 3, 4, 24}, {288, 400000, 3, 4, 24}, {576, 400000, 6, 8, 36}};
  // Every record is complete: the two events at tick 0 make one record, and a later one carries
  // over what its event did not change, such as the 400000 microseconds at 576.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t[i].tick, expect[i].tick) << i;
    EXPECT_EQ(t[i].microsecondsPerBeat, expect[i].micros) << i;
    EXPECT_EQ(t[i].numerator, expect[i].numerator) << i;
    EXPECT_EQ(t[i].denominator, expect[i].denominator) << i;
    EXPECT_EQ(t[i].third, expect[i].third) << i;
  }
}

TEST(MidiImport, TempoRecordsFarApartAreRepeatedWithinTheRecordsDelta) {
  // Notes 10000000 ticks apart need no new count of ticks; the tempo record at 20000000 is more than
  // 16777215 ticks after tick 0, so the default tempo stands at 0 and again at 16777215.
  MidiFile file = fileOf({on(0, 0, 60, 100), off(96, 0, 60), on(10000000, 0, 60, 100), off(10000096, 0, 60),
                          on(20000000, 0, 60, 100), off(20000096, 0, 60), midiMetaEvent(20000000, metaTempo, {0x06, 0x1A, 0x80})},
                         20000096);
  MidiImport song = imported(file);
  // The gaps of 10000000 between notes fit, so only the tempo records need a step in between and
  // the resolution stays at 96.
  EXPECT_EQ(song.imageSpec.ticksPerBeat, 96u);
  const std::vector<TempoRecordSpec>& t = song.imageSpec.tempos;
  // A record's delta is limited to 2^24 - 1 = 16777215. From the repeated record there, 3222785
  // ticks remain to 20000000, which fit.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].tick, 0u);
  EXPECT_EQ(t[0].microsecondsPerBeat, 500000u);
  EXPECT_EQ(t[1].tick, 16777215u);
  EXPECT_EQ(t[1].microsecondsPerBeat, 500000u);
  EXPECT_EQ(t[2].tick, 20000000u);
  EXPECT_EQ(t[2].microsecondsPerBeat, 400000u);
}

TEST(MidiImport, SmpteTimeBecomesBeatsOfOneSecond) {
  // 25 frames per second of 40 ticks: 1000 ticks a second, a beat of 1000000 microseconds.
  MidiFile file = fileOf({midiMetaEvent(0, metaTempo, {0x07, 0xA1, 0x20}), on(250, 0, 60, 100), off(500, 0, 60)}, 1000, 0xE728);
  // In the division 0xE728 the high byte 0xE7 is -25, for 25 frames per second, and the low byte
  // 0x28 is 40 ticks per frame.
  MidiImport song = imported(file);
  EXPECT_EQ(song.imageSpec.ticksPerBeat, 1000u);
  // The tempo event at 0 leaves no record of its own; the one record states the second-long beat.
  ASSERT_EQ(song.imageSpec.tempos.size(), 1u);
  EXPECT_EQ(song.imageSpec.tempos[0].microsecondsPerBeat, 1000000u);
  EXPECT_EQ(notesOf(song.imageSpec.channels[0]), (std::vector<Note>{{250, 500, 72, 100}}));
  EXPECT_TRUE(warned(song, "1 tempo event ignored: the file counts time in SMPTE frames"));
}

TEST(MidiImport, TicksTooFarApartAreCountedAnewExactlyWherePossible) {
  struct Case {
    const char* name;
    uint64_t second;     // tick of the second note-on; each note lasts 96 ticks, or 1 tick
    uint64_t length;
    uint32_t ticksPerBeat;
    std::vector<Note> notes;
    const char* warning;
  } cases[] = {
      // Every tick a multiple of 96: halving is exact.
      {"exact", 96ull * 200000, 96, 48, {{0, 48, 72, 100}, {9600000, 9600048, 72, 90}}, "exactly (every tick is a multiple of 2)"},
      // 16777300 / 2 and 1 / 2 round half up; a note of half a tick keeps one.
      {"rounded", 16777301, 1, 48, {{0, 1, 72, 100}, {8388651, 8388652, 72, 90}}, "rounded to the nearest tick"},
  };
  // Both gaps exceed 16777215, so every tick is halved and 96 ticks per beat become 48. In the
  // rounded case 16777301 / 2 = 8388650.5 goes up to 8388651, and the release at 16777302 also
  // lands on 8388651, so the note is stretched to 8388652 to keep one tick.
  for (const Case& c : cases) {
    MidiFile file = fileOf({on(0, 0, 60, 100), off(c.length, 0, 60), on(c.second, 0, 60, 90), off(c.second + c.length, 0, 60)},
                           c.second + c.length);
    MidiImport song = imported(file);
    EXPECT_EQ(song.imageSpec.ticksPerBeat, c.ticksPerBeat) << c.name;
    EXPECT_EQ(notesOf(song.imageSpec.channels[0]), c.notes) << c.name;
    EXPECT_TRUE(warned(song, c.warning)) << c.name << ": " << (song.warnings.empty() ? "" : song.warnings[0]);
  }
}

TEST(MidiImport, TheWrittenSourceCompilesToTheImportedEvents) {
  // Built by hand because fileOf makes a single track and this file needs tempo and music apart.
  MidiFile file;
  file.format = 1;
  file.division = 480;
  file.tracks.push_back({midiMetaEvent(0, metaTempo, {0x07, 0xA1, 0x20}), midiMetaEvent(0, metaTimeSignature, {4, 2, 24, 8})});
  std::vector<MidiEvent> music = {program(0, 0, 0), on(0, 0, 60, 100), on(0, 0, 64, 100), on(0, 0, 67, 100), off(480, 0, 60),
                                  off(480, 0, 64), off(480, 0, 67), on(0, 9, 36, 110), on(480, 9, 38, 100)};
  // Sixteen controller steps, 30 ticks apart from 0 to 450, with values rising from 0 to 120.
  for (int step = 0; step < 16; ++step) music.push_back(cc(step * 30, 0, 1, step * 8));
  music.push_back(midiChannelEvent(100, 0xE0, 0, 0x50));
  // The controllers were appended after notes at tick 480. The writer does not sort and would move
  // each of these earlier events to the tick before it in the list, so the order is made right
  // here.
  std::stable_sort(music.begin(), music.end(), [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  file.tracks.push_back(music);
  MidiImportOptions options;
  const std::string library = std::string(HARBOR_SOURCE_DIR) + "/songs/patches/";
  for (const char* name : {"basses", "bells", "drums", "keys", "leads", "noise", "pads", "plucks", "strings", "winds"})
    options.includes.push_back(library + name + ".patch");
  options.title = "test";
  MidiImport song = imported(file, options);
  // Supplies file contents to the compiler. A path that cannot be opened leaves the stream failed
  // and the text empty, which returns false; a file that opens but is empty still counts as read.
  auto files = [](const std::string& path, std::string& text) {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<bool>(in) || !text.empty();
  };
  std::string source, error;
  // Fatal on failure, since the checks below search the source it fills in.
  ASSERT_TRUE(compileImportedSong(song, "test.song", files, source, error)) << error;
  // MIDI's middle C (60) is c4 here, note 72, at 261.6 Hz.
  EXPECT_NE(source.find("c4+e4+g4"), std::string::npos) << source;
  // The kick keeps song channel 9, the first of the drum channels, in the written source too.
  EXPECT_NE(source.find("channel 9 kick"), std::string::npos);
}

}  // namespace
