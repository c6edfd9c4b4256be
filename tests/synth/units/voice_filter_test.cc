/*
 * Compares the voice filter with a model computed in double, with its settled values, and with its
 * own plain render. makeFilter prepares a unit, transfer predicts the gain at one frequency, and
 * measuredGain gets the same figure from rendered audio. The filter runs its low/band recurrence
 * twice per sample on the same input, and both states carry over between render calls. The last
 * tests require renderPair, renderSerial and renderParallel to equal separate render calls
 * exactly. Cutoff coefficients depend on the sample rate, so setupRateConstants has to run before
 * set.
 */
#include "synth/units/voice_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/numeric.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Builds a filter by init and then set. The sample rate constants must already be in place,
// because set derives cutoffCoef from them.
VoiceFilter makeFilter(float response, float cutoff, float resonance) {
  VoiceFilter f{};
  f.init();
  const float params[3] = {response, cutoff, resonance};
  f.set(params);
  return f;
}

// Steady-state response of the doubled recurrence at angular frequency w (radians per sample),
// derived by treating each pass as a linear map of the state (low, band) driven by x = X z^n.
std::complex<double> transfer(int response, double F, double Q, double w) {
  using C = std::complex<double>;
  const C z = std::polar(1.0, w);
  // One pass: low' = low + F band; high = x - Q band - low'; band' = band + F high.
  // As matrices: s' = A s + B x with s = (low, band).
  const double a00 = 1, a01 = F;
  // Putting low' and high into band' gives -F low + (1 - F Q - F^2) band + F x. The determinant of
  // A is then 1 - F Q: damping 0 makes it exactly 1, which is why full resonance neither grows nor
  // decays.
  const double a10 = -F, a11 = 1 - F * Q - F * F;
  const double b0 = 0, b1 = F;
  // Two passes: s'' = A^2 s + (A B + B) x.
  const double m00 = a00 * a00 + a01 * a10, m01 = a00 * a01 + a01 * a11;
  const double m10 = a10 * a00 + a11 * a10, m11 = a10 * a01 + a11 * a11;
  // N is A B + B because both passes get the same x: the first pass's share goes through A once
  // more, the second's is added directly.
  const double n0 = a00 * b0 + a01 * b1 + b0, n1 = a10 * b0 + a11 * b1 + b1;
  // Steady state after sample n, S z^n = M S z^(n-1) + N z^n: the state before the sample is
  // P = S / z = (zI - M)^-1 N, and S = z P.
  const C d00 = z - m00, d01 = -m01, d10 = -m10, d11 = z - m11;
  // Solves the 2 by 2 system (zI - M) P = N by Cramer's rule, for an input of amplitude 1.
  const C det = d00 * d11 - d01 * d10;
  const C low0 = (d11 * n0 - d01 * n1) / det;
  const C band0 = (-d10 * n0 + d00 * n1) / det;
  const C low2 = z * low0, band2 = z * band0;
  // The high output of the second pass is formed from the band value left by the first pass, so
  // that intermediate state has to be rebuilt from P.
  const C band1 = a10 * low0 + a11 * band0 + b1;
  // Uses band1 and not band2, since band is updated after high; low2 is already the second pass's
  // low.
  const C high2 = 1.0 - Q * band1 - low2;
  switch (response) {
    case 1: return low2;
    case 2: return band2;
    case 3: return high2;
    case 4: return high2 + low2;
    default: return high2 + band2 + low2;
  }
}

// Amplitude of the settled response to a unit sine, measured by correlation over whole cycles.
double measuredGain(VoiceFilter f, double w) {
  // The first 60000 samples let the start-up transient die away, so that it does not count towards
  // the gain. The filter comes in by value, so the caller's states stay as they were.
  const int settle = 60000, measure = 40000;
  std::vector<float> x(settle + measure), y(settle + measure);
  for (size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>(std::sin(w * n));
  f.render(x.data(), y.data(), static_cast<int>(x.size()));
  std::complex<double> acc = 0;
  for (int n = settle; n < settle + measure; ++n) acc += static_cast<double>(y[n]) * std::polar(1.0, -w * n);
  // A sine of amplitude A correlates with the rotating phasor to about A / 2 per sample, hence the
  // factor 2.
  return 2.0 * std::abs(acc) / measure;
}

// The rate constants are shared between tests. Setting them before each test keeps the 22050 used
// in one from leaking into the next.
class VoiceFilterTest : public ::testing::Test {
 protected:
  void SetUp() override { setupRateConstants(44100); }
};

TEST_F(VoiceFilterTest, ParametersMapToCoefficients) {
  struct Case { float cutoff, resonance, cutoffCoef, damping; };
  // At 44100 the coefficient is 2^(10 (cutoff / 128 - 1)), so 96 gives 2^-2.5 = 0.17677669.
  // Damping is 1 - resonance / 128, so 32 gives 0.75.
  const Case cases[] = {{0, 0, 1.0f / 1024, 1.0f}, {64, 64, 1.0f / 32, 0.5f}, {128, 128, 1.0f, 0.0f},
                        {96, 32, 0.17677669f, 0.75f}};
  for (const Case& c : cases) {
    const VoiceFilter f = makeFilter(1, c.cutoff, c.resonance);
    EXPECT_FLOAT_EQ(f.cutoffCoef, c.cutoffCoef) << c.cutoff;
    EXPECT_EQ(f.damping, c.damping) << c.resonance;
  }
  setupRateConstants(22050);  // the corner stays put: the coefficient doubles at half the rate
  EXPECT_EQ(makeFilter(1, 64, 0).cutoffCoef, 1.0f / 16);
}

TEST_F(VoiceFilterTest, ResponsesFollowTheDoubledRecurrence) {
  struct Case { int response; float cutoff, resonance; double hz; };
  // 438.7 Hz is the corner for cutoff 64: F = 1/32 applied twice turns about 0.0625 radians per
  // sample, and 0.0625 * 44100 / (2 pi) is 438.7.
  const Case cases[] = {
      {1, 64, 0, 100},    {1, 64, 0, 2000},  {1, 100, 90, 3000}, {2, 64, 96, 438.7}, {2, 64, 96, 5000},
      {3, 64, 0, 50},     {3, 80, 60, 8000}, {4, 64, 64, 438.7}, {4, 64, 64, 4000},  {5, 64, 0, 1000},
      {5, 64, 112, 438.7}, {5, 112, 100, 9000},
  };
  for (const Case& c : cases) {
    const VoiceFilter f = makeFilter(static_cast<float>(c.response), c.cutoff, c.resonance);
    const double w = 2 * kPi * c.hz / 44100;
    const double expected = std::abs(transfer(c.response, f.cutoffCoef, f.damping, w));
    // The absolute part matters where the gain is close to 0, as for response 4 at its corner,
    // where low and high nearly cancel and 1 % of the expected value would be tiny.
    EXPECT_NEAR(measuredGain(f, w), expected, 0.01 * expected + 1e-4)
        << "response " << c.response << " cutoff " << c.cutoff << " resonance " << c.resonance << " at " << c.hz;
  }
}

TEST_F(VoiceFilterTest, PeakAtFullResonanceRisesFarAboveTheInput) {
  // Resonance 0 keeps the peak response near the input; high resonance makes a bump at the corner.
  const double corner = 2 * kPi * 438.7 / 44100;
  EXPECT_NEAR(measuredGain(makeFilter(5, 64, 0), corner), 1.0, 0.05);
  // Resonance 120 leaves damping 1/16, and the band part at the corner grows to about 1 / damping,
  // so 8 leaves a wide margin.
  EXPECT_GT(measuredGain(makeFilter(5, 64, 120), corner), 8.0);
}

TEST_F(VoiceFilterTest, FullResonanceRingsWithoutDecay) {
  // Resonance 128 gives damping 0, so the single impulse below should ring on at constant
  // amplitude.
  VoiceFilter f = makeFilter(2, 64, 128);
  const int n = 441000;  // ten seconds
  std::vector<float> x(n, 0.0f), y(n);
  x[0] = 1.0f;
  // Rendering in blocks of 128 also proves that the states survive from call to call; the last
  // block holds the remaining 40 samples.
  for (int start = 0; start < n; start += 128) f.render(&x[start], &y[start], std::min(128, n - start));
  auto peakIn = [&](int from, int to) {
    float m = 0;
    for (int i = from; i < to; ++i) m = std::max(m, std::fabs(y[i]));
    return m;
  };
  // Each window is a tenth of a second, about 44 periods, enough for its largest sample to lie
  // close to the true amplitude.
  const float early = peakIn(0, 4410), late = peakIn(n - 4410, n);
  EXPECT_GT(early, 0.01f);
  EXPECT_NEAR(late / early, 1.0f, 0.02f);
  // It rings at the corner: the angle of the doubled pass is 2 acos(1 - F^2 / 2) per sample.
  int crossings = 0;
  for (int i = 1; i < n; ++i) crossings += (y[i - 1] < 0) != (y[i] < 0);
  const double perSample = 2 * std::acos(1 - 0.5 / (32.0 * 32.0));
  // The sign changes once per half turn, so the count is the total angle over pi: about 8774
  // crossings in ten seconds.
  EXPECT_NEAR(crossings, n * perSample / kPi, 4);
}

TEST_F(VoiceFilterTest, ConstantInputSettles) {
  struct Case { int response; float expected; };
  // With x constant at 1 the recurrence rests only where band = 0 and high = 0, which forces low =
  // 1. Responses 4 and 5 are sums that contain low, so they settle at 1 too.
  const Case cases[] = {{1, 1.0f}, {2, 0.0f}, {3, 0.0f}, {4, 1.0f}, {5, 1.0f}};
  for (const Case& c : cases) {
    VoiceFilter f = makeFilter(static_cast<float>(c.response), 64, 32);
    std::vector<float> buffer(20000, 1.0f);
    // Input and output are the same buffer, so this also covers rendering in place.
    f.render(buffer.data(), buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_NEAR(buffer.back(), c.expected, 1e-5) << "response " << c.response;
    if (c.response == 1) {
      EXPECT_NEAR(f.low, 1.0f, 1e-5);
    }
  }
}

TEST_F(VoiceFilterTest, BypassResponsesLeaveSignalAndStateAlone) {
  for (int response : {0, 6, 7, 8}) {  // 8 has low bits 0
    VoiceFilter f = makeFilter(static_cast<float>(response), 64, 64);
    f.low = 0.25f;
    f.band = -0.5f;
    const float in[4] = {0.1f, -0.2f, 0.3f, 0.4f};
    // The nines show that a bypass still copies the input to the output and does not merely
    // return.
    float out[4] = {9, 9, 9, 9};
    f.render(in, out, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]) << response;
    EXPECT_EQ(f.low, 0.25f);
    EXPECT_EQ(f.band, -0.5f);
  }
  VoiceFilter unset{};  // never set: response 0
  unset.init();
  float samples[3] = {0.5f, -1.0f, 2.0f};
  unset.render(samples, samples, 3);
  EXPECT_EQ(samples[1], -1.0f);
}

TEST_F(VoiceFilterTest, SettingsChangeKeepsTheStates) {
  VoiceFilter f = makeFilter(1, 64, 0);
  std::vector<float> ones(20000, 1.0f);
  f.render(ones.data(), ones.data(), 20000);
  const float low = f.low, band = f.band;
  const float params[3] = {3, 100, 50};
  f.set(params);
  EXPECT_EQ(f.low, low);
  EXPECT_EQ(f.band, band);
  // The high-pass on a settled constant: nothing new to pass, no click from a reset.
  float x[4] = {1, 1, 1, 1};
  f.render(x, x, 4);
  // The settled states are low near 1 and band near 0, so high stays near 0 under the new
  // coefficients. With cleared states the first sample would be about 0.82.
  for (float v : x) EXPECT_NEAR(v, 0.0f, 1e-4);
}

TEST_F(VoiceFilterTest, StrideTwoFiltersOneSideOnly) {
  const int frames = 300;
  std::vector<float> interleaved(2 * frames), rightOnly(frames);
  for (int i = 0; i < frames; ++i) {
    // The left side carries an unrelated ramp, so a render that touched or read the wrong side
    // would show up.
    interleaved[2 * i] = static_cast<float>(i % 7) - 3.0f;
    interleaved[2 * i + 1] = rightOnly[i] = static_cast<float>(std::sin(0.05 * i));
  }
  const std::vector<float> original = interleaved;
  VoiceFilter stereo = makeFilter(1, 80, 40), mono = makeFilter(1, 80, 40);
  stereo.stride = 2;
  // The pointer starts at the first right sample, and the length counts frames, not floats.
  stereo.render(interleaved.data() + 1, interleaved.data() + 1, frames);
  mono.render(rightOnly.data(), rightOnly.data(), frames);
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(interleaved[2 * i], original[2 * i]) << i;
    EXPECT_EQ(interleaved[2 * i + 1], rightOnly[i]) << i;
  }
  // Index 21 is the right sample of frame 10. It must differ from the input, or the equalities
  // above would also hold for a filter that did nothing.
  EXPECT_NE(interleaved[21], original[21]);
}

}  // namespace

namespace {

TEST(VoiceFilterPair, MatchesTwoStrideTwoRenders) {
  setupRateConstants(44100);
  for (int response = 1; response <= 5; ++response) {
    const int frames = 200;
    std::vector<float> pairBuffer(2 * frames), separate(2 * frames);
    for (int i = 0; i < 2 * frames; ++i)
      pairBuffer[i] = separate[i] = static_cast<float>(std::sin(0.07 * i * (i % 2 ? 1.3 : 1.0)));
    VoiceFilter left = makeFilter(static_cast<float>(response), 70, 100);
    // Cutoff and resonance differ from the left filter's, so swapped sides or shared coefficients
    // would break the match.
    VoiceFilter right = makeFilter(static_cast<float>(response), 90, 20);
    // The copies are taken before any rendering, so both ways start from the same states.
    VoiceFilter leftAlone = left, rightAlone = right;
    left.stride = right.stride = leftAlone.stride = rightAlone.stride = 2;
    VoiceFilter::renderPair(left, right, pairBuffer.data(), pairBuffer.data(), frames);
    leftAlone.render(separate.data(), separate.data(), frames);
    rightAlone.render(separate.data() + 1, separate.data() + 1, frames);
    // Compares whole float vectors for equality, with no tolerance: the paired path has to
    // reproduce the arithmetic of the separate one.
    EXPECT_EQ(pairBuffer, separate) << response;
    EXPECT_EQ(left.band, leftAlone.band);
    EXPECT_EQ(right.low, rightAlone.low);
  }
}

}  // namespace

namespace {

TEST(VoiceFilterTwo, SerialAndParallelMatchSeparateRenders) {
  setupRateConstants(44100);
  const int count = 150;
  std::vector<float> input(count);
  for (int i = 0; i < count; ++i) input[i] = static_cast<float>(std::sin(0.09 * i) + 0.3 * std::sin(1.7 * i));
  // The two loops cover all 64 pairings, including 0, 6 and 7, where one or both filters pass the
  // signal through.
  for (int firstMode = 0; firstMode <= 7; ++firstMode) {
    for (int secondMode = 0; secondMode <= 7; ++secondMode) {
      VoiceFilter first = makeFilter(static_cast<float>(firstMode), 75, 90);
      VoiceFilter second = makeFilter(static_cast<float>(secondMode), 40, 30);
      first.low = 0.125f;  // states carried over from an earlier block
      second.band = -0.25f;
      // Copied after the states are seeded, so a fused path that started from cleared states would
      // differ from the first samples on.
      VoiceFilter firstAlone = first, secondAlone = second;

      std::vector<float> fused = input, separate = input;
      VoiceFilter::renderSerial(first, second, fused.data(), count);
      firstAlone.render(separate.data(), separate.data(), count);
      secondAlone.render(separate.data(), separate.data(), count);
      ASSERT_EQ(fused, separate) << "serial " << firstMode << " " << secondMode;
      EXPECT_EQ(first.band, firstAlone.band);
      EXPECT_EQ(second.low, secondAlone.low);

      std::vector<float> fusedSecond(count), separateSecond(count);
      fused = separate = input;
      VoiceFilter::renderParallel(first, second, fused.data(), fusedSecond.data(), count);
      // The second filter goes first here because the first one then overwrites the shared input
      // in place; in the other order the second would be fed filtered sound, as in the serial
      // case.
      secondAlone.render(separate.data(), separateSecond.data(), count);
      firstAlone.render(separate.data(), separate.data(), count);
      ASSERT_EQ(fused, separate) << "parallel " << firstMode << " " << secondMode;
      ASSERT_EQ(fusedSecond, separateSecond) << "parallel " << firstMode << " " << secondMode;
    }
  }
}

}  // namespace
