/*
 * Runs the engine from note to rendered frames and checks block timing, the master filter, voice
 * lifetime, repeatable output, the floating-point setting and recovery from non-finite values.
 * Sound is made in blocks of blockLength frames; render hands them out in whatever sizes are asked
 * for and keeps the rest in blockFramesLeft, so a note is first heard at a block start. The usual
 * order is start, globals, MIDI, render, and the start comes first because it clears what the
 * previous test left in the shared engine. The filter tests bypass render and work on blocks.mix,
 * where left and right samples alternate.
 */
#include "synth/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "synth/block_buffers.h"
#include "dsp/numeric.h"
#include "tests/support/engine_setup.h"
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace {

using testsupport::sendMidi;
using testsupport::sinePatch;
using testsupport::startSynth;

// The comparison is exact, so the faintest residue counts as sound, and so does a NaN, which is
// unequal to 0. No frames at all count as silent.
bool silent(const StereoFrame* frames, int count) {
  for (int i = 0; i < count; ++i) {
    if (frames[i].left != 0.0f || frames[i].right != 0.0f) return false;
  }
  return true;
}

TEST(Synth, StartClearsAndInitialises) {
  startSynth({sinePatch()}, 48000);
  // A block lasts about 2.9 ms at either rate: 140 frames at 48000 Hz, 64 at 22050 Hz.
  EXPECT_EQ(blockLength, 140);
  EXPECT_EQ(testsupport::engine().sampleRate, 48000);
  EXPECT_EQ(testsupport::engine().blockFramesLeft, 0);
  for (int v = 0; v < voiceCount; ++v) EXPECT_EQ(testsupport::engine().voiceChannel[v], -1);
  startSynth({sinePatch()}, 22050);
  EXPECT_EQ(blockLength, 64);
}

TEST(Synth, ZeroFramesStartsNoBlock) {
  startSynth({sinePatch()});
  sendMidi({0x90, 60, 100});
  // Nothing is written for zero frames, so the null buffer is not touched. A block started here
  // would tick the envelope and move its level off 0.
  testsupport::engine().render(nullptr, 0);
  EXPECT_EQ(testsupport::engine().blockFramesLeft, 0);
  EXPECT_EQ(testsupport::engine().voices[0].env1.level, 0.0f);  // not ticked
}

TEST(Synth, RequestsAreServedFromTheCurrentBlock) {
  struct Case { int32_t rate; int32_t leftAfterFirst, leftAfterSecond; };
  // At 44100 Hz a block has 128 frames: 100 leave 28, then those 28 and 72 of a new block leave
  // 56. At 48000 Hz, 140 - 100 = 40, then 140 - 60 = 80. At 22050 Hz the first request needs two
  // blocks of 64 and leaves 28; the second uses these, a whole block and 8 frames of another,
  // leaving 56.
  const Case cases[] = {{44100, 28, 56}, {48000, 40, 80}, {22050, 28, 56}};
  for (const Case& c : cases) {
    startSynth({sinePatch()}, c.rate);
    StereoFrame out[100];
    testsupport::engine().render(out, 100);
    EXPECT_EQ(testsupport::engine().blockFramesLeft, c.leftAfterFirst) << c.rate;
    testsupport::engine().render(out, 100);
    EXPECT_EQ(testsupport::engine().blockFramesLeft, c.leftAfterSecond) << c.rate;
  }
}

TEST(Synth, NoteBetweenRequestsIsHeardFromTheNextBlock) {
  startSynth({sinePatch()});
  std::vector<StereoFrame> out(300);
  testsupport::engine().render(out.data(), 100);
  // The block of frames 0 to 127 was already made when the note arrives after frame 100, so its
  // last 28 frames stay silent as well.
  sendMidi({0x90, 69, 127});
  testsupport::engine().render(out.data() + 100, 100);
  testsupport::engine().render(out.data() + 200, 100);
  EXPECT_TRUE(silent(out.data(), 128));
  // The ramp starts at gain 0 on frame 128 and rises from there.
  EXPECT_FALSE(silent(out.data() + 129, 16));
}

TEST(Synth, ChunkingDoesNotChangeTheOutput) {
  std::vector<StereoFrame> whole(1000), pieces(1000);
  for (int pass = 0; pass < 2; ++pass) {
    startSynth({sinePatch()});
    sendMidi({0x90, 57, 120});
    std::vector<StereoFrame>& out = pass == 0 ? whole : pieces;
    if (pass == 0) {
      testsupport::engine().render(out.data(), 1000);
    } else {
      int done = 0;
      // The sizes add up to 1000 and fall on both sides of the 128-frame block: a single frame,
      // one short of a block, exactly one, one over, and several at once.
      for (int chunk : {1, 7, 127, 128, 129, 300, 308}) {
        testsupport::engine().render(out.data() + done, chunk);
        done += chunk;
      }
      ASSERT_EQ(done, 1000);
    }
  }
  // Equality is exact because both passes compute the same blocks; only the copying out is divided
  // differently.
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(whole[i].left, pieces[i].left) << i;
    EXPECT_EQ(whole[i].right, pieces[i].right) << i;
  }
  // Two silent renders would match as well, so the note has to be audible.
  EXPECT_FALSE(silent(whole.data(), 1000));
}

TEST(Synth, WithoutGlobalsTheMasterFilterPassesNothing) {
  // Without the globals the high cut coefficient stays 0. The filter's state then never leaves 0,
  // whatever the voice plays.
  startSynth({sinePatch()}, 44100, false);
  sendMidi({0x90, 69, 127});
  std::vector<StereoFrame> out(1024);
  testsupport::engine().render(out.data(), 1024);
  EXPECT_TRUE(silent(out.data(), 1024));
}

TEST(Synth, MasterCutCoefficients) {
  struct Case { uint8_t lowCut, highCut; float lowCoef, highCoef; };
  // The coefficient is ((value + 1) / 128) squared: 63 gives 0.5 * 0.5 = 0.25 and 126 gives 16129
  // / 16384. These values are exact in a float, so they can be compared for equality.
  const Case cases[] = {
      {0, 127, 1.0f / 16384.0f, 1.0f},
      {127, 126, 1.0f, 0.98443603515625f},
      {63, 0, 0.25f, 1.0f / 16384.0f},
  };
  for (const Case& c : cases) {
    startSynth({sinePatch()});
    std::vector<uint8_t> globals(22, 0);
    globals[11] = c.lowCut;
    globals[12] = c.highCut;
    testsupport::engine().applyGlobals(globals.data());
    EXPECT_EQ(testsupport::engine().masterCuts.lowCutCoef, c.lowCoef);
    EXPECT_EQ(testsupport::engine().masterCuts.highCutCoef, c.highCoef);
    EXPECT_EQ(testsupport::engine().globalParams[11], c.lowCut);
  }
}

// Runs the master filter over a test signal and compares with the one-pole recurrences in double.
void checkMasterFilter(uint8_t lowCut, uint8_t highCut) {
  startSynth({sinePatch()});
  std::vector<uint8_t> globals(22, 0);
  globals[11] = lowCut;
  globals[12] = highCut;
  testsupport::engine().applyGlobals(globals.data());
  const double lowCoef = std::pow((lowCut + 1) / 128.0, 2.0);
  const double highCoef = std::pow((highCut + 1) / 128.0, 2.0);
  double lowState[2] = {0, 0}, highState[2] = {0, 0};
  // Three blocks in a row show that the filter's state carries over from block to block; the sine
  // runs on across the borders too.
  for (int block = 0; block < 3; ++block) {
    float* mix = testsupport::engine().blocks.mix;
    std::vector<float> input(256);
    for (int i = 0; i < 256; ++i) {
      // Left gets an offset of -0.2 and right one of 0.3, so mixing up the two sides would show.
      input[i] = static_cast<float>(std::sin(0.05 * (block * 256 + i)) + (i % 2 ? 0.3 : -0.2));
      mix[i] = input[i];
    }
    testsupport::engine().masterFilter(128);
    for (int i = 0; i < 256; ++i) {
      const int side = i % 2;
      const double x = input[i];
      // The output is taken before the state moves. With a coefficient of 1 the state becomes the
      // input itself, and the next output is the difference from the sample before.
      const double h = x - lowState[side];
      lowState[side] += lowCoef * h;
      double expected = h;
      // At 127 the high cut leaves the low cut's output as it is.
      if (highCut != 127) {
        highState[side] += highCoef * (h - highState[side]);
        expected = highState[side];
      }
      // The reference runs in double and the engine in float, hence the tolerance.
      ASSERT_NEAR(mix[i], expected, 2e-6) << int(lowCut) << " " << int(highCut) << " " << i;
    }
  }
}

TEST(Synth, MasterFilterIsLowCutThenHighCut) {
  checkMasterFilter(0, 127);
  checkMasterFilter(127, 127);  // the difference of successive input samples
  checkMasterFilter(20, 126);
  checkMasterFilter(90, 40);
}

TEST(Synth, LowCutAtFullIsTheInputDifference) {
  startSynth({sinePatch()});
  std::vector<uint8_t> globals(22, 0);
  globals[11] = 127;
  globals[12] = 127;
  testsupport::engine().applyGlobals(globals.data());
  float* mix = testsupport::engine().blocks.mix;
  const float input[8] = {0.5f, 0.25f, -1.0f, 0.75f, 2.0f, 2.0f, 0.0f, -3.0f};
  for (int i = 0; i < 8; ++i) mix[i] = input[i];
  // The count is in frames, so 4 covers all 8 samples. Left is 0.5, -1, 2, 0 and gives 0.5, -1.5,
  // 3, -2, the first sample being measured against a state of 0.
  testsupport::engine().masterFilter(4);
  const float expected[8] = {0.5f, 0.25f, -1.5f, 0.5f, 3.0f, 1.25f, -2.0f, -5.0f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mix[i], expected[i]) << i;
}

TEST(Synth, FinishedVoiceLeavesAtTheNextBlockStart) {
  testsupport::TestPatch quick = sinePatch().set(testsupport::at("env1.release"), 0);  // release in one step
  startSynth({quick});
  sendMidi({0x90, 60, 100});
  StereoFrame out[128];
  testsupport::engine().render(out, 128);
  sendMidi({0x80, 60, 0});
  // The note-off by itself does not free the voice; that happens while the next block is rendered.
  EXPECT_EQ(testsupport::engine().voiceChannel[0], 0);
  testsupport::engine().render(out, 128);
  EXPECT_EQ(testsupport::engine().voiceChannel[0], -1);
}

TEST(Synth, SameSeedsGiveTheSameRender) {
  testsupport::TestPatch noisy = sinePatch().set(testsupport::osc2, 4).set(testsupport::at("osc2.level"), 100);
  noisy.set(testsupport::lfo1, 4).set(testsupport::at("lfo1.rate"), 100).set(testsupport::at("lfo1.amount"), 30);
  noisy.route(10, 127, testsupport::at("osc1.colour"));
  std::vector<StereoFrame> renders[2];
  for (auto& out : renders) {
    startSynth({noisy});
    // The pair 67, 100 is a second note by running status, so two voices draw on the seeded
    // sources.
    sendMidi({0x90, 60, 100, 67, 100});
    out.resize(2000);
    testsupport::engine().render(out.data(), 2000);
  }
  // The comparison is exact: a seed or state surviving the restart would make the second render
  // drift away from the first.
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(renders[0][i].left, renders[1][i].left) << i;
    ASSERT_EQ(renders[0][i].right, renders[1][i].right) << i;
  }
}

#if defined(__SSE__)
TEST(Synth, RunsWithItsOwnFloatSettingAndRestoresTheCaller) {
  // Velocity 11 routed to oscillator 1's mode with factor 1/4 gives 2.75: mode 3 when rounding to
  // nearest, 2 when truncating as the caller's setting would.
  // The update at a note-on still sees the voice's previous velocity, so the second note on the
  // one voice of polyphony 1 shows it.
  testsupport::TestPatch routed =
      sinePatch().set(testsupport::osc1, 0).set(testsupport::polyphony, 1).route(0, 80, testsupport::osc1);
  startSynth({routed});
  const unsigned callerSetting = (_mm_getcsr() & ~0x6000u) | 0x6000u | 0x8040u;  // toward zero, FTZ, DAZ
  const unsigned saved = _mm_getcsr();
  // Until the saved setting is back, results are only stored; the expectations come afterwards, so
  // that the test framework does not run with the altered rounding.
  _mm_setcsr(callerSetting);
  sendMidi({0x90, 60, 11});
  // The voice's earlier velocity is 0 here, so the route adds nothing and the mode is still 0.
  const int32_t modeAtFirstNote = testsupport::engine().voices[0].osc1.mode;
  sendMidi({0x90, 62, 11});
  const unsigned afterMidi = _mm_getcsr();
  const int32_t modeAtNoteOn = testsupport::engine().voices[0].osc1.mode;
  StereoFrame out[64];
  testsupport::engine().render(out, 64);
  const unsigned afterRender = _mm_getcsr();
  _mm_setcsr(saved);
  // The low six bits are sticky exception flags that ordinary arithmetic may set; the rest of the
  // register has to come back unchanged.
  EXPECT_EQ(afterMidi & ~0x3Fu, callerSetting & ~0x3Fu);  // the status flags may differ
  EXPECT_EQ(afterRender & ~0x3Fu, callerSetting & ~0x3Fu);
  EXPECT_EQ(modeAtFirstNote, 0);
  EXPECT_EQ(modeAtNoteOn, 3);
  EXPECT_EQ(testsupport::engine().voices[0].osc1.mode, 3);
}

TEST(Synth, StartRoundsToNearestWhateverTheCallerUses) {
  // 44100 Hz: 128.5 goes to the even 128 when rounding to nearest, to 129 when rounding up.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr((saved & ~0x6000u) | 0x4000u);  // round up
  startSynth({sinePatch()}, 44100);
  // Read before the restore below, to show that the start gave the caller's rounding back. The
  // mask 0x6000 keeps just the two rounding bits.
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(blockLength, 128);
  EXPECT_EQ(after & 0x6000u, 0x4000u);
}
#endif

}  // namespace

namespace {

TEST(Synth, ChannelWithoutVoicesStandsStill) {
  // A chorus and a compressor on the channel, reverb and delay sends: once the last voice has ended
  // the strip's state no longer moves and the sends stay empty, while the master chain goes on.
  testsupport::TestPatch p = sinePatch().set(testsupport::at("env1.release"), 0);  // release in one step
  p.set(testsupport::chorusAmount, 100).set(testsupport::at("chorus.left"), 40).set(testsupport::at("chorus.rate"), 60);
  p.set(testsupport::at("comp.mode"), 1).set(testsupport::at("comp.threshold"), 40).set(testsupport::at("comp.ratio"), 64).set(testsupport::at("comp.gain"), 64);  // peak
  p.set(60, 100).set(61, 100);                          // reverb and delay sends
  startSynth({p});
  std::vector<uint8_t> globals = testsupport::plainGlobals();
  globals[0] = 64;  // some reverb
  globals[3] = 64;
  testsupport::engine().applyGlobals(globals.data());
  sendMidi({0x90, 60, 127});
  StereoFrame out[128];
  // Eight blocks give the chorus, compressor and sends something to hold, so that standing still
  // later differs from never having run.
  for (int i = 0; i < 8; ++i) testsupport::engine().render(out, 128);
  ASSERT_NE(std::count(testsupport::engine().blocks.reverbSend, testsupport::engine().blocks.reverbSend + 128, 0.0f), 128) << "the sends carry the voice";
  sendMidi({0x80, 60, 0});
  testsupport::engine().render(out, 128);  // the release step ends the voice at the next block start
  testsupport::engine().render(out, 128);
  ASSERT_EQ(testsupport::engine().voiceChannel[0], -1);
  std::vector<uint8_t> before(sizeof(SynthChannel));
  // The copy takes in the channel's whole object, so a change to any of its members shows. Samples
  // reached through a pointer would not be part of it, so the chorus line is saved separately.
  std::memcpy(before.data(), &testsupport::engine().channels[0], sizeof(SynthChannel));
  std::vector<float> chorusBefore(testsupport::engine().channels[0].chorus.lineLeft, testsupport::engine().channels[0].chorus.lineLeft + 2048);
  for (int i = 0; i < 4; ++i) testsupport::engine().render(out, 128);
  EXPECT_EQ(std::memcmp(before.data(), &testsupport::engine().channels[0], sizeof(SynthChannel)), 0);
  EXPECT_TRUE(std::equal(chorusBefore.begin(), chorusBefore.end(), testsupport::engine().channels[0].chorus.lineLeft));
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(testsupport::engine().blocks.reverbSend[i], 0.0f) << i;
    EXPECT_EQ(testsupport::engine().blocks.delaySend[i], 0.0f) << i;
  }
}

// A NaN or an infinity in any shared effect's feedback, line or detector: the block that carries it
// out is followed by finite sound again, and the note still sounds.
TEST(Synth, SharedEffectsRecoverFromANonFiniteState) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* where;
    // The lambdas capture nothing, which lets them convert to a plain function pointer; the two
    // values therefore come in as arguments.
    void (*poison)(float nan, float inf);
  };
  const Case cases[] = {
      {"reverb comb", [](float nan, float) { testsupport::engine().reverb.combState[2] = nan; }},
      {"reverb line", [](float, float inf) { std::fill_n(testsupport::engine().reverb.lines, Reverb::totalLineSamples, inf); }},
      {"global delay line", [](float nan, float) { std::fill_n(testsupport::engine().globalDelay.lineRight, 32768, nan); }},
      {"master low cut", [](float, float inf) { testsupport::engine().masterCuts.lowCutStateLeft = inf; }},
      {"master high cut", [](float nan, float) { testsupport::engine().masterCuts.highCutStateRight = nan; }},
      {"master compressor", [](float nan, float) { testsupport::engine().masterCompressor.rmsSum.left = nan; }},
  };
  for (const Case& c : cases) {
    // A fresh start for each case keeps one case's bad values out of the next.
    startSynth({sinePatch().set(testsupport::chorusAmount, 64)});
    // These settings put the reverb, delay, high cut and compressor into the signal path, so that
    // a poisoned state can reach the output.
    std::vector<uint8_t> globals = testsupport::plainGlobals();
    globals[0] = 100;                  // reverb time
    globals[3] = 64;                   // reverb volume
    globals[4] = 100;                  // global delay wet
    globals[5] = 120;                  // and its feedback
    globals[6] = globals[7] = 20;      // delays
    globals[12] = 100;                 // a high cut in the path
    globals[13] = 2;                   // master compressor: RMS, linked
    globals[17] = 40;                  // threshold
    globals[18] = 64;                  // ratio
    globals[21] = 64;                  // output gain
    testsupport::engine().applyGlobals(globals.data());
    sendMidi({0x90, 69, 127});
    std::vector<StereoFrame> out(22050);
    testsupport::engine().render(out.data(), 22050);
    c.poison(nan, inf);
    // The next render writes from the start of the same buffer, so these frames are overwritten
    // and not counted below.
    testsupport::engine().render(out.data(), 2 * maxBlockFrames);  // the poisoned block or two go out as they are
    testsupport::engine().render(out.data(), 22050);
    int nonFinite = 0;
    float largest = 0.0f;
    for (const StereoFrame& f : out) {
      nonFinite += !std::isfinite(f.left) + !std::isfinite(f.right);
      // A NaN as the second argument leaves the maximum unchanged, so it cannot hide that the note
      // has stopped.
      largest = std::max(largest, std::fabs(f.left));
    }
    EXPECT_EQ(nonFinite, 0) << c.where;
    EXPECT_GT(largest, 0.01f) << c.where << ": the note goes on";
    // Arithmetic on a NaN yields a NaN again, so a finite sum here means that the bad value was
    // replaced, not merely faded out.
    EXPECT_TRUE(std::isfinite(testsupport::engine().masterCompressor.rmsSum.left)) << c.where << ": the compressor works again";
  }
}

}  // namespace
