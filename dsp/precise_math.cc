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
constexpr double halfPi = 1.5707963267948966;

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

namespace {

// x less the nearest whole number of turns, in [-pi, pi].
double reduceToHalfTurn(double x) {
  const double turns = std::nearbyint(x / twoPiHigh);
  return (x - turns * twoPiHigh) - turns * twoPiLow;
}

}  // namespace

double sin(double x) {
  if (!std::isfinite(x)) return NAN;
  const double r = reduceToHalfTurn(x);
  const double r2 = r * r;
  double term = r;
  double sum = r;
  for (int n = 1; n <= 24; ++n) {
    term = -term * r2 / ((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

double cos(double x) {
  if (!std::isfinite(x)) return NAN;
  const double r = reduceToHalfTurn(x);
  const double r2 = r * r;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 24; ++n) {
    term = -term * r2 / ((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}

double atan(double x) {
  if (std::isnan(x)) return x;
  // atan(x) = pi/2 - atan(1/x) folds |x| > 1 onto [0, 1]; two halvings of the angle,
  // atan(t) = 2 atan(t / (1 + sqrt(1 + t^2))), take it below tan(pi/16) < 0.2, where the series
  // x - x^3/3 + x^5/5 ... gains at least 3 bits a term.
  const double magnitude = std::fabs(x);
  const bool folded = magnitude > 1.0;
  double t = folded ? 1.0 / magnitude : magnitude;
  t = t / (1.0 + std::sqrt(1.0 + t * t));
  t = t / (1.0 + std::sqrt(1.0 + t * t));
  const double t2 = t * t;
  double power = t;
  double sum = 0.0;
  for (int n = 0; n < 24; ++n) {
    sum += (n % 2 == 0 ? power : -power) / (2 * n + 1);
    power *= t2;
  }
  const double angle = folded ? halfPi - 4.0 * sum : 4.0 * sum;
  return x < 0.0 ? -angle : angle;
}

double pow(double base, double exponent) { return exp(exponent * log(base)); }

}  // namespace precise
