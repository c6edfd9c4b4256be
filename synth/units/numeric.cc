#include "synth/units/numeric.h"

#include <cmath>

float pitchIncrementBase;
float rateRatio;
float shelfSin;
float shelfCos;
int32_t blockLength;

void setupRateConstants(int32_t sampleRate) {
  const double r = 1.0 / sampleRate;
  pitchIncrementBase = static_cast<float>(261.6255798339844 * 2147483648.0 * r);
  rateRatio = static_cast<float>(44100.0 * r);
  const double w = 2.0 * 3.14159265358979323846 * r * 150.0;
  shelfSin = static_cast<float>(std::sin(w));
  shelfCos = static_cast<float>(std::cos(w));
  // 128.5 at 44100 Hz rounds to the even 128: the block is 128 frames.
  blockLength = static_cast<int32_t>(std::nearbyint(sampleRate * 128.0 / 44100.0 + 0.5));
}

namespace dsp {
namespace {

// 2^f for |f| < 1 in double precision: e^(f ln 2) by its Taylor series, accurate far beyond float.
// Written out instead of calling the C library so that every platform gets the same bits.
double exp2Fraction(double f) {
  const double y = f * 0.69314718055994530942;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 20; ++n) {
    term = term * y / n;
    sum += term;
  }
  return sum;
}

// log2 in double precision: split off the exponent, then the atanh series of the mantissa.
double log2Double(double x) {
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // x = m 2^exponent, m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    exponent -= 1;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double s2 = s * s;
  double term = s;
  double sum = 0.0;
  for (int n = 0; n < 14; ++n) {
    sum += term / (2 * n + 1);
    term *= s2;
  }
  return exponent + 2.0 * sum * 1.44269504088896340736;
}

}  // namespace

float exp2(float x) {
  if (std::isnan(x)) return x;
  if (x >= 128.0f) return INFINITY;
  if (x < -160.0f) return 0.0f;
  const float whole = std::trunc(x);
  const float fraction = x - whole;  // exact for floats
  return static_cast<float>(std::ldexp(exp2Fraction(fraction), static_cast<int>(whole)));
}

float power(float base, float exponent) {
  return exp2(exponent * static_cast<float>(log2Double(base)));
}

float fastSine(float x) {
  // Remainder of a truncating division: r keeps the sign of x and is not moved into [0, 2 pi).
  const float k = std::trunc(x / twoPi);
  const float r = x - k * twoPi;
  float z;
  if (r <= halfPi) {
    z = r;
  } else if (r <= threeHalfPi) {
    z = static_cast<float>(3.14159265358979323846 - r);
  } else {
    z = r - twoPi;
  }
  return sinePolynomial(z);
}

float fastArctan(float y) {
  const bool negative = (floatToBits(y) & 0x80000000u) != 0;
  const float a = std::fabs(y);
  const float a2 = a * a;
  const float a4 = a2 * a2;
  const uint32_t exponentField = (floatToBits(a) >> 23) & 0xFFu;
  float v;
  if (exponentField == 127) {
    // 1 <= a < 2: the direct form of 1/a subtracted from pi/2 (its coefficient differs slightly).
    const float numerator = a * static_cast<float>(a2 + 0.431597974);
    const float denominator =
        static_cast<float>((a4 + static_cast<float>(0.76443945 * a2)) + 0.05831938);
    v = static_cast<float>(1.5707963267948966 - numerator / denominator);
  } else {
    // Below 1 and also from 2 on, where it folds back towards 0 instead of saturating.
    const float numerator = a * static_cast<float>(1.0 + static_cast<float>(0.43157974 * a2));
    const float denominator = static_cast<float>(1.0 + static_cast<float>(0.76443945 * a2)) +
                              static_cast<float>(0.05831938 * a4);
    v = numerator / denominator;
  }
  return negative ? -v : v;
}

}  // namespace dsp
