#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "speech/phoneme_tables.h"
#include "speech/speech_synth.h"
#include "tests/speech/speech_timeline.h"
#include "tests/support/engine_setup.h"

namespace {

using speech_timeline::Recorder;
using speech_timeline::startWithTexts;
using speech_timeline::Stretch;
using speech_timeline::waitForNote;

constexpr double pi = 3.14159265358979323846;

std::vector<Stretch> speak(const char* text, int steps) {
  startWithTexts({text});
  Recorder recorder;
  recorder.run(steps);
  return recorder.stretches;
}

// Element lengths at the default speed of 3 steps per unit: an element of d units with duration
// number n lasts 3 n d steps; after the restart of a text the first unit lasts one step, 2 fewer.
TEST(TextReader, SpeaksEachTextWithItsElementTimings) {
  struct Case { const char* text; int steps; std::vector<Stretch> expected; };
  const Case cases[] = {
      {"aa", 45 + 43 + 43, {{4, 45}, {4, 43}, {4, 43}}},
      {"3AA", 135 + 133, {{4, 135}, {4, 133}}},
      {"th", 45 + 43, {{57, 45}, {57, 43}}},
      {"p", 24 + 3 + 6 + 22 + 3 + 6, {{47, 24}, {48, 3}, {49, 6}, {47, 22}, {48, 3}, {49, 6}}},
      {"x", 15 + 13 + 13, {{18, 15}, {18, 13}, {18, 13}}},
      {"2!", 30 + 28 + 28, {{18, 30}, {18, 28}, {18, 28}}},
      {"", 13 * 3, {{18, 13}, {18, 13}, {18, 13}}},
      {"aa m", 45 + 15 + 24 + 43, {{4, 45}, {18, 15}, {36, 24}, {4, 43}}},
      {"0aa", 45 + 43, {{4, 45}, {4, 43}}},
      {"12aa", 540 + 538, {{4, 540}, {4, 538}}},
      {"ThSiL", 45 + 18, {{57, 45}, {50, 18}}},
      {"ch", 12 + 24, {{9, 12}, {10, 24}}},
      // Element 51 has no length of its own: it lasts one unit.
      {"j", 12 + 9 + 3 + 9, {{29, 12}, {30, 9}, {51, 3}, {30, 9}}},
      {"b", 36 + 3 + 3, {{6, 36}, {7, 3}, {8, 3}}},
      {"tsh", 18 + 3 + 6 + 36, {{56, 18}, {58, 3}, {59, 6}, {55, 36}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speak(c.text, c.steps), c.expected) << "text \"" << c.text << "\"";
  }
}

TEST(TextReader, NeverReadsPastTheEndOfAText) {
  // The bytes after the terminating NUL spell a phoneme that must never be heard.
  struct Case { const char* text; int steps; std::vector<Stretch> expected; };
  static const char endsInDigits[] = "aa2\0m";
  static const char onlyDigits[] = "7\0m";
  static const char endsInName[] = "aa\0m";
  const Case cases[] = {
      {endsInDigits, 45 + 30 + 43 + 30, {{4, 45}, {18, 30}, {4, 43}, {18, 30}}},
      {onlyDigits, 105 + 103 + 103, {{18, 105}, {18, 103}, {18, 103}}},
      {endsInName, 45 + 43, {{4, 45}, {4, 43}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(speak(c.text, c.steps), c.expected) << "text \"" << c.text << "\"";
    EXPECT_GE(testsupport::speech().textCursor, testsupport::speech().textStart);
    EXPECT_LE(testsupport::speech().textCursor, testsupport::speech().textStart + std::char_traits<char>::length(c.text));
  }
}

TEST(TextReader, ReadsNamesFirstMatchInTableOrderWithoutCase) {
  struct Case { const char* text; int phoneme; int length; };
  const Case cases[] = {
      {"th", 2, 2}, {"TH", 2, 2}, {"tH", 2, 2}, {"t", 34, 1},  {"ta", 34, 1}, {"sil", 0, 3},
      {"SIx", 42, 1}, {"ngx", 1, 2}, {"q", 48, 1}, {"x", pausePhoneme, 0}, {" ", pausePhoneme, 0},
      {"", pausePhoneme, 0}, {"@", pausePhoneme, 0}, {"[", pausePhoneme, 0}, {"!", pausePhoneme, 0},
  };
  for (const Case& c : cases) {
    const PhonemeMatch match = matchPhoneme(c.text);
    EXPECT_EQ(match.phoneme, c.phoneme) << "\"" << c.text << "\"";
    EXPECT_EQ(match.length, c.length) << "\"" << c.text << "\"";
  }
}

TEST(TextReader, WaitsAtTheMarksUntilTheMatchingNoteEvent) {
  struct Case { const char* text; bool waitsForNoteOn; };
  const Case cases[] = {{"aa!m", true}, {"aa_m", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    startWithTexts({c.text});
    Recorder recorder;
    recorder.run(45 + 100);
    // The wrong kind of note event does not end the wait.
    if (c.waitsForNoteOn) {
      testsupport::speech().noteOff();
    } else {
      testsupport::speech().noteOn();
    }
    recorder.run(50);
    EXPECT_EQ(recorder.stretches, (std::vector<Stretch>{{4, 45}, {waitForNote, 150}}));
    if (c.waitsForNoteOn) {
      testsupport::speech().noteOn();
    } else {
      testsupport::speech().noteOff();
    }
    recorder.run(24 + 43 + 5);
    EXPECT_EQ(recorder.stretches,
              (std::vector<Stretch>{{4, 45}, {waitForNote, 150}, {36, 24}, {4, 43}, {waitForNote, 5}}));
  }
}

struct Coefs {
  double a0, a1, a2;
};

Coefs resonatorFormula(double frequency, double bandwidth, double level) {
  const double radius = std::exp(-pi * bandwidth / 44100.0);
  const double a1 = 2.0 * radius * std::cos(2.0 * pi * frequency / 44100.0);
  const double a2 = -radius * radius;
  return {std::pow(2.0, (level - 70.0) / 6.0) * (1.0 - a1 - a2), a1, a2};
}

void expectResonator(const Resonator& r, double frequency, double bandwidth, double level) {
  const Coefs expected = resonatorFormula(frequency, bandwidth, level);
  EXPECT_NEAR(r.a1, expected.a1, 3e-7) << "f " << frequency;
  EXPECT_NEAR(r.a2, expected.a2, 3e-7) << "bw " << bandwidth;
  EXPECT_NEAR(r.a0, expected.a0, 1e-6 * std::fabs(expected.a0) + 1e-6) << "level " << level;
}

TEST(TextReader, HoldsTheLastElementWhileWaiting) {
  startWithTexts({"aa!m"});
  for (int i = 0; i < 45 + 20; ++i) testsupport::speech().tick();
  ASSERT_NE(testsupport::speech().waitNoteOn, 0);
  // The vowel "aa": second formant 880 Hz, 90 Hz wide, level 63; voicing level 62.
  expectResonator(testsupport::speech().target.coefs[2], 880, 90, 63);
  EXPECT_NEAR(testsupport::speech().target.voicing, std::pow(2.0, -8.0 / 6.0), 1e-6);
}

TEST(TextReader, AnElementHeldUnblendedFollowsTheFormantController) {
  // "aa" follows the pause (dominances 31 and 2): it holds unblended from its first step on, and a
  // formant controller change in the middle moves it at the next step, 880 Hz to 880 2^(63/128).
  startWithTexts({"aa"});
  for (int i = 0; i < 10; ++i) testsupport::speech().tick();
  expectResonator(testsupport::speech().target.coefs[2], 880, 90, 63);
  testsupport::speech().controller(speech_controls::formantController, 127);
  testsupport::speech().tick();
  expectResonator(testsupport::speech().target.coefs[2], 880 * std::pow(2.0, 63.0 / 128.0), 90, 63);
  testsupport::speech().controller(speech_controls::formantController, 64);
  testsupport::speech().tick();
  expectResonator(testsupport::speech().target.coefs[2], 880, 90, 63);
}

TEST(TextReader, StartsFromThePauseAfterReset) {
  startWithTexts({"aa"});
  for (int i = 0; i < 30; ++i) testsupport::speech().tick();
  testsupport::speech().controller(4, 0);  // reset, then text 0 again
  // Before the first step the bank is set to the pause: every resonator at its lowest level.
  expectResonator(testsupport::speech().target.coefs[1], 490, 60, -16);
  expectResonator(testsupport::speech().target.coefs[5], 4000, 500, -1);
  EXPECT_NEAR(testsupport::speech().target.voicing, std::pow(2.0, -70.0 / 6.0), 1e-9);
  EXPECT_NEAR(testsupport::speech().target.bypass, std::pow(2.0, -89.0 / 6.0), 1e-9);
  EXPECT_EQ(std::memcmp(&testsupport::speech().current, &testsupport::speech().target, sizeof testsupport::speech().target), 0);
  testsupport::speech().tick();
  EXPECT_EQ(testsupport::speech().curElement, 4);
  EXPECT_EQ(testsupport::speech().prevElement, 18);
}

// The blend at step k of an element of n steps: x = (n - 1 - k) / n of the way back to the previous
// element, bent by the ratio of the dominances: t = x^(previous / current).
double blendAt(int k, int n, double previousDominance, double currentDominance) {
  return std::pow(static_cast<double>(n - 1 - k) / n, previousDominance / currentDominance);
}

TEST(TextReader, GlidesFromThePreviousElementAlongTheDominanceCurve) {
  struct Case { const char* text; int before; int n; double f2From, f2To, levelFrom, levelTo, domFrom, domTo; };
  const Case cases[] = {
      // "h" (dominance 9) into "aa" (dominance 2): leaves "h" quickly.
      {"haa", 15, 45, 1480, 880, 50, 63, 9, 2},
      // "aa" into "h": lingers on "aa".
      {"aah", 45, 15, 880, 1480, 63, 50, 2, 9},
      // "aa" into "ae", both dominance 2: a straight line.
      {"aaae", 45, 15, 880, 1780, 63, 61, 2, 2},
  };
  for (const Case& c : cases) {
    startWithTexts({c.text});
    for (int i = 0; i < c.before; ++i) testsupport::speech().tick();
    for (int k = 0; k < c.n; ++k) {
      testsupport::speech().tick();
      const double t = blendAt(k, c.n, c.domFrom, c.domTo);
      SCOPED_TRACE(testing::Message() << c.text << " step " << k << " t " << t);
      expectResonator(testsupport::speech().target.coefs[2], c.f2To + (c.f2From - c.f2To) * t, 90,
                      c.levelTo + (c.levelFrom - c.levelTo) * t);
    }
  }
}

TEST(TextReader, JumpsWhenDominancesDifferByMoreThanEight) {
  struct Case { const char* text; int before; double f1, bw1, a1Level, a2Level, voicingLevel; };
  const Case cases[] = {
      // "aa" (dominance 2) into the stop element 6 of "b" (dominance 26).
      {"aab", 45, 190, 60, 38, -16, 62},
      // The pause (31) into "aa" (2) at the first step of a text.
      {"aa", 0, 790, 60, 64, 63, 62},
      // "l" (11) into "aa" (2): a gap of 9.
      {"laa", 24, 790, 60, 64, 63, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    startWithTexts({c.text});
    for (int i = 0; i <= c.before; ++i) testsupport::speech().tick();
    expectResonator(testsupport::speech().target.coefs[1], c.f1, c.bw1, c.a1Level);
    EXPECT_NEAR(testsupport::speech().target.coefs[2].a0 / (1.0 - testsupport::speech().target.coefs[2].a1 - testsupport::speech().target.coefs[2].a2),
                std::pow(2.0, (c.a2Level - 70.0) / 6.0), 1e-6);
    EXPECT_NEAR(testsupport::speech().target.voicing, std::pow(2.0, (c.voicingLevel - 70.0) / 6.0), 1e-6);
  }
}

}  // namespace
