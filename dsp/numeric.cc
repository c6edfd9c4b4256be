#include "dsp/numeric.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "dsp/double_double.h"
#include "dsp/precise_math.h"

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
  shelfSin = static_cast<float>(precise::sin(w));
  shelfCos = static_cast<float>(precise::cos(w));
  // 128.5 at 44100 Hz rounds to the even 128: the block is 128 frames.
  blockLength = static_cast<int32_t>(std::nearbyint(sampleRate * 128.0 / 44100.0 + 0.5));
}

namespace dsp {
namespace {

// 2^f for |f| < 1 in double precision: e^(f ln 2) by its Taylor series, accurate far beyond float.
// Written out instead of calling the C library so that every platform gets the same bits.
constexpr double exp2Fraction(double f) {
  const double y = f * 0.69314718055994530942;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 20; ++n) {
    term = term * y / n;
    sum += term;
  }
  return sum;
}

// The same series in double-double precision, good to about 100 bits.
DoubleDouble exp2FractionWide(double f) {
  const DoubleDouble ln2 = {6.93147180559945286227e-01, 2.31904681384629955842e-17};
  const DoubleDouble y = multiply({f, 0.0}, ln2);
  DoubleDouble term = {1.0, 0.0};
  DoubleDouble sum = {1.0, 0.0};
  for (int n = 1; n <= 30; ++n) {
    term = divide(multiply(term, y), n);
    sum = add(sum, term);
  }
  return sum;
}

}  // namespace

float exp2Precise(float x) {
  if (std::isnan(x)) return x;
  if (x >= 128.0f) return INFINITY;
  if (x < -160.0f) return 0.0f;
  const float whole = std::trunc(x);
  const float fraction = x - whole;  // exact for floats
  const int scale = static_cast<int>(whole);
  const double wide = std::ldexp(exp2Fraction(fraction), scale);
  const float rounded = static_cast<float>(wide);
  if (wide == rounded || !std::isfinite(rounded)) return rounded;
  // The double series is good to a few units of the last double place, which does not settle the
  // rounding when the value lies within 2^-40 of a float rounding midpoint (2 inputs of all 2^32 lie
  // nearer than 2^-60): the series in double-double precision tells the side there.
  const float other = std::nextafter(rounded, wide < rounded ? -INFINITY : INFINITY);
  const double midpoint = 0.5 * (static_cast<double>(rounded) + static_cast<double>(other));
  if (!(std::fabs(wide - midpoint) < std::fabs(midpoint) * 0x1p-40)) return rounded;
  const DoubleDouble precise = exp2FractionWide(fraction);
  const double above = (std::ldexp(precise.high, scale) - midpoint) + std::ldexp(precise.low, scale);
  if (above > 0.0) return std::fmax(rounded, other);
  if (above < 0.0) return std::fmin(rounded, other);
  return rounded;
}

namespace {

// 2^(k/32) for k = 0..31, from the series above, worked out by the compiler in the same IEEE double
// arithmetic: a constant table needs no guarded first-use set-up.
struct ExpTable {
  double values[32];
  constexpr ExpTable() : values() {
    for (int k = 0; k < 32; ++k) values[k] = exp2Fraction(k / 32.0);
  }
};

}  // namespace

namespace {

// The last results by input bits: the units' parameter mappings ask for the same few hundred values
// at every block. Engines on several threads share the memory, so each slot is one 64-bit word, the
// result's bits above the input's, read and written whole: a thread finds either a complete entry
// or another input's (a miss), never half of each. Every thread stores the same result for the same
// input, so whoever wins a slot leaves it right. The memory lives in zero-filled storage: the input's
// bits are kept inverted, so an empty slot stands for the NaN pattern 0xFFFFFFFF, never remembered.
constexpr int memoSize = 2048;
std::atomic<uint64_t> exp2Memo[memoSize];

float exp2Computed(float x);

}  // namespace

float exp2(float x) {
  const uint32_t bits = floatToBits(x);
  const uint32_t slot = (bits * 0x9E3779B1u) >> 21;  // 11 bits
  const uint64_t entry = exp2Memo[slot].load(std::memory_order_relaxed);
  if (static_cast<uint32_t>(entry) == ~bits && bits != 0xFFFFFFFFu) {
    return bitsToFloat(static_cast<uint32_t>(entry >> 32));
  }
  const float value = exp2Computed(x);
  exp2Memo[slot].store(static_cast<uint64_t>(floatToBits(value)) << 32 | ~bits, std::memory_order_relaxed);
  return value;
}

namespace {

float exp2Computed(float x) {
  // Fast path: 2^x = 2^e * 2^(k/32) * e^(r ln 2) with r in [0, 1/32), in double precision, good to a
  // few units of the last double place. Its float rounding is the same as that of the series unless
  // the double value lies within 2^-40 of a float rounding midpoint, where the series decides; results
  // below the normal float range also take the series.
  static constexpr ExpTable table;
  if (!(x > -125.0f && x < 127.0f)) return exp2Precise(x);
  // Below 2^-26 in magnitude 2^x lies within 2^-26 of 1, nearer to it than to either float neighbour
  // (1 - 2^-24 and 1 + 2^-23). Such inputs are also where fraction + 1 below can round up to 1
  // (from 2^-54 down) and the index would run off the end of the table.
  if (std::fabs(x) < 0x1p-26f) return 1.0f;
  const float wholePart = std::trunc(x);
  const double fraction = static_cast<double>(x - wholePart);  // exact, in (-1, 1)
  int exponent = static_cast<int>(wholePart);
  double t = fraction;
  if (t < 0.0) {
    t += 1.0;  // exact: fraction has 24 significant bits, the lowest of them at 2^-49 or above
    exponent -= 1;
  }
  const int k = static_cast<int>(t * 32.0);
  const double y = (t - k * 0.03125) * 0.69314718055994530942;
  // e^y to the y^7 term, in pairs of terms so that the pairs are formed side by side.
  const double y2 = y * y;
  const double y4 = y2 * y2;
  const double low = (1.0 + y) + y2 * (0.5 + y * (1.0 / 6.0));
  const double high = (1.0 / 24.0 + y * (1.0 / 120.0)) + y2 * (1.0 / 720.0 + y * (1.0 / 5040.0));
  const double series = low + y4 * high;
  const double mantissa = table.values[k] * series;  // in [1, 2) up to rounding
  uint64_t bits;
  std::memcpy(&bits, &mantissa, sizeof bits);
  // The 29 bits below the float's last place: 2^28 is exactly half a float unit.
  const int64_t belowFloat = static_cast<int64_t>(bits & 0x1FFFFFFFu);
  const int64_t fromMidpoint = belowFloat - 0x10000000;
  if (fromMidpoint > -8192 && fromMidpoint < 8192) return exp2Precise(x);
  const uint64_t scaleBits = static_cast<uint64_t>(1023 + exponent) << 52;
  double scale;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  return static_cast<float>(mantissa * scale);
}

}  // namespace

namespace {

// base^exponent exactly, when it is a binary fraction of at most 53 significant bits: then base is a
// power of two, or its odd part is a perfect power that the exponent's denominator (a power of two)
// takes the root of. These are the only values of base^exponent that can lie exactly on a float
// rounding midpoint, where the double formula's last bits, not the even rule, would decide.
bool exactPower(float base, float exponent, double& value) {
  if (!(base > 0.0f) || base == INFINITY || !std::isfinite(exponent)) return false;
  int scale = 0;
  uint64_t odd = static_cast<uint64_t>(std::ldexp(std::frexp(base, &scale), 24));  // base = odd 2^scale
  scale -= 24;
  while ((odd & 1) == 0) {
    odd >>= 1;
    ++scale;
  }
  const double shift = scale * static_cast<double>(exponent);  // exact: at most 32 significant bits
  if (shift != std::trunc(shift)) return false;  // an odd root of 2
  uint64_t root = odd;
  double whole = exponent;
  for (int halvings = 0; root != 1 && whole != std::trunc(whole); ++halvings) {
    if (halvings == 4) return false;  // odd < 2^24 is no 16th power beyond 1
    const uint64_t r = static_cast<uint64_t>(std::nearbyint(std::sqrt(static_cast<double>(root))));
    if (r * r != root) return false;
    root = r;
    whole *= 2.0;
  }
  // base^exponent = root^whole 2^shift.
  uint64_t digits = 1;
  if (root != 1 && whole != 0.0) {
    if (!(whole > 0.0 && whole <= 64.0)) return false;  // not a binary fraction, or beyond 53 bits
    for (int n = 0; n < static_cast<int>(whole); ++n) {
      if (digits > (uint64_t{1} << 53) / root) return false;
      digits *= root;
    }
  }
  const double clampedShift = std::fmax(-2000.0, std::fmin(2000.0, shift));  // beyond: 0 or infinity
  value = std::ldexp(static_cast<double>(digits), static_cast<int>(clampedShift));
  return true;
}

}  // namespace

float power(float base, float exponent) {
  double exact;
  if (exactPower(base, exponent, exact)) return static_cast<float>(exact);
  // Otherwise formed whole in double and rounded once: a float product exponent * log2(base) would
  // already be off by up to half a float unit of itself, which the exponential magnifies into several
  // units of the result (up to 23 for the reverb's gains at its shortest times).
  return static_cast<float>(precise::pow(base, exponent));
}

float twoPiRemainder(float x) {
  // Below 2^24 in magnitude every step in double is exact: x / twoPi is under 2^22 and lies at least
  // 2^-24 from any whole number it does not equal (from |x| >= twoPi on, x - n twoPi is a multiple of
  // twoPi's last place 2^-21), so the quotient's rounding cannot move its whole part; k twoPi has at
  // most 46 significant bits, and the difference is such a multiple below 8, which also fits a float.
  // In float, k twoPi would round for k = 3, 5, 6, 7, ...
  if (!(std::fabs(x) < 16777216.0f)) return std::fmod(x, twoPi);  // fmod is exact; NaN for NaN, inf
  const double wide = x;
  const double k = std::trunc(wide / twoPi);
  return static_cast<float>(wide - k * twoPi);
}

float fastSine(float x) {
  // Remainder of a truncating division: r keeps the sign of x and is not moved into [0, 2 pi).
  return sineOfRemainder(twoPiRemainder(x));
}

float fastArctan(float y) {
  const bool negative = (floatToBits(y) & 0x80000000u) != 0;
  const float a = std::fabs(y);
  // From 2^32 on a^4 overflows: the direct form (below 2e-9 there) comes out as 0, and from 9.2e12
  // on, where the numerator overflows as well, as inf / inf. All of these are the fold-back's 0.
  if (a >= 4294967296.0f) return negative ? -0.0f : 0.0f;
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
