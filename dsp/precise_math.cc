#include "dsp/precise_math.h"

#include <cmath>

namespace precise {
namespace {

// ln 2 split into a leading part with trailing zero bits, so that k ln2High is exact for any binary
// exponent k, and the rest.
constexpr double ln2High = 6.93147180369123816490e-01;
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double log2e = 1.44269504088896340736;
// 2 pi split into a leading double and the rest, so that the reduction of large angles stays exact.
constexpr double twoPiHigh = 6.283185307179586;
constexpr double twoPiLow = 2.4492935982947064e-16;

// Natural logarithm: split off the binary exponent, then the atanh series of the mantissa.
double log(double x) {
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // x = m 2^exponent, m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    exponent -= 1;
  }
  const double s = (m - 1.0) / (m + 1.0);  // |s| < 0.172
  const double s2 = s * s;
  double term = s;
  double sum = 0.0;
  for (int n = 0; n < 16; ++n) {
    sum += term / (2 * n + 1);
    term *= s2;
  }
  return exponent * ln2High + (exponent * ln2Low + 2.0 * sum);
}

}  // namespace

double exp(double y) {
  if (std::isnan(y)) return y;
  if (y > 710.0) return INFINITY;
  if (y < -746.0) return 0.0;
  // e^y = 2^k e^r with |r| <= ln2 / 2.
  const double k = std::nearbyint(y * log2e);
  const double r = (y - k * ln2High) - k * ln2Low;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 22; ++n) {
    term = term * r / n;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

double cos(double x) {
  if (!std::isfinite(x)) return NAN;
  const double turns = std::nearbyint(x / twoPiHigh);
  const double r = (x - turns * twoPiHigh) - turns * twoPiLow;  // in [-pi, pi]
  const double r2 = r * r;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 24; ++n) {
    term = -term * r2 / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}

double pow(double base, double exponent) { return exp(exponent * log(base)); }

}  // namespace precise
