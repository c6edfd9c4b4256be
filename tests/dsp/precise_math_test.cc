#include <gtest/gtest.h>

#include <cmath>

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
