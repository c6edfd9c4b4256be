/*
 * Assembles MIDI files byte by byte, reads them with readMidiFile and checks the events, absolute
 * ticks, warnings and error offsets; event lists also go through writeMidiFile and back. Files are
 * built by joining chunks, so an offset can be counted by hand: 14 bytes of file header, 8 of
 * track header, then the body from byte 22. The damage tests pin both the message and the offset,
 * and a sweep over cuts and byte values checks that failures stay within the input.
 */
#include "authoring/midi_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Track count and division are written high byte first. The division may also be a SMPTE word:
// 0xE928 has the high byte 0xE9, which is -23 and stands for 23 frames per second.
Bytes header(int format, int tracks, int division) {
  return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), static_cast<uint8_t>(tracks >> 8),
          static_cast<uint8_t>(tracks), static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)};
}

// Only the low 16 bits of the length are filled in, so a body must stay under 65536 bytes. No
// end-of-track is added, which lets a test leave it out; the others append endOfTrack themselves.
Bytes track(const Bytes& body) {
  Bytes out(8 + body.size());
  const uint8_t head[8] = {'M', 'T', 'r', 'k', 0, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
  std::copy(head, head + 8, out.begin());
  std::copy(body.begin(), body.end(), out.begin() + 8);
  return out;
}

// Takes the left side by value, so a chain of + extends a temporary and leaves the named pieces
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};

TEST(MidiFile, ReadsChannelMessagesWithRunningStatusAndSkipsSysExAndForeignMeta) {
  // Header 14 bytes, track header 8: the track body starts at byte 22.
  Bytes body = {0x00, 0x90, 0x3C, 0x64,              // note on
                0x83, 0x60, 0x3C, 0x00,              // 480 ticks later, running status: velocity 0
                0x00, 0xF0, 0x03, 0x7E, 0x00, 0xF7,  // SysEx
                0x00, 0xF7, 0x01, 0x00,              // SysEx continuation
                0x00, 0xFF, 0x01, 0x02, 'h', 'i',    // text meta
                0x00, 0x40, 0x50,                    // running status carries across them
                0x10, 0xC1, 0x05,                    // program change: one data byte
                0x00, 0xE1, 0x00, 0x40,              // bend
                0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
  Bytes file = header(0, 1, 480) + track(body + endOfTrack);
  MidiReadResult r;
  ASSERT_TRUE(readMidiFile(file.data(), file.size(), r)) << r.error;
  ASSERT_EQ(r.file.tracks.size(), 1u);
  const auto& t = r.file.tracks[0];
  // Five channel messages, the tempo and the end-of-track; the two SysEx events and the text are
  // not kept.
  ASSERT_EQ(t.size(), 7u);
  struct Expect {
    uint64_t tick;
    uint8_t status, d0, d1;
  } expect[] = {{0, 0x90, 0x3C, 0x64}, {480, 0x90, 0x3C, 0x00}, {480, 0x90, 0x40, 0x50},
                {496, 0xC1, 0x05, 0}, {496, 0xE1, 0x00, 0x40}};
  // Ticks add up the deltas: 0x83 0x60 is 3 * 128 + 96 = 480, and the later 0x10 brings 496. The
  // program change has a single data byte, so its second reads as 0.
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t[i].tick, expect[i].tick) << i;
    EXPECT_EQ(t[i].status, expect[i].status) << i;
    EXPECT_EQ(t[i].data[0], expect[i].d0) << i;
    EXPECT_EQ(t[i].data[1], expect[i].d1) << i;
  }
  EXPECT_EQ(t[0].offset, 23u);  // the status byte after the first delta
  EXPECT_EQ(t[5].metaType, metaTempo);
  // The parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(t[5].payload, (Bytes{0x07, 0xA1, 0x20}));
  EXPECT_EQ(t[6].metaType, metaEndOfTrack);
}

TEST(MidiFile, WriterOutputReadsBackWithRunningStatus) {
  MidiFile file;
  file.format = 1;
  file.division = 96;
  file.tracks.push_back({midiMetaEvent(0, metaTempo, {0x06, 0x1A, 0x80}), midiMetaEvent(0, metaTimeSignature, {3, 2, 24, 8})});
  file.tracks.push_back({midiChannelEvent(0, 0xC2, 40), midiChannelEvent(0, 0x92, 60, 100), midiChannelEvent(96, 0x92, 60, 0),
                         midiChannelEvent(200000, 0xB2, 7, 90)});
  Bytes bytes = writeMidiFile(file);
  // Track 2: C2 28 | 00 92 3C 64 | 60 3C 00 (running status) | 8C 9F 60 B2 07 5A (delta 199904) | 00 FF 2F 00.
  Bytes second = {0x00, 0xC2, 0x28, 0x00, 0x92, 0x3C, 0x64, 0x60, 0x3C, 0x00,
                  0x8C, 0x99, 0x60, 0xB2, 0x07, 0x5A, 0x00, 0xFF, 0x2F, 0x00};
  // Without this the iterator arithmetic on the next line could start before the beginning of
  // bytes.
  ASSERT_GE(bytes.size(), second.size());
  // The second track is the last chunk, so its events are the file's tail. The long delta is
  // 199904 = 12 * 16384 + 25 * 128 + 96, which gives 8C 99 60.
  EXPECT_EQ(Bytes(bytes.end() - second.size(), bytes.end()), second);
  MidiReadResult r;
  ASSERT_TRUE(readMidiFile(bytes.data(), bytes.size(), r)) << r.error;
  ASSERT_EQ(r.file.tracks.size(), 2u);
  EXPECT_EQ(r.file.division, 96);
  // Four events went in; the fifth is the end-of-track that the writer adds.
  ASSERT_EQ(r.file.tracks[1].size(), 5u);
  EXPECT_EQ(r.file.tracks[1][3].tick, 200000u);
  EXPECT_EQ(r.file.tracks[1][3].data[1], 90);
  EXPECT_EQ(r.file.tracks[0][1].payload, (Bytes{3, 2, 24, 8}));
  EXPECT_TRUE(r.warnings.empty());
}

TEST(MidiFile, DamagedFilesNameTheByteAndTheFault) {
  const Bytes good = header(1, 1, 96) + track(Bytes{0x00, 0x90, 0x3C, 0x64} + endOfTrack);
  Bytes lyingLength = good;
  // Byte 21 is the lowest byte of the track's length: 14 bytes of file header, 4 of "MTrk" and 3
  // higher length bytes come before it. The real body is 4 + 4 = 8 bytes, the number the message
  // reports.
  lyingLength[21] = 0x20;  // the track claims 32 bytes, 12 follow
  Bytes twoTracks = header(1, 2, 96) + track(endOfTrack);
  // The offset is that of the field at fault: 4 for the header length, 8 the format, 10 the track
  // count, 12 the division, 18 the first track's length. An event cut short is reported at its
  // delta, byte 22, but a wrong byte within an event at its own place, 23 or 25. A second track
  // after an empty first one starts at 14 + 8 + 4 = 26.
  struct Case {
    const char* name;
    Bytes bytes;
    size_t offset;
    const char* message;
  } cases[] = {
      {"empty", {}, 0, "does not begin with \"MThd\""},
      {"garbage", {'R', 'I', 'F', 'F', 1, 2, 3, 4}, 0, "does not begin with \"MThd\""},
      {"header cut short", {'M', 'T', 'h', 'd', 0, 0}, 4, "cut short"},
      {"header longer than the file", Bytes(good.begin(), good.begin() + 12), 4, "runs past the end of the file"},
      {"format 2", header(2, 1, 96) + track(endOfTrack), 8, "format 2 (independent sequences) is not supported"},
      {"format 7", header(7, 1, 96) + track(endOfTrack), 8, "format 7"},
      {"format 0, two tracks", header(0, 2, 96) + track(endOfTrack) + track(endOfTrack), 10, "holds one track"},
      {"no tracks", header(1, 0, 96), 10, "no tracks"},
      {"division 0", header(1, 1, 0) + track(endOfTrack), 12, "0 ticks per quarter note"},
      {"SMPTE 23 fps", header(1, 1, 0xE928) + track(endOfTrack), 12, "23 frames per second"},
      {"header announces more tracks", twoTracks, twoTracks.size(), "announces 2 tracks, the file holds 1"},
      {"more tracks than announced", header(1, 1, 96) + track(endOfTrack) + track(endOfTrack), 26, "beyond the 1"},
      {"chunk length past the end", lyingLength, 18, "chunk length 32 runs past the end of the file (8 bytes follow)"},
      {"chunk header cut short", good + Bytes{'M', 'T', 'r'}, good.size(), "chunk header cut short"},
      {"garbage after the header", header(1, 1, 96) + Bytes{0x00, 0x01, 0xFE, 0x80, 0, 0, 0, 0}, 14, "expected a chunk"},
      {"running status with no status", header(1, 1, 96) + track(Bytes{0x00, 0x3C, 0x64} + endOfTrack), 23,
       "data byte 0x3C with no status"},
      {"note on cut by the track's end", header(1, 1, 96) + track(Bytes{0x00, 0x90, 0x3C}), 22, "runs past the end of its track"},
      {"delta cut by the track's end", header(1, 1, 96) + track(Bytes{0x81}), 22, "runs past the end of its track"},
      {"meta longer than its track", header(1, 1, 96) + track(Bytes{0x00, 0xFF, 0x03, 0x10, 'a'}), 22, "runs past the end of its track"},
      {"SysEx longer than its track", header(1, 1, 96) + track(Bytes{0x00, 0xF0, 0x05, 0x01}), 22, "runs past the end of its track"},
      {"delta of five bytes", header(1, 1, 96) + track(Bytes{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x3C, 0x64}), 22,
       "delta time longer than 4 bytes"},
      {"status where data belongs", header(1, 1, 96) + track(Bytes{0x00, 0x90, 0x3C, 0x80} + endOfTrack), 25,
       "status byte 0x80 where a data byte of 0x90 belongs"},
  };
  for (const Case& c : cases) {
    MidiReadResult r;
    // For the empty case data() may be null, with size 0; the reader has to report that like any
    // other bad beginning.
    EXPECT_FALSE(readMidiFile(c.bytes.data(), c.bytes.size(), r)) << c.name;
    EXPECT_EQ(r.errorOffset, c.offset) << c.name << ": " << r.error;
    EXPECT_NE(r.error.find(c.message), std::string::npos) << c.name << ": " << r.error;
  }
}

TEST(MidiFile, ToleratesAForeignChunkAndAMissingEndOfTrackWithWarnings) {
  Bytes foreign = {'X', 'F', 'I', 'H', 0, 0, 0, 2, 0xAA, 0xBB};
  Bytes file = header(1, 1, 96) + foreign + track(Bytes{0x00, 0x90, 0x3C, 0x64});
  MidiReadResult r;
  ASSERT_TRUE(readMidiFile(file.data(), file.size(), r)) << r.error;
  ASSERT_EQ(r.file.tracks.size(), 1u);
  // The reader only warns about the missing end-of-track and adds no event in its place. The
  // foreign chunk does not count toward the one track announced.
  EXPECT_EQ(r.file.tracks[0].size(), 1u);
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_NE(r.warnings[0].find("\"XFIH\" skipped"), std::string::npos) << r.warnings[0];
  EXPECT_NE(r.warnings[1].find("no end-of-track"), std::string::npos) << r.warnings[1];
}

// Whatever the bytes, the reader ends with a file or an error inside the bytes: every cut of a small
// file and every value of every byte of it (the sanitizer build watches the reads).
TEST(MidiFile, AnyCutOrChangedByteGivesAFileOrAnErrorWithinTheBytes) {
  // 60 bytes in all, chosen to pass through a tempo event, running status, SysEx and a controller,
  // so the sweep below reads 60 * 256 = 15360 variants.
  const Bytes file = header(1, 2, 96) + track(Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20} + endOfTrack) +
                     track(Bytes{0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0xF0, 0x01, 0xF7, 0x00, 0xB0, 0x07, 0x64} + endOfTrack);
  // Every proper prefix must fail, because the header announces two tracks and the second one
  // reaches to the last byte.
  for (size_t cut = 0; cut < file.size(); ++cut) {
    MidiReadResult r;
    EXPECT_FALSE(readMidiFile(file.data(), cut, r)) << "cut at " << cut;
    // The offset may equal the size: a fault found at the end, such as a missing track, points
    // just past the last byte.
    EXPECT_LE(r.errorOffset, cut);
  }
  for (size_t at = 0; at < file.size(); ++at)
    for (int value = 0; value < 256; ++value) {
      Bytes changed = file;
      changed[at] = static_cast<uint8_t>(value);
      MidiReadResult r;
      // A changed byte may still leave a readable file, as when the value is the one already
      // there, so success is accepted and only failures are examined.
      if (!readMidiFile(changed.data(), changed.size(), r)) {
        EXPECT_LE(r.errorOffset, changed.size()) << at << " " << value;
        EXPECT_FALSE(r.error.empty());
      }
    }
}

}  // namespace

namespace {

TEST(MidiFile, WriterKeepsDeltasWithinFourBytes) {
  // An event earlier than the one before goes at that one's tick; a gap beyond 0x0FFFFFFF is cut there.
  MidiFile file;
  file.division = 96;
  // The writer has to form the deltas 10, 0 and 0x0FFFFFFF. Taken as they stand, the second would
  // be negative and the third would need a fifth byte, which the reader refuses.
  file.tracks.push_back({midiChannelEvent(10, 0x90, 60, 100), midiChannelEvent(5, 0x90, 60, 0), midiChannelEvent(0x20000000, 0x90, 62, 90)});
  const Bytes bytes = writeMidiFile(file);
  MidiReadResult r;
  ASSERT_TRUE(readMidiFile(bytes.data(), bytes.size(), r)) << r.error;
  // The three events and the end-of-track added by the writer.
  ASSERT_EQ(r.file.tracks[0].size(), 4u);
  EXPECT_EQ(r.file.tracks[0][1].tick, 10u);
  EXPECT_EQ(r.file.tracks[0][2].tick, 10u + 0x0FFFFFFF);
}

}  // namespace
