/*
 * Checks how the speech synthesizer reacts to calls made straight to it, with no engine or MIDI
 * parsing between: controller 4 for text and speed, controller 5 for the formant shift, new text
 * tables, a second init, and note events. A test loads its texts, makes a call, advances the
 * synthesizer one control step per tick, and compares the recorded stretches or the coefficients.
 * All tests share one synthesizer whose state outlives them, so each begins with startWithTexts,
 * which runs init before handing over the texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speech/speech_synth.h"
#include "tests/speech/speech_timeline.h"
#include "tests/support/engine_setup.h"

namespace {

using speech_timeline::Recorder;
using speech_timeline::startWithTexts;
using speech_timeline::Stretch;
using speech_timeline::waitForNote;

constexpr double pi = 3.14159265358979323846;

TEST(SpeechController, SelectsAndRestartsTextsBelow63) {
  startWithTexts({"aa m", "p", nullptr});
  Recorder recorder;
  // A whole "aa" takes 45 steps here. The restart makes the steps left jump back up instead of
  // falling by one, so the recorder opens a second stretch of element 4: 30 steps cut short, then
  // 45.
  recorder.run(30);  // in the middle of "aa"
  testsupport::speech().controller(4, 0);
  recorder.run(45 + 15);
  testsupport::speech().controller(4, 1);
  recorder.run(24 + 3);
  testsupport::speech().controller(4, 2);  // an empty entry speaks the pause
  recorder.run(13 + 13);
  // A restart by the controller is a fresh start: the first unit is a whole one.
  EXPECT_EQ(recorder.stretches, (std::vector<Stretch>{{4, 30}, {4, 45}, {18, 15}, {47, 24}, {48, 3},
                                                      {18, 13}, {18, 13}}));
}

TEST(SpeechController, RestartClearsWaitsAndNoiseButKeepsSpeedAndFormants) {
  startWithTexts({"aa!m"});
  testsupport::speech().controller(4, 64);
  testsupport::speech().controller(5, 0);
  Recorder recorder;
  recorder.run(15 + 10);
  ASSERT_NE(testsupport::speech().waitNoteOn, 0);
  // Rendering sets the noise seed and the filter memory going; without it the zero checks after
  // the restart would prove nothing. The buffer holds 64 stereo frames.
  std::vector<float> buffer(2 * 64, 0.1f);
  testsupport::speech().render(buffer.data(), 64);
  testsupport::speech().controller(4, 0);
  EXPECT_EQ(testsupport::speech().waitNoteOn, 0);
  EXPECT_EQ(testsupport::speech().noiseSeed, 0u);
  EXPECT_EQ(testsupport::speech().resonators[1].y1, 0.0f);
  EXPECT_EQ(testsupport::speech().settings.speed, 1);
  EXPECT_FLOAT_EQ(testsupport::speech().settings.formant.scale, 0.70710678f);
  recorder.run(15);
  EXPECT_EQ(recorder.stretches, (std::vector<Stretch>{{4, 15}, {waitForNote, 10}, {4, 15}}));
}

// The speed is the value less 63, and a unit of "aa" lasts 15 times the speed. The repeat of the
// text comes out speed - 1 steps shorter: at speed 3 that is 45 then 43, at speed 64 it is 960
// then 897.
TEST(SpeechController, SetsTheSpeedFrom63Up) {
  struct Case { uint32_t value; int32_t speed; int stepsPerUnit; };
  // At 63 the speed would be 0, which would make elements zero steps long: it runs as 1.
  const Case cases[] = {{66, 3, 3}, {64, 1, 1}, {127, 64, 64}, {100, 37, 37}, {63, 0, 1}};
  for (const Case& c : cases) {
    startWithTexts({"aa"});
    testsupport::speech().controller(4, c.value);
    EXPECT_EQ(testsupport::speech().settings.speed, c.speed) << c.value;
    Recorder recorder;
    const int first = 15 * c.stepsPerUnit;
    const int second = 15 * c.stepsPerUnit - (c.stepsPerUnit - 1);
    recorder.run(first + second);
    EXPECT_EQ(recorder.stretches, (std::vector<Stretch>{{4, first}, {4, second}})) << c.value;
    EXPECT_TRUE(std::isfinite(testsupport::speech().target.coefs[1].a0)) << c.value;
  }
}

TEST(SpeechController, ChangesTheSpeedWhenTheNextElementStarts) {
  struct Case { uint32_t value; int aeSteps; };
  const Case cases[] = {{64, 5}, {127, 5 * 64}, {63, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // "h" (dominance 9) glides into "aa" (dominance 2); "ae" follows in a straight line.
    startWithTexts({"haaae"});
    Recorder recorder;
    recorder.run(15 + 10);
    testsupport::speech().controller(4, c.value);
    // The rest of "aa" keeps its speed of 3, and its glide stays between "h" and "aa".
    for (int step = 10; step < 45; ++step) {
      recorder.run(1);
      const float a1 = testsupport::speech().target.coefs[2].a1;
      // The cosine falls as frequency rises, so 880 Hz gives the upper bound (about 1.972) and
      // 1480 Hz the lower (about 1.943). A glide recomputed with the new speed could leave this
      // band.
      EXPECT_LE(a1, 2.0 * std::exp(-pi * 90 / 44100) * std::cos(2 * pi * 880 / 44100) + 1e-6) << step;
      EXPECT_GE(a1, 2.0 * std::exp(-pi * 90 / 44100) * std::cos(2 * pi * 1480 / 44100) - 1e-6) << step;
    }
    recorder.run(c.aeSteps);
    EXPECT_EQ(recorder.stretches, (std::vector<Stretch>{{24, 15}, {4, 45}, {1, c.aeSteps}}));
  }
}

TEST(SpeechController, MovesEveryFormantFrequencyWith5) {
  struct Case { uint32_t value; double scale; };
  // The scale is 2^((value - 64) / 128): 64 leaves the voice as it is, 0 gives 2^-0.5, and 127
  // gives 2^(63/128), just short of half an octave up.
  const Case cases[] = {{0, 0.7071068}, {64, 1.0}, {127, 1.4065760}, {32, std::pow(2.0, -0.25)}};
  for (const Case& c : cases) {
    startWithTexts({"aa"});
    testsupport::speech().controller(5, c.value);
    EXPECT_NEAR(testsupport::speech().settings.formant.scale, c.scale, 1e-7) << c.value;
    testsupport::speech().tick();
    // The first formant of "aa" (790 Hz, 60 Hz wide) and the fixed fourth one (3200 Hz, 200 Hz wide):
    // the frequencies move, the bandwidths stay.
    struct Formant { int k; double frequency, bandwidth; };
    // Resonator 0 is the nasal one. a1 depends on frequency and bandwidth, a2 on bandwidth alone,
    // so an unchanged a2 shows that the width stayed. At value 0 the 790 Hz formant moves to about
    // 559 Hz.
    for (const Formant& f : {Formant{1, 790, 60}, Formant{4, 3200, 200}, Formant{0, 270, 100}}) {
      const double radius = std::exp(-pi * f.bandwidth / 44100);
      EXPECT_NEAR(testsupport::speech().target.coefs[f.k].a1, 2 * radius * std::cos(2 * pi * f.frequency * c.scale / 44100),
                  3e-7)
          << "value " << c.value << " resonator " << f.k;
      EXPECT_NEAR(testsupport::speech().target.coefs[f.k].a2, -radius * radius, 3e-7) << "resonator " << f.k;
    }
  }
}

TEST(SpeechController, IgnoresTheOtherControllers) {
  startWithTexts({"aa"});
  Recorder recorder;
  recorder.run(10);
  for (uint32_t number : {0u, 1u, 2u, 3u, 6u, 7u, 8u, 123u}) {
    // For controller 4 these values would restart the text, set speed 0 and set speed 64, so a
    // number wrongly taken for it would show in the speed or break the 45-step stretch.
    for (uint32_t value : {0u, 63u, 127u}) testsupport::speech().controller(number, value);
  }
  EXPECT_EQ(testsupport::speech().settings.speed, 3);
  EXPECT_EQ(testsupport::speech().settings.formant.scale, 1.0f);
  recorder.run(35 + 43);
  EXPECT_EQ(recorder.stretches, (std::vector<Stretch>{{4, 45}, {4, 43}}));
}

// Unlike a text chosen by controller 4, a new table does not cut the current element: "aa"
// completes its 45 steps, 10 before the change and 35 after, and only then does "m" begin.
TEST(SpeechTexts, NewTextsFollowTheElementInProgress) {
  startWithTexts({"aa"});
  Recorder recorder;
  recorder.run(10);
  static const char* table[256] = {"m"};
  testsupport::speech().setTexts(table);
  recorder.run(35 + 24 + 22);
  EXPECT_EQ(recorder.stretches, (std::vector<Stretch>{{4, 45}, {36, 24}, {36, 22}}));
}

TEST(SpeechTexts, SurviveALaterInitWhichRestartsTextZero) {
  startWithTexts({"th", "aa"});
  testsupport::speech().controller(4, 1);
  // 70 sets speed 7 without leaving text 1, so init has a text, a speed and a scale to put back.
  // Element 57 for 45 steps afterwards shows text 0 at the default speed of 3.
  testsupport::speech().controller(4, 70);
  testsupport::speech().controller(5, 0);
  Recorder before;
  before.run(20);
  testsupport::speech().init();  // as a reset message restarts the synthesizer
  EXPECT_EQ(testsupport::speech().settings.speed, 3);
  EXPECT_EQ(testsupport::speech().settings.formant.scale, 1.0f);
  Recorder after;
  after.run(45);
  EXPECT_EQ(after.stretches, (std::vector<Stretch>{{57, 45}}));
}

// An empty entry repeats its pause and does not move on to text 1. The 26 steps end exactly on a
// pause boundary, so the last 13 belong wholly to the null table, which is spoken as a pause too.
TEST(SpeechTexts, AnEmptyFirstEntrySpeaksThePause) {
  startWithTexts({nullptr, "aa"});
  Recorder recorder;
  recorder.run(26);
  EXPECT_EQ(recorder.stretches, (std::vector<Stretch>{{18, 13}, {18, 13}}));
  testsupport::speech().setTexts(nullptr);
  recorder.run(13);
  EXPECT_EQ(recorder.stretches.back(), (Stretch{18, 13}));
}

TEST(SpeechNotes, ClearOnlyTheirOwnWait) {
  struct Case { const char* text; bool noteOnClears, noteOffClears; };
  const Case cases[] = {{"aa!m", true, false}, {"aa_m", false, true}};
  for (const Case& c : cases) {
    startWithTexts({c.text});
    // "aa" fills 45 of the 50 ticks, leaving the reader 5 steps into its wait. The text is started
    // afresh before noteOn because noteOff may already have ended that wait.
    for (int i = 0; i < 50; ++i) testsupport::speech().tick();
    testsupport::speech().noteOff();
    EXPECT_EQ(testsupport::speech().waitNoteOn != 0 || testsupport::speech().waitNoteOff != 0, !c.noteOffClears) << c.text;
    startWithTexts({c.text});
    for (int i = 0; i < 50; ++i) testsupport::speech().tick();
    testsupport::speech().noteOn();
    EXPECT_EQ(testsupport::speech().waitNoteOn != 0 || testsupport::speech().waitNoteOff != 0, !c.noteOnClears) << c.text;
  }
}

}  // namespace
