#include "authoring/source_compiler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "authoring/source_lexer.h"
#include "dsp/numeric.h"
#include "song/image_validator.h"
#include "synth/units/oscillator.h"
#include "tests/authoring/source_test_support.h"

namespace {

struct Tick {
  uint32_t tick;
  int a, b;
};

std::vector<Tick> ticksOf(const std::vector<LaneEvent>& lane) {
  std::vector<Tick> out;
  for (const LaneEvent& e : lane) out.push_back({e.tick, e.values[0], e.values[1]});
  return out;
}

void expectLane(const std::vector<LaneEvent>& lane, const std::vector<Tick>& expected, const std::string& what) {
  std::vector<Tick> got = ticksOf(lane);
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].tick, expected[i].tick) << what << " event " << i;
    EXPECT_EQ(got[i].a, expected[i].a) << what << " event " << i;
    EXPECT_EQ(got[i].b, expected[i].b) << what << " event " << i;
  }
}

CompileResult compileOk(const std::string& text) {
  MemorySources sources;
  sources.files["song.song"] = text;
  CompileResult result;
  bool ok = sources.compile(result);
  EXPECT_TRUE(ok) << (result.errors.empty() ? "" : result.errors[0]);
  return result;
}

TEST(SourceLexer, NoteNamesFollowThePitchHeard) {
  struct Case {
    const char* name;
    int note;
    double hertz;  // what the note sounds at: 220 * 2^((note - 69) / 12), worked by hand
  };
  // The pitch an oscillator plays for a note, from its phase step (2^32 per cycle) at 44100 Hz.
  setupRateConstants(44100);
  auto soundsAt = [](int note) {
    Oscillator osc;
    const float params[6] = {0, 0, 64, 64, 0, 127};  // no transpose, no detune
    osc.init(0);  // the seed plays no part in the pitch
    osc.baseNote = static_cast<float>(note);
    osc.set(params);
    return static_cast<uint32_t>(osc.increment) * 44100.0 / 4294967296.0;
  };
  // The engine sounds note 69 at 220 Hz, so the octave numbers sit one above the MIDI convention:
  // a4 = 81 at 440 Hz, c4 = 72 at 261.63 Hz (middle C), c-2 = 0, g8 = 127.
  const Case cases[] = {{"a4", 81, 440.0},    {"c4", 72, 261.626},  {"a3", 69, 220.0},   {"c-2", 0, 4.0880},
                        {"g8", 127, 6271.93}, {"f#2", 54, 92.499},  {"bb3", 70, 233.082}, {"b3", 71, 246.942},
                        {"cb4", 71, 246.942}, {"b#3", 72, 261.626}, {"e5", 88, 659.255}, {"a1", 45, 55.0},
                        {"n60", 60, 130.813}, {"n0", 0, 4.0880}};
  for (const Case& c : cases) {
    EXPECT_EQ(parseNoteName(c.name), c.note) << c.name;
    EXPECT_NEAR(soundsAt(parseNoteName(c.name)), c.hertz, c.hertz * 1e-4) << c.name;
  }
  for (const char* bad : {"g#8", "a8", "c-3", "b-3", "h4", "c", "n128", "bb", "c9", "c10", "c+4", "cb-2"})
    EXPECT_EQ(parseNoteName(bad), -1) << bad;
  for (int note = 0; note < 128; ++note) EXPECT_EQ(parseNoteName(noteName(note)), note) << noteName(note);
  EXPECT_EQ(noteName(81), "a4");
  EXPECT_EQ(noteName(0), "c-2");
  EXPECT_EQ(noteName(127), "g8");
}

TEST(SourceCompiler, PositionsAndLengthsBecomeTicksUnderChangingSignatures) {
  // 96 ticks per beat; bars 1-2 in 3/4 (288 ticks), then 4/4 (384) from bar 3 at tick 576, 6/8 (288)
  // from bar 5 at tick 576 + 2 * 384 = 1344.
  CompileResult r = compileOk(withPatch(
      "ticks_per_beat 96\n"
      "tempo 1 120 bpm 3/4\n"
      "tempo 3 120 bpm 4/4\n"
      "tempo 5 120 bpm 6/8\n"
      "channel 0\n"
      "  at 1 program=plain c3:1/2\n"   // 0..48
      "  at 2:3 d3:3/8\n"               // 288 + 192 = 480, 36 ticks
      "  at 3:2:12 e3:1.5\n"            // 576 + 96 + 12 = 684, 144 ticks
      "  at 4 f3:24t\n"                 // 576 + 384 = 960, 24 ticks
      "  at 5 g3:1bar\n"                // 1344, a 6/8 bar of 288 ticks
      "  at tick 2000 a3:1/3\n"         // 32 ticks
      "end\n"));
  expectLane(r.imageSpec.channels[0].notes,
             {{0, 60, 100}, {48, 60, 0}, {480, 62, 100}, {516, 62, 0}, {684, 64, 100}, {828, 64, 0},
              {960, 65, 100}, {984, 65, 0}, {1344, 67, 100}, {1632, 67, 0}, {2000, 69, 100}, {2032, 69, 0}},
             "notes");
}

TEST(SourceCompiler, TempoRecordsCarryMicrosecondsSignaturesAndClocks) {
  CompileResult r = compileOk(withPatch(
      "ticks_per_beat 120\n"
      "tempo 1 120 bpm\n"
      "tempo 2 92.5 bpm 7/8 clocks 24\n"   // bar 2 at 480; 60e6 / 92.5 = 648648.6 -> 648649
      "tempo 3 371519 us\n"                // 7/8 bar = 7 * 4 * 120 / 8 = 420 ticks -> bar 3 at 900
      "tempo 3:2 100 bpm 4/4\n"            // 1020, a 4/4 bar interrupting bar 3
      "channel 0\n  program=plain c4\nend\n"));
  const auto& t = r.imageSpec.tempos;
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].tick, 0u);
  EXPECT_EQ(t[0].microsecondsPerBeat, 500000u);
  EXPECT_EQ(t[0].numerator, 4);
  EXPECT_EQ(t[0].third, 8);
  EXPECT_EQ(t[1].tick, 480u);
  EXPECT_EQ(t[1].microsecondsPerBeat, 648649u);
  EXPECT_EQ(t[1].numerator, 7);
  EXPECT_EQ(t[1].denominator, 8);
  EXPECT_EQ(t[1].third, 24);
  EXPECT_EQ(t[2].tick, 900u);
  EXPECT_EQ(t[2].microsecondsPerBeat, 371519u);
  EXPECT_EQ(t[2].numerator, 7);  // signature and clocks carry over
  EXPECT_EQ(t[2].third, 24);
  EXPECT_EQ(t[3].tick, 1020u);
  EXPECT_EQ(t[3].microsecondsPerBeat, 600000u);
  EXPECT_EQ(t[3].numerator, 4);
}

TEST(SourceCompiler, PatternsRepeatAndTranspose) {
  // One bar of 4/4 at 4 ticks per beat: a1 for 2 beats, c2 and e2 for one each.
  CompileResult r = compileOk(withPatch(
      "ticks_per_beat 4\n"
      "pattern riff 1bar\n  a1:2 c2 e2 |\nend\n"
      "pattern twice\n  play riff x2\nend\n"
      "channel 1\n  program=plain\n  play twice +2 riff -12\nend\n"));
  // a1 = 45, c2 = 48, e2 = 52; +2 for the first two bars, -12 for the third.
  expectLane(r.imageSpec.channels[1].notes,
             {{0, 47, 100}, {8, 47, 0}, {8, 50, 100}, {12, 50, 0}, {12, 54, 100}, {16, 54, 0},
              {16, 47, 100}, {24, 47, 0}, {24, 50, 100}, {28, 50, 0}, {28, 54, 100}, {32, 54, 0},
              {32, 33, 100}, {40, 33, 0}, {40, 36, 100}, {44, 36, 0}, {44, 40, 100}, {48, 40, 0}},
             "notes");
}

TEST(SourceCompiler, NoteOffsOnATickComeBeforeItsNoteOns) {
  // A repeated key, a chord and a long note overlapping a shorter one; written out by hand.
  CompileResult r = compileOk(withPatch(
      "ticks_per_beat 2\n"
      "channel 2\n"
      "  program=plain vel=90 c3 c3 e3+g3:1@70 c4:1~3 d4:2~1/2 gate=1/2 f3:2\n"
      "end\n"));
  expectLane(r.imageSpec.channels[2].notes,
             {{0, 60, 90},                              // c3
              {2, 60, 0},  {2, 60, 90},                 // the off of the first c3 before the second on
              {4, 60, 0},  {4, 64, 70}, {4, 67, 70},    // the chord in written order
              {6, 64, 0},  {6, 67, 0},  {6, 72, 90},    // c4 steps 1 beat but sounds 3
              {8, 74, 90}, {9, 74, 0},                  // d4 steps 2 beats, sounds half a beat
              {12, 72, 0}, {12, 65, 90},                // c4 ends as f3 starts
              {14, 65, 0}},                             // gate 1/2 of 2 beats
             "notes");
}

TEST(SourceCompiler, RampsFollowTheStraightLineRoundedHalfAwayFromZero) {
  // 0 -> 127 in 4 steps: 31.75, 63.5, 95.25 round to 32, 64, 95. 10 -> 0 in 5 steps: 8, 6, 4, 2.
  // 0 -> 2 in 8 steps changes only at 0.5 (step 2) and 1.5 (step 6).
  // Bend 8192 -> 0 in 2 steps: 4096 = LSB 0, MSB 32.
  CompileResult r = compileOk(withPatch(
      "ticks_per_beat 96\n"
      "channel 3\n"
      "  program=plain c4:8\n"
      "  at 1\n  ramp cc1 0 127 over 1 every 1/4\n"
      "  at 2\n  ramp cc2 10 0 over 5/4 every 1/4\n"
      "  at 1\n  ramp cc3 0 2 over 8 every 1\n"
      "  at 1\n  ramp bend 8192 0 over 2 every 1\n"
      "end\n"));
  const ChannelLanes& ch = r.imageSpec.channels[3];
  expectLane(ch.controllers[0], {{0, 0, 0}, {24, 32, 0}, {48, 64, 0}, {72, 95, 0}, {96, 127, 0}}, "cc1");
  expectLane(ch.controllers[1],
             {{384, 10, 0}, {408, 8, 0}, {432, 6, 0}, {456, 4, 0}, {480, 2, 0}, {504, 0, 0}}, "cc2");
  expectLane(ch.controllers[2], {{0, 0, 0}, {192, 1, 0}, {576, 2, 0}}, "cc3");
  expectLane(ch.bends, {{0, 0, 64}, {96, 0, 32}, {192, 0, 0}}, "bend");
}

TEST(SourceCompiler, PatchParametersLandAtTheirBytePositions) {
  CompileResult r = compileOk(
      "patch lead\n"
      "  osc1.mode = pulse\n"
      "  osc1.colour = 64\n"
      "  osc2.transpose = +12\n"
      "  filter1.cutoff = 72\n"
      "  filter.routing = parallel\n"
      "  dist.mode = lowpass\n"
      "  dist.cutoff = 90\n"
      "  env1.attack = 0\n"
      "  lfo2.wave = random\n"
      "  chorus.amount = 80\n"
      "  channel.dist.level = 100\n"
      "  comp.gain = -4\n"
      "  polyphony = byte 200\n"
      "  pan = byte 100\n"
      "  route velocity -> env1.gain +61\n"
      "  route cc7 -> volume +57\n"
      "  route key -> filter1.cutoff -64\n"
      "  route lfo2 -> 90 byte 255\n"
      "end\n"
      "program 0 = lead\n"
      "channel 0\n  program=lead c4\nend\n");
  const std::vector<uint8_t>& map = r.imageSpec.patchMap;
  ASSERT_EQ(map.size(), 4u + 86u + 4u * 3u);
  EXPECT_EQ(map[0], 4);  // one patch, right after its 4-byte table entry
  const uint8_t* patch = map.data() + 4;
  struct Case {
    int position;
    int value;
  };
  // Positions: pan 0, osc1 2.., osc2 8.., filter1 20.., routing 26, distortion 28.., env1 32..,
  // lfo2 51.., chorus 68.., channel distortion 64.., compressor 75..83, polyphony 84, route count 85.
  const Case cases[] = {{0, 100}, {2, 2},  {6, 64},  {10, 76}, {21, 72}, {26, 2},  {28, 5}, {30, 90},
                        {32, 0},  {51, 4}, {68, 80}, {66, 100}, {83, 60}, {84, 200}, {85, 4}};
  for (const Case& c : cases) EXPECT_EQ(patch[c.position], c.value) << "byte " << c.position;
  const uint8_t routes[12] = {0, 125, 37, 7, 121, 59, 12, 0, 21, 11, 255, 90};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(patch[86 + i], routes[i]) << "route byte " << i;
}

TEST(SourceCompiler, PatchesInheritAndProgramsNumberInOrderOfUse) {
  CompileResult r = compileOk(
      "patch pad\n  osc1.level = 90\n  route cc1 -> filter1.cutoff +10\nend\n"
      "patch bass from pad\n  osc1.level = 110\nend\n"
      "patch lead from pad\n  routes none\nend\n"
      "patch unused\nend\n"
      "program 0 = pad\n"
      "program 3 = lead\n"
      "channel 0\n  program=bass c2 program=lead c3 program=pad c4\nend\n");
  const std::vector<uint8_t>& map = r.imageSpec.patchMap;
  // Programs 0 pad, 1 bass (first named in the score), 3 lead; 2 has no patch and points at program 0's.
  ASSERT_GE(map.size(), 16u);
  auto entry = [&](int p) { return map[4 * p] | map[4 * p + 1] << 8; };
  EXPECT_EQ(entry(0), 16);
  EXPECT_EQ(entry(1), 16 + 89);  // pad has one route
  EXPECT_EQ(entry(2), 16);
  EXPECT_EQ(entry(3), 16 + 89 + 89);
  EXPECT_EQ(map.size(), 16u + 89 + 89 + 86);  // lead dropped the inherited route; unused is left out
  EXPECT_EQ(map[entry(1) + 7], 110);
  EXPECT_EQ(map[entry(1) + 85], 1);
  EXPECT_EQ(map[entry(3) + 7], 90);
  expectLane(r.imageSpec.channels[0].programs, {{0, 1, 0}, {96, 3, 0}, {192, 0, 0}}, "programs");
}

TEST(SourceCompiler, GlobalsTakeNamesAndExtraBytes) {
  CompileResult r = compileOk(withPatch(
      "globals\n"
      "  reverb.time = 90\n"
      "  delay.amount = +20\n"
      "  master.high_cut = 120\n"
      "  master.comp.mode = rms\n"
      "  master.comp.gain = byte 127\n"
      "  extra 01 02 ff\n"
      "end\n"
      "channel 0\n  program=plain c4\nend\n"));
  const std::vector<uint8_t>& g = r.imageSpec.globals;
  ASSERT_EQ(g.size(), 25u);
  EXPECT_EQ(g[0], 90);
  EXPECT_EQ(g[4], 84);
  EXPECT_EQ(g[12], 120);
  EXPECT_EQ(g[13], 2);
  EXPECT_EQ(g[21], 127);
  EXPECT_EQ(g[22], 1);
  EXPECT_EQ(g[24], 255);
}

TEST(SourceCompiler, SpeechControllersSelectTextsSpeedAndFormants) {
  CompileResult r = compileOk(withPatch(
      "text title \"!n ay n _ l ae m p s\"\n"
      "text banner = \"v ao r n ih k\"\n"
      "channel 15\n"
      "  program=plain say=banner speed=3 formant=70 c3 say=title speed=64 say=5\n"
      "end\n"));
  ASSERT_EQ(r.imageSpec.texts.size(), 2u);
  EXPECT_EQ(r.imageSpec.texts[0], "!n ay n _ l ae m p s");
  // Controller 4: texts 0..62 by value, speed N as 63 + N; controller 5 moves the formants.
  expectLane(r.imageSpec.channels[15].controllers[3], {{0, 1, 0}, {0, 66, 0}, {96, 0, 0}, {96, 127, 0}, {96, 5, 0}}, "cc4");
  expectLane(r.imageSpec.channels[15].controllers[4], {{0, 70, 0}}, "cc5");
}

TEST(SourceCompiler, IncludedFilesResolveRelativeToTheIncludingFile) {
  MemorySources sources;
  sources.files["songs/a/song.song"] = "include \"../lib/drums.patch\"\nprogram 0 = kick\nchannel 9\n  program=kick c1\nend\n";
  sources.files["songs/lib/drums.patch"] = "include \"more.patch\"\npatch kick from base\n  osc1.mode = sine\nend\n";
  sources.files["songs/lib/more.patch"] = "patch base\n  polyphony = 2\nend\n";
  CompileResult r;
  ASSERT_TRUE(sources.compile(r, "songs/a/song.song")) << r.errors[0];
  EXPECT_EQ(r.imageSpec.patchMap[4 + 2], 3);
  EXPECT_EQ(r.imageSpec.patchMap[4 + 84], 2);
}

TEST(SourceCompiler, AStepHoldsAtMost4096Bytes) {
  // One channel, n notes on one tick: status byte, 2 bytes per note, terminator = 2n + 2 bytes.
  // 2047 notes fill the 4096 bytes exactly; 2048 do not fit.
  for (int notes : {2047, 2048}) {
    MemorySources sources;
    sources.files["song.song"] = withPatch("pattern hit\n  c4:0~1\nend\nchannel 0\n  play hit x" + std::to_string(notes) + "\nend\n");
    CompileResult r;
    bool ok = sources.compile(r);
    EXPECT_EQ(ok, notes == 2047) << notes;
    if (!ok) {
      ASSERT_FALSE(r.errors.empty());
      EXPECT_NE(r.errors[0].find("song.song:5:3: the step at tick 0 needs a MidiBuffer of 4098 bytes"), std::string::npos)
          << r.errors[0];
    }
  }
}

TEST(SourceCompiler, SpeechTextsFitTheirSectionOf8191Bytes) {
  // One text of L characters: count 4 + offset 4 + L + NUL = L + 9 bytes.
  for (size_t length : {8182u, 8183u}) {
    MemorySources sources;
    sources.files["song.song"] = withPatch("text long \"" + std::string(length, ' ') + "\"\n");
    CompileResult r;
    bool ok = sources.compile(r);
    EXPECT_EQ(ok, length == 8182) << length;
    if (!ok) {
      EXPECT_EQ(r.errors[0], "song.song:4:6: the texts take 8192 bytes up to here; the speech section holds at most 8191");
    }
  }
}

TEST(SourceCompiler, CompiledImagesValidate) {
  MemorySources sources;
  sources.files["song.song"] = withPatch(
      "ticks_per_beat 48\ntempo 1 100 bpm\ntext t \"aa\"\n"
      "channel 0\n  program=plain cc7=100 c4 d4 bend=8192\nend\n"
      "channel 15\n  program=plain say=t c3:4\nend\n");
  std::vector<uint8_t> image;
  CompileResult r;
  ASSERT_TRUE(sources.compileImage(image, r)) << r.errors[0];
  std::string message;
  EXPECT_TRUE(validateSongImage(image.data(), image.size(), message)) << message;
}

// One case per class of source mistake: the message names the file, line and column.
TEST(SourceCompiler, EachClassOfMistakeGetsItsMessage) {
  struct Case {
    const char* source;
    const char* message;
  };
  const std::string p = "patch plain\nend\nprogram 0 = plain\n";  // lines 1-3
  const Case cases[] = {
      {"frobnicate 3\n", "song.song:1:1: unknown statement \"frobnicate\""},
      {"text t \"abc\n", "song.song:1:8: the quoted text is not closed"},
      {"text t \"a\\qb\"\n", "song.song:1:10: unknown escape \\q (use \\\\, \\\", \\n, \\t or \\xNN)"},
      {"patch a\n  osc1.mode = saw\n", "song.song:1:1: \"patch a\" has no \"end\" before the end of the file"},
      // An unclosed block in the middle of a file is named where it began, not at the next block.
      {"pattern a\n  c4\npattern b\n  d4\nend\n", "song.song:1:1: \"pattern a\" has no \"end\" before \"pattern b\" at line 3"},
      {"channel 0 lead\n  c4\n\nchannel 1\n  c4\nend\n",
       "song.song:1:1: \"channel 0 lead\" has no \"end\" before \"channel 1\" at line 4"},
      // A letter that starts no phoneme, at its column; an escape before it takes its two columns.
      {"text t \"!hxllo_\"\n",
       "song.song:1:11: unknown phoneme \"x\" (nearest: ax, ix, rx); a pause is a blank or another character that is not a letter"},
      {"text t \"\\t!cat_\"\n",
       "song.song:1:12: unknown phoneme \"c\" (nearest: ch); a pause is a blank or another character that is not a letter"},
      {"patch a\n  osc9.mode = saw\nend\n", "song.song:2:3: unknown patch parameter \"osc9.mode\""},
      {"patch a\n  osc1.mode = triangle\nend\n",
       "song.song:2:15: \"triangle\" is not a value of osc1.mode (expected off, saw, pulse, sine, noise, pm or a number 0..127)"},
      {"patch a\n  filter1.cutoff = 128\nend\n",
       "song.song:2:20: filter1.cutoff 128 is above 127"},
      // Stored bytes above what a unit takes, at their line with the byte: a pan of 200 would take the
      // square root of a negative number, a master low cut of 255 makes the master filter diverge.
      {"patch a\n  pan = byte 200\nend\n", "song.song:2:14: pan takes bytes 0..127; byte 200 is outside them"},
      {"globals\n  master.low_cut = byte 255\nend\n",
       "song.song:2:25: master.low_cut takes bytes 0..127; byte 255 is outside them"},
      {"patch a\n  polyphony = 200\nend\n",
       "song.song:2:15: polyphony 200 is above 127 (write \"byte 200\" for a raw byte)"},
      {"patch a\n  filter1.cutoff = +3\nend\n",
       "song.song:2:20: filter1.cutoff is not centred on 64; write its value 0..127 without a sign"},
      {"patch a\n  pan = +64\nend\n", "song.song:2:9: pan +64 is outside -64..+63"},
      {"patch a\n  route wind -> pan +3\nend\n",
       "song.song:2:9: unknown route source \"wind\" (velocity, cc1..cc7, env1, env2, lfo1, lfo2, key, or a number)"},
      {"patch a\n  route cc1 pan +3\nend\n", "song.song:2:13: expected \"->\" between source and destination"},
      {"patch a\nend\npatch a\nend\n", "song.song:3:7: patch a is already defined at song.song:1:7"},
      {"patch b from a\nend\n", "song.song:1:14: patch a is not defined before this line"},
      {"globals\n  reverb.size = 3\nend\n", "song.song:2:3: unknown global setting \"reverb.size\""},
      {"ticks_per_beat 0\n", "song.song:1:16: ticks per beat 0 is outside 1..429496"},
      {"tempo 1 fast bpm\n", "song.song:1:9: expected beats per minute, like 108 or 92.5"},
      {"tempo 1 6 bpm\n", "song.song:1:9: a beat of 10000000 microseconds is longer than the 9739154 the player can time"},
      {"tempo 2 120 bpm\ntempo 1 120 bpm\n", "song.song:2:7: tempo records must be in time order"},
      {"channel 16\nend\n", "song.song:1:9: channel 16 is outside 0..15"},
      {"channel 0\n  program=plain c4 x4\nend\n",
       "song.song:2:20: \"x4\" is not a note (like c4, f#2, bb3 or n60) nor anything else a score line holds"},
      {"channel 0\n  program=plain c#9\nend\n", "song.song:2:17: note c#9 lies outside c-2..g8 (0..127)"},
      {"channel 0\n  program=plain c4:1/5\nend\n",
       "song.song:2:17: a length of 1/5 beats is not a whole number of ticks at 96 ticks per beat"},
      {"channel 0\n  program=plain c4@0\nend\n", "song.song:2:17: a velocity is 1..127"},
      {"channel 0\n  program=plain cc3=128 c4\nend\n", "song.song:2:17: a controller value is 0..127"},
      {"channel 0\n  program=plain cc8=1 c4\nend\n",
       "song.song:2:17: unknown setting \"cc8\" (len, vel, gate, program, cc1..cc7, bend, say, speed, formant)"},
      {"channel 0\n  program=lead c4\nend\n", "song.song:2:3: no patch is named \"lead\""},
      {"channel 0\n  program=5 c4\nend\n", "song.song:2:3: program 5 has no patch"},
      {"channel 0\n  program=plain c4 |\nend\n", "song.song:2:20: bar check: the score stands 1 beat into bar 1"},
      {"channel 0\n  at 2:5 program=plain c4\nend\n", "song.song:2:6: position 2:5 lies beyond the end of bar 2 (4 beats long)"},
      {"pattern a\n  c4 play\nend\n",
       "song.song:2:6: \"play\" is not a note (like c4, f#2, bb3 or n60) nor anything else a score line holds"},
      {"pattern a\n  at 2 c4\nend\nchannel 0\n  program=plain\n  play a\nend\n",
       "song.song:2:3: \"at\" places the score of a channel; a pattern runs from where it is played"},
      {"pattern a\n  play b\nend\npattern b\n  play a\nend\nchannel 0\n  program=plain\n  play a\nend\n",
       "song.song:5:8: pattern a plays itself"},
      {"pattern a 1\n  c4:2\nend\nchannel 0\n  program=plain\n  play a\nend\n",
       "song.song:1:11: pattern a runs 2 beats, longer than its length 1 (in pattern a, played at song.song:6:8)"},
      {"pattern a\n  g8\nend\nchannel 0\n  program=plain\n  play a +1\nend\n",
       "song.song:2:3: note g8 transposed by 1 lies outside 0..127 (in pattern a, played at song.song:6:8)"},
      {"channel 0\n  program=plain c4\n  ramp cc1 0 127 4\nend\n",
       "song.song:3:18: incomplete line; expected ramp cc1..cc7|bend|formant FROM TO over LENGTH [every LENGTH]"},
      {"channel 0\n  program=plain say=hello c4\nend\n", "song.song:2:17: no text is named \"hello\""},
      {"channel 3\n  program=plain cc7=100\nend\n",
       "song.song:2:3: channel 3 has no notes; an image keeps no other events for such a channel"},
      {"channel 0\n  program=plain c4\n  at tick 16777216 cc1=3\n  at tick 16777216 d4\nend\n",
       "song.song:3:20: channel 0: 16777216 ticks since the controller event before; the image holds at most 16777215 (add an event in between)"},
      {"channel 0\n  program=plain c4:0\nend\n",
       "song.song:2:17: the note would sound for 0 ticks; give it a length or a gate that leaves at least one tick"},
      // One tick per beat at 120 bpm is 22050 frames per tick: 194782 ticks are 4294943100 frames,
      // 194784 ticks 4294987200, above 2^32 - 1.
      {"ticks_per_beat 1\nchannel 0\n  program=plain c4\n  at tick 194783 d4\n  at tick 389568 e4\nend\n",
       "song.song:5:18: this event comes 4294987200 frames after the one before; the player counts at most 4294967295 between two steps"},
      {"include \"missing.patch\"\n", "song.song:1:9: cannot read \"missing.patch\""},
      {"include \"song.song\"\n", "song.song:1:9: \"song.song\" includes itself"},
  };
  for (const Case& c : cases) {
    MemorySources sources;
    std::string source = c.source;
    bool needsPatch = source.find("program=") != std::string::npos || source.find("play ") != std::string::npos;
    std::string expected = c.message;
    if (needsPatch) {
      // The patch lines come first: shift the expected line number by three.
      source = p + source;
      size_t colon = expected.find(':');
      size_t second = expected.find(':', colon + 1);
      int line = std::stoi(expected.substr(colon + 1, second - colon - 1)) + 3;
      expected = expected.substr(0, colon + 1) + std::to_string(line) + expected.substr(second);
      size_t playedAt = expected.find("played at song.song:");
      if (playedAt != std::string::npos) {
        size_t start = playedAt + 20, end = expected.find(':', start);
        int playLine = std::stoi(expected.substr(start, end - start)) + 3;
        expected = expected.substr(0, start) + std::to_string(playLine) + expected.substr(end);
      }
    }
    sources.files["song.song"] = source;
    CompileResult r;
    EXPECT_FALSE(sources.compile(r)) << source;
    ASSERT_EQ(r.errors.size(), 1u) << source;
    EXPECT_EQ(r.errors[0], expected) << source;
  }
}

TEST(SourceCompiler, TextLimitsFollowWhatController4CanSelect) {
  // 63 texts are selectable (0..62); the 64th exists but cannot be said; 257 texts are too many.
  std::string texts;
  for (int i = 0; i < 64; ++i) texts += "text t" + std::to_string(i) + " \"aa\"\n";
  MemorySources sources;
  sources.files["song.song"] = withPatch(texts + "channel 15\n  program=plain say=t62 c3\nend\n");
  CompileResult r;
  EXPECT_TRUE(sources.compile(r)) << r.errors[0];
  sources.files["song.song"] = withPatch(texts + "channel 15\n  program=plain say=t63 c3\nend\n");
  EXPECT_FALSE(sources.compile(r));
  EXPECT_EQ(r.errors[0], "song.song:69:17: text t63 is number 63; controller 4 selects texts 0..62 only");
  std::string many;
  for (int i = 0; i < 257; ++i) many += "text t" + std::to_string(i) + " \"!aa\"\n";
  sources.files["song.song"] = withPatch(many);
  EXPECT_FALSE(sources.compile(r));
  EXPECT_EQ(r.errors[0], "song.song:260:6: a song holds at most 256 texts");
}

TEST(SourceCompiler, ASongNeedsAPatchForProgramZero) {
  MemorySources sources;
  sources.files["song.song"] = "patch a\nend\nprogram 1 = a\nchannel 0\n  program=a c4\nend\n";
  CompileResult r;
  EXPECT_FALSE(sources.compile(r));
  EXPECT_EQ(r.errors[0], "song.song:1:7: program 0 has no patch; every channel starts on it (\"program 0 = NAME\")");
}

TEST(SourceCompiler, NotesBeforeTheFirstProgramChangeWarn) {
  CompileResult r = compileOk(withPatch("channel 4\n  c4 program=plain d4\nend\n"));
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0], "song.song:5:3: warning: channel 4 plays notes before its first program change, on program 0");
}

// Texts against the notes of the speech channel: one warning per text that cannot keep in step.
TEST(SourceCompiler, SpeechTextsOutOfStepWithTheirNotesWarn) {
  struct Case {
    const char* score;
    std::vector<std::string> warnings;
  };
  const std::string texts = "text two \"!heh_!low_\"\ntext free \"hehlow\"\n";  // lines 4 and 5
  const std::string freeWarning =
      "song.song:5:6: warning: text free has no \"!\" or \"_\" marks, so it runs on its own, not in step with the notes of channel 15";
  const Case cases[] = {
      // Two syllables, two notes; the note on the tick of the next selection is the next text's.
      {"channel 15\n  program=plain say=two c3 c3 say=free c3\nend\n", {freeWarning}},
      {"channel 15\n  program=plain say=two c3 say=free c3\nend\n",
       {"song.song:7:17: warning: text two has 2 syllables (\"!\" marks) but only 1 note-on follows on channel 15 before the "
        "next text; its last syllables wait for notes that do not come",
        freeWarning}},
      // Played twice, warned once.
      {"pattern p\n  say=two c3\nend\nchannel 15\n  program=plain\n  play p x2\nend\n",
       {"song.song:7:3: warning: text two has 2 syllables (\"!\" marks) but only 1 note-on follows on channel 15 before the "
        "next text; its last syllables wait for notes that do not come",
        freeWarning}},
      {"channel 2\n  program=plain say=two c3 c3\nend\n",
       {"song.song:7:17: warning: say= selects a text on channel 2; texts are spoken on channel 15 only", freeWarning}},
  };
  for (const Case& c : cases) {
    CompileResult r = compileOk(withPatch(texts + c.score));
    std::vector<std::string> warnings;
    for (const std::string& w : r.warnings)
      if (w.find("before its first program change") == std::string::npos) warnings.push_back(w);
    EXPECT_EQ(warnings, c.warnings) << c.score;
  }
}

// Nested repeats multiply without a bound of their own; the budget of 2000000 events (each pattern
// played and each ramp step counting one) stops them at the channel's statement, before they take
// hours or gigabytes.
TEST(SourceCompiler, ExpansionBeyondTheBudgetIsRefusedAtTheOutermostStatement) {
  const std::string empty = "pattern e\nend\n";
  struct Case {
    std::string body;  // after the patch lines 1-3
    std::string message;  // empty: compiles
  };
  const std::string beyond = ": the song expands to more than 2000000 events here (each pattern played and each ramp step counts as one); no song needs so many";
  std::string nineteenTimes;
  for (int i = 0; i < 19; ++i) nineteenTimes += "  play e x100000\n";
  const Case cases[] = {
      // Three levels of x100000 on an empty pattern: 10^15 plays.
      {empty + "pattern a\n  play e x100000\nend\npattern b\n  play a x100000\nend\n"
               "channel 1\n  program=plain\n  play b x100000\nend\n",
       "song.song:14:3" + beyond},
      // Two levels of x10000 on a one-tick note: 2 * 10^8 events.
      {"ticks_per_beat 1\npattern n\n  c4\nend\npattern m\n  play n x10000\nend\n"
       "channel 1\n  program=plain\n  at 1 play m x10000\nend\n",
       "song.song:13:8" + beyond},
      // A ramp of three million steps.
      {"ticks_per_beat 1\nchannel 1\n  program=plain c4\n  ramp cc1 0 127 over 3000000 every 1\nend\n",
       "song.song:7:3" + beyond},
      // A program event, a note's two and 1999998 plays: one beyond, at the twentieth play; one play
      // fewer is exactly the budget.
      {empty + "channel 1\n  program=plain c4\n" + nineteenTimes + "  play e x99998\nend\n", "song.song:27:3" + beyond},
      {empty + "channel 1\n  program=plain c4\n" + nineteenTimes + "  play e x99997\nend\n", ""},
  };
  for (const Case& c : cases) {
    MemorySources sources;
    sources.files["song.song"] = withPatch(c.body);
    CompileResult r;
    const bool compiled = sources.compile(r);
    if (c.message.empty()) {
      EXPECT_TRUE(compiled) << (r.errors.empty() ? "" : r.errors[0]);
    } else {
      EXPECT_FALSE(compiled);
      ASSERT_EQ(r.errors.size(), 1u) << c.body;
      EXPECT_EQ(r.errors[0], c.message);
    }
  }
}

}  // namespace
