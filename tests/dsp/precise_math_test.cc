#include <gtest/gtest.h>

#include <cmath>

#include "dsp/numeric.h"
#include "dsp/precise_math.h"

namespace {

// Against the C library's double functions: far closer than the floats the results feed.
TEST(PreciseMath, ExponentialOverTheWholeRange) {
  const double cases[] = {0.0, -1e-9, 1e-9, -0.0071237926, -0.28495, -0.5, 0.5, 1.0, -3.3, 10.0,
                          -87.3, 88.7, -700.0, 700.0, -745.0};
  for (double y : cases) {
    EXPECT_NEAR(precise::exp(y), std::exp(y), 4e-16 * std::exp(y) + 1e-320) << y;
  }
  EXPECT_EQ(precise::exp(800.0), INFINITY);
  EXPECT_EQ(precise::exp(-800.0), 0.0);
}

TEST(PreciseMath, CosineOfAnyAngle) {
  const double cases[] = {0.0, 1e-8, 0.0698, 1.5707963267948966, 1.70970, 3.1415926535897931, -3.0,
                          4.2, 6.2831853071795862, 7.0, -12.5, 100.0, 2.0e4};
  for (double x : cases) {
    EXPECT_NEAR(precise::cos(x), std::cos(x), 2e-15 * (1.0 + std::fabs(x) / 100.0)) << x;
  }
}

TEST(PreciseMath, SineAndArctangent) {
  const double angles[] = {0.0, -1e-8, 0.0213697, 0.5, 1.5707963267948966, 3.0, -4.2, 7.0, 100.0, -640.0};
  for (double x : angles) {
    EXPECT_NEAR(precise::sin(x), std::sin(x), 2e-15 * (1.0 + std::fabs(x) / 100.0)) << x;
  }
  const double slopes[] = {0.0, 1e-12, -0.0625, 0.19891, 0.4142, 0.5, 1.0, -1.0, 1.0000001, 2.5,
                           -16.0, 1e6, 1e300};
  for (double x : slopes) EXPECT_NEAR(precise::atan(x), std::atan(x), 4e-16) << x;
  EXPECT_EQ(precise::atan(INFINITY), 1.5707963267948966);
  EXPECT_TRUE(std::isnan(precise::atan(NAN)));
}

// The floats these feed must be the exact values rounded once, as any correct library would give
// them, so that no platform's last double bits can move a coefficient. Long double holds the
// reference; a value too near a float midpoint to tell would be reported rather than passed.
float roundedOnce(long double exact, double approximate) {
  const float rounded = static_cast<float>(exact);
  const long double step = std::nextafter(rounded, INFINITY) - rounded;
  const long double distanceToMidpoint = std::fabs(std::fabs(exact - rounded) - step / 2);
  EXPECT_GT(distanceToMidpoint, 1e-14L * std::fabs(exact)) << "too close to call: " << approximate;
  return rounded;
}

TEST(PreciseMath, CoefficientsAreTheExactValuesRoundedOnce) {
  // The overdrive's output scale divides by atan of its input gain, one of 128 bytes.
  for (int gainByte = 0; gainByte < 128; ++gainByte) {
    const double gain = dsp::exp2((static_cast<float>(gainByte) - 32.0f) * 0.0625f);
    EXPECT_EQ(static_cast<float>(precise::atan(gain)), roundedOnce(std::atan(static_cast<long double>(gain)), gain))
        << gainByte;
  }
  // The bass shelf's corner at 150 Hz, for the rates the engine and its tests run at.
  for (int rate : {22050, 44100, 48000, 88200, 96000}) {
    const double w = 2.0 * 3.14159265358979323846 * (1.0 / rate) * 150.0;
    EXPECT_EQ(static_cast<float>(precise::sin(w)), roundedOnce(std::sin(static_cast<long double>(w)), w)) << rate;
    EXPECT_EQ(static_cast<float>(precise::cos(w)), roundedOnce(std::cos(static_cast<long double>(w)), w)) << rate;
  }
}

TEST(PreciseMath, PowerForTheBlendCurves) {
  struct Case { double base, exponent; };
  const Case cases[] = {{44.0 / 45.0, 4.5}, {14.0 / 15.0, 2.0 / 9.0}, {0.5, 1.0}, {1.0 / 360.0, 15.5},
                        {1.0 - 1e-9, 2.0 / 31.0}, {1e-6, 0.0645}, {0.999, 1.0}};
  for (const Case& c : cases) {
    const double expected = std::pow(c.base, c.exponent);
    // As e^(exponent ln base), the rounding of the product carries over: a relative error of
    // about |exponent ln base| double steps.
    const double steps = 8.0 + std::fabs(c.exponent * std::log(c.base));
    EXPECT_NEAR(precise::pow(c.base, c.exponent), expected, steps * 2.3e-16 * expected)
        << c.base << " ^ " << c.exponent;
  }
}

}  // namespace
