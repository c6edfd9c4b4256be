#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "speech/speech_synth.h"
#include "dsp/numeric.h"
#include "tests/support/engine_setup.h"

namespace {

constexpr double pi = 3.14159265358979323846;

struct Coefs {
  double a0, a1, a2;
};

// The two-pole resonator with gain g at 0 Hz, straight from its pole radius and angle.
Coefs resonatorFormula(double frequency, double bandwidth, double gain, double rate) {
  const double radius = std::exp(-pi * bandwidth / rate);
  const double a2 = -radius * radius;
  const double a1 = 2.0 * radius * std::cos(2.0 * pi * frequency / rate);
  return {gain * (1.0 - a1 - a2), a1, a2};
}

double levelToAmp(double level) { return std::pow(2.0, (level - 70.0) / 6.0); }

// a1 and a2 are floats below 2 in magnitude: within a float step (2^-22) of the exact values. a0 is
// g (1 - a1 - a2), so it inherits those steps times g, plus the rounding of g itself.
void expectCoefs(const Resonator& actual, const Coefs& expected, double gain, const char* what) {
  EXPECT_NEAR(actual.a0, expected.a0, 6e-7 * gain + 1e-6 * std::fabs(expected.a0)) << what;
  EXPECT_NEAR(actual.a1, expected.a1, 3e-7) << what;
  EXPECT_NEAR(actual.a2, expected.a2, 3e-7) << what;
}

void startSpeech(uint32_t rate = 44100) {
  testsupport::speech().setSampleRate(rate);
  testsupport::speech().init();
}

TEST(SetResonator, GivesThePublishedCoefficientsAt44100Hz) {
  startSpeech();
  Resonator r;
  setResonator(r, 490.0f, 60.0f, 1.0f, testsupport::speech().settings.formant);
  // The published figures have seven decimals; the floats lie within one float step of them.
  EXPECT_NEAR(r.a0, 0.0048693, 3e-7);
  EXPECT_NEAR(r.a1, 1.9866186, 3e-7);
  EXPECT_NEAR(r.a2, -0.9914879, 2e-7);
  // The output lift set up by init: 12000 Hz, 4000 Hz wide, gain 2.
  EXPECT_NEAR(testsupport::speech().settings.formant.outputCoefs.a0, 3.5476987, 6e-7);
  EXPECT_NEAR(testsupport::speech().settings.formant.outputCoefs.a1, -0.2082693, 1e-7);
  EXPECT_NEAR(testsupport::speech().settings.formant.outputCoefs.a2, -0.5655801, 1e-7);
}

TEST(SetResonator, FollowsThePoleFormulaAtEveryRate) {
  struct Case { uint32_t rate; float frequency, bandwidth, gain; };
  const Case cases[] = {
      {44100, 190.0f, 60.0f, 0.5f},   {44100, 2500.0f, 150.0f, 2.0f}, {44100, 6000.0f, 800.0f, 1e-3f},
      {44100, 16880.0f, 4000.0f, 2.0f}, {48000, 490.0f, 60.0f, 1.0f}, {22050, 4000.0f, 500.0f, 0.25f},
      {44100, 0.0f, 100.0f, 1.0f},
  };
  for (const Case& c : cases) {
    testsupport::speech().setSampleRate(c.rate);
    Resonator r;
    setResonator(r, c.frequency, c.bandwidth, c.gain, testsupport::speech().settings.formant);
    expectCoefs(r, resonatorFormula(c.frequency, c.bandwidth, c.gain, c.rate), c.gain, "resonator");
    // Whatever the rounding of a1 and a2, the gain at 0 Hz is g.
    EXPECT_NEAR(r.a0 / (1.0 - r.a1 - r.a2), c.gain, 1e-6 * c.gain)
        << c.rate << " Hz, f " << c.frequency << " bw " << c.bandwidth;
  }
  testsupport::speech().setSampleRate(22050);
  EXPECT_FLOAT_EQ(testsupport::speech().settings.formant.twoPiOverRate, static_cast<float>(2.0 * pi / 22050.0));
  EXPECT_FLOAT_EQ(testsupport::speech().settings.formant.minusPiOverRate, static_cast<float>(-pi / 22050.0));
}

TEST(DbToAmp, TreatsSeventyAsUnityAndSixUnitsAsADoubling) {
  struct Case { float a, b, t; double expected; };
  const Case cases[] = {
      {70, 70, 0, 1.0},          {76, 0, 0, 2.0},           {64, 64, 0.7f, 0.5},
      {0, 0, 0, levelToAmp(0)},  {58, 82, 0.5f, 1.0},       {40, 100, 0.25f, std::pow(2.0, -2.5)},
      {-16, 64, 1, levelToAmp(64)}, {62, -19, 0.1f, levelToAmp(62 - 81 * 0.1)},
  };
  for (const Case& c : cases) {
    // The level times 1/6 is rounded to a float: 2^x then carries a relative error of up to 5e-7.
    EXPECT_NEAR(dbToAmp(c.a, c.b, c.t), c.expected, 6e-7 * c.expected) << c.a << " " << c.b << " " << c.t;
  }
}

struct Source {
  double frequency, bandwidth, level;
};

// Resonators in bank order from an element: nasal, three formants, three fixed upper formants.
std::vector<Source> sourcesOf(const SpeechElement& e) {
  return {{e.fNasal, 100, e.nasalDb}, {e.f1, e.bw1, e.a1Db},   {e.f2, e.bw2, e.a2Db},  {e.f3, e.bw3, e.a3Db},
          {3200, 200, e.a4Db},        {4000, 500, e.a56Db},    {6000, 800, e.a56Db}};
}

TEST(SetTarget, BlendsFrequenciesAndBandwidthsInHzAndGainsInLevels) {
  startSpeech();
  struct Case { int a, b; float t; float scale; };
  const Case cases[] = {{4, 4, 0.0f, 1.0f}, {4, 1, 0.5f, 1.0f}, {36, 9, 0.25f, 1.0f},
                        {52, 38, 1.0f, 1.0f}, {4, 1, 0.5f, 0.70710677f}, {4, 1, 0.5f, 0.70710677f},
                        {17, 57, 0.8f, 1.4065760f}, {4, 4, 0.0f, 1.0f}};
  // One set of kept poles across the cases, as the reader keeps it from block to block: poles kept
  // from a case before must never stand in for ones a later case changes (element, blend or scale).
  ResonatorPoles poles[formantResonatorCount] = {};
  for (const Case& c : cases) {
    testsupport::speech().settings.formant.scale = c.scale;
    FormantFrame frame;
    setTarget(frame, poles, elementTable[c.a], elementTable[c.b], c.t, testsupport::speech().settings.formant);
    const std::vector<Source> from = sourcesOf(elementTable[c.a]);
    const std::vector<Source> to = sourcesOf(elementTable[c.b]);
    for (int k = 0; k < 7; ++k) {
      const double f = from[k].frequency + (to[k].frequency - from[k].frequency) * c.t;
      const double bw = from[k].bandwidth + (to[k].bandwidth - from[k].bandwidth) * c.t;
      const double g = levelToAmp(from[k].level + (to[k].level - from[k].level) * c.t);
      SCOPED_TRACE(testing::Message() << "elements " << c.a << " to " << c.b << " t " << c.t << " scale "
                                      << c.scale << " resonator " << k);
      expectCoefs(frame.coefs[k], resonatorFormula(f * c.scale, bw, g, 44100), g, "coefficients");
    }
    const SpeechElement& a = elementTable[c.a];
    const SpeechElement& b = elementTable[c.b];
    const auto blend = [&](double x, double y) { return levelToAmp(x + (y - x) * c.t); };
    EXPECT_NEAR(frame.voicing, blend(a.voicingDb, b.voicingDb), 1e-6);
    EXPECT_NEAR(frame.aspiration, blend(a.aspirationDb, b.aspirationDb), 1e-6);
    EXPECT_NEAR(frame.frication, blend(a.fricationDb, b.fricationDb), 1e-6);
    EXPECT_NEAR(frame.bypass, blend(a.bypassDb, b.bypassDb), 1e-6);
  }
  testsupport::speech().settings.formant.scale = 1.0f;
}

// The formant network in double precision, with the same noise sequence: the reference for render.
struct ReferenceVoice {
  double settings[25];
  double y1[8] = {}, y2[8] = {};
  double noise = 0, previous = 0, low1 = 0, low2 = 0;
  uint32_t seed = 0;

  explicit ReferenceVoice(const FormantFrame& start) {
    float raw[25];
    std::memcpy(raw, &start, sizeof raw);
    for (int j = 0; j < 25; ++j) settings[j] = raw[j];
  }
  double nextNoise() {
    seed = seed * 196314165u + 907633515u;
    noise = ((seed >> 9) / 4194304.0 - 1.0) + 0.75 * noise;
    return 0.25 * noise;
  }
  double resonate(int k, const double* c, double x) {
    const double y = c[0] * x + c[1] * y1[k] + c[2] * y2[k];
    y2[k] = y1[k];
    y1[k] = y;
    return y;
  }
  void render(const FormantFrame& goal, float* buffer, int frames) {
    float raw[25];
    std::memcpy(raw, &goal, sizeof raw);
    double step[25];
    for (int j = 0; j < 25; ++j) step[j] = (raw[j] - settings[j]) / frames;
    const double out[3] = {testsupport::speech().settings.formant.outputCoefs.a0, testsupport::speech().settings.formant.outputCoefs.a1, testsupport::speech().settings.formant.outputCoefs.a2};
    for (int i = 0; i < frames; ++i) {
      for (int j = 0; j < 25; ++j) settings[j] += step[j];
      const double* s = settings;
      const double e = buffer[2 * i] * s[21] + nextNoise() * s[22];
      const double lower = resonate(0, s + 0, e) + resonate(1, s + 3, e);
      const double u = nextNoise() * s[23] + e - previous;
      previous = e;
      const double upper =
          resonate(2, s + 6, u) - resonate(3, s + 9, u) + resonate(4, s + 12, u) - resonate(5, s + 15, u) +
          resonate(6, s + 18, u);
      const double w1 = u * s[24] - (upper - lower) - low1;
      low1 += 0.012 * w1;
      const double w2 = w1 - low2;
      low2 += 0.012 * w2;
      buffer[2 * i] = static_cast<float>(resonate(7, out, w2) - w2);
      buffer[2 * i + 1] = buffer[2 * i];
    }
  }
};

// A bright voice: a naive saw at 220 Hz, then a block of right-side garbage the bank must ignore.
std::vector<float> sawBlock(int frames, int offset) {
  std::vector<float> buffer(2 * frames);
  for (int i = 0; i < frames; ++i) {
    const double phase = std::fmod((offset + i) * 220.0 / 44100.0, 1.0);
    buffer[2 * i] = static_cast<float>(0.5 * (2.0 * phase - 1.0));
    buffer[2 * i + 1] = static_cast<float>(((i * 7919) % 101) / 50.0 - 1.0);
  }
  return buffer;
}

FormantFrame frameOf(int a, int b, float t) {
  FormantFrame frame;
  ResonatorPoles poles[formantResonatorCount] = {};
  setTarget(frame, poles, elementTable[a], elementTable[b], t, testsupport::speech().settings.formant);
  return frame;
}

TEST(FormantRender, MatchesTheNetworkComputedInDoublePrecision) {
  struct Case { const char* what; int startA, startB, goalA, goalB; bool silent; int blockFrames; };
  const Case cases[] = {
      {"vowel held", 4, 4, 4, 4, false, 128},
      {"pause gliding into a vowel", 18, 18, 4, 4, false, 128},
      {"fricative noise on silence", 54, 54, 55, 55, true, 128},
      {"aspiration gliding to a nasal", 24, 24, 36, 24, false, 140},
      {"voiced fricative, short blocks", 66, 62, 68, 51, false, 7},
  };
  startSpeech();
  for (const Case& c : cases) {
    testsupport::speech().reset();
    testsupport::speech().current = frameOf(c.startA, c.startB, 0.5f);
    ReferenceVoice reference(testsupport::speech().current);
    double peak = 0;
    double worst = 0;
    for (int block = 0; block < 12; ++block) {
      // Alternate between the goal and the start so that every block ramps.
      testsupport::speech().target = block % 2 == 0 ? frameOf(c.goalA, c.goalB, 0.3f) : frameOf(c.startA, c.startB, 0.9f);
      std::vector<float> input = sawBlock(c.blockFrames, block * c.blockFrames);
      if (c.silent) {
        for (int i = 0; i < c.blockFrames; ++i) input[2 * i] = 0.0f;
      }
      std::vector<float> actual = input;
      std::vector<float> expected = input;
      testsupport::speech().render(actual.data(), c.blockFrames);
      reference.render(testsupport::speech().target, expected.data(), c.blockFrames);
      for (int i = 0; i < 2 * c.blockFrames; ++i) {
        peak = std::max(peak, std::fabs(static_cast<double>(expected[i])));
        worst = std::max(worst, std::fabs(static_cast<double>(actual[i]) - expected[i]));
      }
    }
    EXPECT_GT(peak, 1e-4) << c.what;
    // The float ramp drifts from the exact one by a few float steps, which the sharpest resonances
    // magnify to a few parts in 10^4; a wrong sign or order in the network shows at the size of the signal.
    EXPECT_LT(worst, 2e-3 * peak) << c.what;
  }
}

TEST(FormantRender, WritesBothSidesFromTheLeftInputOnly) {
  startSpeech();
  const FormantFrame vowel = frameOf(4, 4, 0.0f);
  std::vector<float> first = sawBlock(128, 0);
  std::vector<float> second = first;
  for (int i = 0; i < 128; ++i) second[2 * i + 1] = 0.0f;  // the same voice panned fully left

  testsupport::speech().reset();
  testsupport::speech().current = testsupport::speech().target = vowel;
  testsupport::speech().render(first.data(), 128);
  testsupport::speech().reset();
  testsupport::speech().current = testsupport::speech().target = vowel;
  testsupport::speech().render(second.data(), 128);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(first[2 * i], first[2 * i + 1]) << "frame " << i;
    EXPECT_EQ(first[2 * i], second[2 * i]) << "frame " << i;
  }
}

TEST(FormantRender, SpeaksNoiseThroughTheBankWhenTheVoicesAreSilent) {
  startSpeech();
  struct Case { const char* what; float aspiration, frication, bypass; };
  const Case cases[] = {{"aspiration", 1, 0, 0}, {"frication", 0, 1, 0}, {"bypass of frication", 0, 0, 1}};
  for (const Case& c : cases) {
    testsupport::speech().reset();
    FormantFrame frame = frameOf(4, 4, 0.0f);
    frame.voicing = 1.0f;
    frame.aspiration = c.aspiration;
    frame.frication = c.frication;
    frame.bypass = c.bypass;
    if (c.bypass != 0) {
      frame.frication = 1.0f;
      for (Resonator& r : frame.coefs) r = {0, 0, 0};
    }
    testsupport::speech().current = testsupport::speech().target = frame;
    std::vector<float> buffer(256, 0.0f);
    testsupport::speech().render(buffer.data(), 128);
    double energy = 0;
    for (float v : buffer) energy += static_cast<double>(v) * v;
    EXPECT_GT(energy, 1e-6) << c.what;
  }
}

TEST(FormantRender, HoldsTheSettingsWhenTheTargetIsReached) {
  startSpeech();
  testsupport::speech().reset();
  const FormantFrame vowel = frameOf(17, 17, 0.0f);
  testsupport::speech().current = testsupport::speech().target = vowel;
  std::vector<float> buffer = sawBlock(128, 0);
  testsupport::speech().render(buffer.data(), 128);
  EXPECT_EQ(std::memcmp(&testsupport::speech().current, &vowel, sizeof vowel), 0);
}

TEST(FormantRender, AppliesTheWholeRampInABlockOfOneFrame) {
  startSpeech();
  testsupport::speech().reset();
  testsupport::speech().current = frameOf(18, 18, 0.0f);
  testsupport::speech().target = frameOf(4, 4, 0.0f);
  float frame[2] = {0.25f, 0.0f};
  testsupport::speech().render(frame, 1);
  float reached[25];
  float goal[25];
  std::memcpy(reached, &testsupport::speech().current, sizeof reached);
  std::memcpy(goal, &testsupport::speech().target, sizeof goal);
  for (int j = 0; j < 25; ++j) EXPECT_NEAR(reached[j], goal[j], 4e-7 * std::fabs(goal[j]) + 1e-12) << j;
}

TEST(SpeechNoise, RestartsFromSeedZeroAfterReset) {
  startSpeech();
  // The first value: the random step from 0 gives 907633515, whose upper 23 bits make the white value.
  const double firstWhite = (907633515u >> 9) / 4194304.0 - 1.0;
  for (int round = 0; round < 2; ++round) {
    std::vector<float> buffer = sawBlock(64, 0);
    testsupport::speech().render(buffer.data(), 64);
    testsupport::speech().reset();
    EXPECT_EQ(testsupport::speech().speechNoise(), static_cast<float>(0.25 * firstWhite)) << "round " << round;
  }
  // Two draws per frame: after a reset and one rendered frame the generator has stepped twice.
  testsupport::speech().reset();
  float frame[2] = {0.0f, 0.0f};
  testsupport::speech().render(frame, 1);
  EXPECT_EQ(testsupport::speech().noiseSeed, 907633515u * 196314165u + 907633515u);
}

}  // namespace
