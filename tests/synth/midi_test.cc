/*
 * Feeds raw MIDI bytes to one shared engine and checks note handling, voice stealing, program
 * changes and controllers by reading the engine's fields. Each test restarts the engine first, so
 * the voices a note lands on are predictable: the first note takes voice 0, the next voice 1.
 * State carries over from one sendMidi call to the next, which makes the order of the calls part
 * of each expectation. Audio is rendered only where a test needs a voice to have moved on or a
 * Patch to be read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/synth.h"
#include "tests/support/engine_setup.h"

namespace {

using testsupport::sendMidi;
using testsupport::sinePatch;
using testsupport::startSynth;
using testsupport::TestPatch;

TestPatch patchWithPolyphony(uint8_t voices) { return sinePatch().set(testsupport::polyphony, voices); }

// Programs 0..3 hold polyphony 2, 1, 32 and 0.
void startFourPrograms() {
  // Every channel starts on program 0, so a channel without a program change holds at most two
  // voices.
  startSynth({patchWithPolyphony(2), patchWithPolyphony(1), patchWithPolyphony(32), patchWithPolyphony(0)});
}

int voicesOf(int ch) {
  int count = 0;
  // A free voice has channel -1 and matches no channel. A released voice that still sounds keeps
  // its channel and is counted.
  for (int v = 0; v < voiceCount; ++v) count += testsupport::engine().voiceChannel[v] == ch;
  return count;
}

TEST(Midi, RunningStatusCarriesAcrossBuffers) {
  startFourPrograms();
  sendMidi({0x90, 60, 100});
  sendMidi({62, 90});  // no status byte: still a note-on of channel 0
  EXPECT_EQ(testsupport::engine().voiceChannel[0], 0);
  EXPECT_EQ(testsupport::engine().voiceChannel[1], 0);
  EXPECT_EQ(testsupport::engine().voices[1].note, 62);
  EXPECT_EQ(testsupport::engine().voices[1].velocity, 90.0f);
  EXPECT_EQ(testsupport::engine().runningStatus, 0x90u);
}

TEST(Midi, DataBytesWithoutAnyStatusEndTheBuffer) {
  startFourPrograms();
  // After a start runningStatus is 0, so 60 has nothing to belong to. The handler stops there, and
  // the complete note-on behind it is not played either.
  sendMidi({60, 100, 0x90, 62, 100});
  EXPECT_EQ(voicesOf(0), 0);
  EXPECT_EQ(testsupport::engine().runningStatus, 0u);
}

TEST(Midi, VelocityZeroReleasesLikeNoteOff) {
  startFourPrograms();
  sendMidi({0x90, 60, 100, 0x90, 60, 0});
  EXPECT_EQ(testsupport::engine().voiceChannel[0], 0);
  EXPECT_EQ(testsupport::engine().voices[0].gate, 0);
  EXPECT_EQ(voicesOf(0), 1);  // released, still sounding
}

TEST(Midi, EachNoteOffReleasesOneVoiceLowestFirst) {
  startFourPrograms();
  // The second pair, 60 and 100, runs on status 0x90. Striking a held key again takes another
  // voice instead of restarting the first.
  sendMidi({0x90, 60, 100, 60, 100});  // polyphony 2: two voices on the same key
  ASSERT_EQ(voicesOf(0), 2);
  sendMidi({0x80, 60, 0});
  EXPECT_EQ(testsupport::engine().voices[0].gate, 0);
  EXPECT_EQ(testsupport::engine().voices[1].gate, 1);
  // Voice 0 still has key 60 and its channel but its gate is already 0, so this note-off has to
  // pass it by and reach voice 1.
  sendMidi({0x80, 60, 0});
  EXPECT_EQ(testsupport::engine().voices[1].gate, 0);
}

TEST(Midi, NoteOffForAKeyNotHeldChangesNothing) {
  startFourPrograms();
  sendMidi({0x90, 60, 100, 0x91, 61, 100});
  // Key 61 is held on channel 1 only, key 60 on channel 0 only and key 62 nowhere. A release needs
  // both channel and key to match.
  sendMidi({0x80, 61, 0, 0x81, 60, 0, 0x80, 62, 0});
  EXPECT_EQ(testsupport::engine().voices[0].gate, 1);
  EXPECT_EQ(testsupport::engine().voices[1].gate, 1);
}

TEST(Midi, PolyphonyOneTakesOverTheVoiceWithoutReset) {
  startFourPrograms();
  sendMidi({0xC0, 1, 0x90, 60, 100});
  StereoFrame out[128];
  // One block moves the phase and amplitude off their starting values; without it a reset could
  // not be told from a takeover.
  testsupport::engine().render(out, 128);
  const uint32_t phase = testsupport::engine().voices[0].osc1.phase;
  const float amplitude = testsupport::engine().voices[0].amplitude;
  ASSERT_NE(phase, 0u);
  // The first pass strikes 72 while 60 is still held, the second releases 72 before striking 64.
  // Nothing is rendered in between, so only a reset could change the phase or amplitude.
  for (bool releaseFirst : {false, true}) {
    if (releaseFirst) sendMidi({0x80, 72, 0});
    sendMidi({0x90, releaseFirst ? uint8_t{64} : uint8_t{72}, 100});
    EXPECT_EQ(voicesOf(0), 1);
    EXPECT_EQ(testsupport::engine().voiceChannel[0], 0);
    EXPECT_EQ(testsupport::engine().voices[0].osc1.phase, phase);  // no phase reset, no init
    EXPECT_EQ(testsupport::engine().voices[0].amplitude, amplitude);
    EXPECT_EQ(testsupport::engine().voices[0].gate, 1);
  }
  EXPECT_EQ(testsupport::engine().voices[0].note, 64);
  // Takeovers count as allocations too: one each for keys 60, 72 and 64.
  EXPECT_EQ(testsupport::engine().allocationCounter, 3u);
}

// Channels 0 and 1 on program 2 (polyphony 32), 16 notes each, voice v gets stamp v.
void fillAllVoices() {
  startFourPrograms();
  sendMidi({0xC0, 2, 0xC1, 2, 0xC2, 2});
  // Note n lands on voice n: n / 16 is 0 up to note 15 and 1 from note 16, which turns 0x90 into
  // 0x91. Channel 2 is on program 2 as well, so its later notes meet no limit of their own.
  for (uint8_t n = 0; n < 32; ++n) sendMidi({static_cast<uint8_t>(0x90 | (n / 16)), n, 100});
  ASSERT_EQ(voicesOf(0), 16);
  ASSERT_EQ(voicesOf(1), 16);
}

TEST(Midi, AllVoicesBusyBelowTheLimitTakesTheOldestReleasedOfAnyChannel) {
  fillAllVoices();
  // Age is counted from the note-on, not from the release: voice 5 is released last but has the
  // lowest stamp of the three, so it goes first. It then gets stamp 32, which leaves voice 9 as
  // the oldest released one.
  sendMidi({0x81, 20, 0, 0x80, 9, 0, 0x80, 5, 0});  // voices 20, 9, 5 released
  sendMidi({0x92, 100, 100});
  EXPECT_EQ(testsupport::engine().voiceChannel[5], 2);
  EXPECT_EQ(testsupport::engine().voices[5].note, 100);
  EXPECT_EQ(testsupport::engine().voiceStamp[5], 32u);
  sendMidi({0x92, 101, 100});
  EXPECT_EQ(testsupport::engine().voiceChannel[9], 2);
}

TEST(Midi, AllVoicesBusyNoneReleasedTakesTheOldestOfAll) {
  fillAllVoices();
  // With every gate at 1 the stamp alone decides: voice 0 has stamp 0 and passes from channel 0 to
  // channel 2.
  sendMidi({0x92, 100, 100});
  EXPECT_EQ(testsupport::engine().voiceChannel[0], 2);
  sendMidi({0x92, 101, 100});
  EXPECT_EQ(testsupport::engine().voiceChannel[1], 2);
  sendMidi({0x92, 102, 100});  // voice 0 now has the newest stamp: voice 2 is next
  EXPECT_EQ(testsupport::engine().voiceChannel[2], 2);
}

TEST(Midi, AtTheLimitTheChannelStealsFromItselfEvenWithFreeVoices) {
  startFourPrograms();  // channel 0 on program 0: polyphony 2
  sendMidi({0x91, 40, 100, 0x90, 60, 100, 0x90, 61, 100});  // voices 1 and 2 on channel 0
  // Voice 0 has the lowest stamp of all but belongs to channel 1. At its limit channel 0 looks
  // only among its own voices, 1 and 2.
  sendMidi({0x90, 62, 100});
  EXPECT_EQ(testsupport::engine().voices[1].note, 62);  // oldest of the channel, though voices 3.. are free
  EXPECT_EQ(voicesOf(0), 2);
  sendMidi({0x80, 62, 0});  // voice 1 (newest) released: it goes before the older held voice 2
  sendMidi({0x90, 63, 100});
  EXPECT_EQ(testsupport::engine().voices[1].note, 63);
  EXPECT_EQ(testsupport::engine().voices[2].note, 61);
  EXPECT_EQ(testsupport::engine().voiceChannel[3], -1);
}

TEST(Midi, PolyphonyZeroDropsTheNote) {
  startFourPrograms();
  sendMidi({0xC0, 3, 0x90, 60, 100});
  EXPECT_EQ(voicesOf(0), 0);
  // A dropped note uses up no stamp.
  EXPECT_EQ(testsupport::engine().allocationCounter, 0u);
}

TEST(Midi, ProgramChangeToTheSameProgramOnlyClearsControllers) {
  startFourPrograms();
  // Controllers 1 and 6 are the two ends of the range a program change clears; 7 lies just outside
  // it.
  sendMidi({0xB0, 1, 11, 0xB0, 6, 66, 0xB0, 7, 77, 0x90, 60, 100});
  sendMidi({0xC0, 0});
  EXPECT_EQ(testsupport::engine().voiceChannel[0], 0);
  for (int c = 1; c <= 6; ++c) EXPECT_EQ(testsupport::engine().channelControls[0][c], 0) << c;
  EXPECT_EQ(testsupport::engine().channelControls[0][7], 77);
}

TEST(Midi, ProgramChangeToAnotherProgramFreesTheChannelAtOnce) {
  startFourPrograms();
  sendMidi({0x90, 60, 100, 0x91, 61, 100, 0xC0, 0x82});  // 0x82 AND 0x7F = program 2
  // Slot 0 of a channel's controls holds its program number.
  EXPECT_EQ(testsupport::engine().channelControls[0][0], 2);
  EXPECT_EQ(testsupport::engine().voiceChannel[0], -1);
  // A gate of 1 does not mean that a voice is in use; voiceChannel tells that.
  EXPECT_EQ(testsupport::engine().voices[0].gate, 1);  // no release, no init
  EXPECT_EQ(testsupport::engine().voiceChannel[1], 1);
}

// A host's MIDI may name any program; with the PatchMap's size known, one without a whole Patch in
// range leaves the channel as it was (the offset table would otherwise be read past its end).
TEST(Midi, ProgramChangeToAProgramWithoutAPatchIsIgnored) {
  std::vector<uint8_t> map = testsupport::buildPatchMap({sinePatch(), sinePatch()});
  struct Case { const char* what; uint8_t program; bool taken; };
  const Case cases[] = {
      {"program 1 exists", 1, true},
      {"beyond the offset table", 100, false},
      {"the second entry's offset beyond the map", 1, false},
      {"a byte above its range", 1, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = map;
    // Entry 1 of the offset table starts at byte 4, low byte first.
    const uint32_t second = bytes[4] | bytes[5] << 8;
    // The wording of a case picks the damage, so renaming one changes what it tests. The bytes
    // 0xF0 and 0xFF make the offset 65520, far past this small map.
    if (std::string(c.what).find("offset") != std::string::npos) bytes[4] = 0xF0, bytes[5] = 0xFF;
    if (std::string(c.what).find("range") != std::string::npos) bytes[second + 0] = 200;  // pan
    testsupport::engine().start(bytes.data(), 44100);
    // The start is given only a pointer, so the size is set after it.
    testsupport::engine().patchMapBytes = static_cast<uint32_t>(bytes.size());
    sendMidi({0x90, 60, 100, 0xC0, c.program});
    EXPECT_EQ(testsupport::engine().channelControls[0][0], c.taken ? c.program : 0) << c.what;
    // A program that is taken frees the sounding voice; a refused one leaves the note on channel
    // 0.
    EXPECT_EQ(testsupport::engine().voiceChannel[0], c.taken ? -1 : 0) << c.what;
    StereoFrame out[256];
    testsupport::engine().render(out, 256);  // the channel's Patch is read at the block start
    sendMidi({0xFF, 0xC0, c.program});  // a reset keeps the check
    EXPECT_EQ(testsupport::engine().channelControls[0][0], c.taken ? c.program : 0) << c.what << ", after a reset";
  }
}

TEST(Midi, ControllerSevenStartsAtFullAndSurvivesProgramChanges) {
  startFourPrograms();
  for (int ch = 0; ch < channelCount; ++ch) {
    EXPECT_EQ(testsupport::engine().channelControls[ch][0], 0);
    for (int c = 1; c <= 6; ++c) EXPECT_EQ(testsupport::engine().channelControls[ch][c], 0);
    EXPECT_EQ(testsupport::engine().channelControls[ch][7], 127);
  }
  sendMidi({0xC5, 1, 0xC5, 2});
  EXPECT_EQ(testsupport::engine().channelControls[5][7], 127);
}

TEST(Midi, IgnoredMessagesSkipTheirDataBytes) {
  struct Case { const char* name; std::vector<uint8_t> bytes; };
  const Case cases[] = {
      {"pitch bend", {0xE0, 0, 64, 1, 2}},
      {"channel pressure", {0xD0, 60, 61}},
      {"key pressure", {0xA0, 60, 100, 61, 100}},
      {"controllers without effect", {0xB0, 0, 5, 8, 9, 119, 1, 121, 0, 122, 0}},
  };
  for (const Case& c : cases) {
    startFourPrograms();
    std::vector<uint8_t> bytes = c.bytes;
    // The closing note-on shows that the handler got past the ignored data. The 0xFD ends the
    // buffer, as handleMidi is given no length.
    for (uint8_t b : {0x91, 60, 100, 0xFD}) bytes.push_back(b);
    testsupport::engine().handleMidi(bytes.data());
    EXPECT_EQ(voicesOf(0), 0) << c.name;
    EXPECT_EQ(voicesOf(1), 1) << c.name;
    EXPECT_EQ(testsupport::engine().voices[0].note, 60) << c.name;
    for (int c7 = 1; c7 <= 6; ++c7) EXPECT_EQ(testsupport::engine().channelControls[0][c7], 0) << c.name;
  }
}

TEST(Midi, ResetFollowedByDataRestartsAndEndsTheBuffer) {
  startFourPrograms();
  // The 0xFF also clears the running status, so 62 no longer continues the 0x90 before it. It ends
  // the buffer, and note 63 is never reached.
  sendMidi({0xB3, 2, 50, 0x90, 60, 100, 0xFF, 62, 100, 0x90, 63, 100});
  EXPECT_EQ(voicesOf(0), 0);
  EXPECT_EQ(testsupport::engine().runningStatus, 0u);
  EXPECT_EQ(testsupport::engine().allocationCounter, 0u);
  EXPECT_EQ(testsupport::engine().channelControls[3][2], 0);
  EXPECT_EQ(testsupport::engine().masterCuts.highCutCoef, 0.0f);  // the globals are not applied again
}

TEST(Midi, OtherSystemMessagesChangeNothing) {
  startFourPrograms();
  sendMidi({0x90, 60, 100, 0xF8, 0xFE, 0xF0, 0x91, 61, 100});
  EXPECT_EQ(voicesOf(0), 1);
  EXPECT_EQ(voicesOf(1), 1);
  // A data byte after a system status is stepped over rather than read again and again.
  sendMidi({0xF8, 5, 0x92, 62, 100});
  EXPECT_EQ(voicesOf(2), 1);
}

TEST(Midi, AllSoundOffFreesAndResetsAllNotesOffReleases) {
  startFourPrograms();
  sendMidi({0xC0, 2, 0xC1, 2, 0x90, 60, 100, 61, 100, 0x91, 62, 100});
  StereoFrame out[128];
  testsupport::engine().render(out, 128);
  ASSERT_NE(testsupport::engine().voices[0].osc1.phase, 0u);
  // Controller 123 only closes the gates of channel 0, whose voices sound on; controller 120 below
  // frees them at once and initialises them.
  sendMidi({0xB0, 123, 0});
  EXPECT_EQ(testsupport::engine().voices[0].gate, 0);
  EXPECT_EQ(testsupport::engine().voices[1].gate, 0);
  EXPECT_EQ(testsupport::engine().voices[2].gate, 1);
  EXPECT_EQ(voicesOf(0), 2);
  sendMidi({0xB0, 120, 0});
  EXPECT_EQ(voicesOf(0), 0);
  EXPECT_EQ(testsupport::engine().voices[0].osc1.phase, 0u);  // init
  EXPECT_EQ(testsupport::engine().voices[0].env1.stage, Envelope::Idle);
  EXPECT_EQ(voicesOf(1), 1);
}

TEST(Midi, ControllersAreStoredAsReceived) {
  startFourPrograms();
  // One status serves three pairs: controller 1 gets 10, 7 gets 0 and 3 gets 127.
  sendMidi({0xB4, 1, 10, 7, 0, 3, 127});
  EXPECT_EQ(testsupport::engine().channelControls[4][1], 10);
  EXPECT_EQ(testsupport::engine().channelControls[4][3], 127);
  EXPECT_EQ(testsupport::engine().channelControls[4][7], 0);
}

}  // namespace
