#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define HARBOR_HAVE_SSE2 1
#endif

// Shared arithmetic of the synthesizer units: exponential maps, the fast sine and arctangent, the
// bit constructions that turn phases and random states into floats, the random step, and the
// constants that depend on the sample rate.
//
// Where a formula has double-precision coefficients, each operation is formed from the float operands
// and the double constant and then rounded to float, as a single-precision FPU would do it. All of
// this is plain IEEE arithmetic, so every build gives the same bits.

// Derived constants, written only by setupRateConstants at synth start.
extern float pitchIncrementBase;  // phase increment of pitch 60, one octave down (2^31 per cycle)
extern float rateRatio;           // 44100 / sampleRate
extern float shelfSin;            // sin(2 pi 150 Hz / sampleRate), bass boost shelf
extern float shelfCos;            // cos(2 pi 150 Hz / sampleRate)
extern int32_t blockLength;       // frames per control block, 128 at 44100 Hz

void setupRateConstants(int32_t sampleRate);

namespace dsp {

constexpr float twoPi = 6.2831854820251465f;      // 2 pi as a float
constexpr float halfPi = 1.5707963705062866f;     // pi / 2 as a float
constexpr float threeHalfPi = 4.71238899230957f;  // 3 pi / 2 as a float
constexpr float pi = 3.1415927410125732f;         // pi as a float

float exp2(float x);
float exp2Precise(float x);  // the same values by a slower series; exp2 falls back on it
inline float expScale10(float x) { return exp2((x - 1.0f) * 10.0f); }  // 2^-10 .. 1 for x in 0..1
inline float expScale11(float x) { return exp2((x - 1.0f) * 11.0f); }  // 2^-11 .. 1 for x in 0..1
float power(float base, float exponent);  // base^exponent, formed in double and rounded once
float fastSine(float x);
// x - k 2pi (2pi as the float twoPi) for k = x / twoPi rounded toward zero, exactly: the remainder of
// the truncating division, with the sign of x, in (-twoPi, twoPi).
float twoPiRemainder(float x);
float fastArctan(float y);

// The sine polynomial on [-pi/2, pi/2], shared by fastSine and the oscillator's sine mode:
// sin z ~ z * sinePolynomialFactor(z * z).
inline float sinePolynomialFactor(float z2) {
  float t = static_cast<float>(z2 * -0.00018542);
  t = static_cast<float>(0.0083143 + t);
  t = static_cast<float>(z2 * t);
  t = static_cast<float>(-0.16666 + t);
  t = z2 * t;
  return 1.0f + t;
}
inline float sinePolynomial(float z) { return z * sinePolynomialFactor(z * z); }
// fastSine after its division: the fold and polynomial over the remainder r, in (-twoPi, twoPi). An
// angle in [0, twoPi), such as a phase's, is its own remainder and needs no division.
inline float sineOfRemainder(float r) {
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

inline float bitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
inline uint32_t floatToBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// u / 2^32 with 23 significant bits: mantissa u >> 9 under exponent 127 gives [1, 2).
inline float phaseFraction(uint32_t u) { return bitsToFloat(0x3F800000u | (u >> 9)) - 1.0f; }
// White noise in [-1, 1): mantissa s >> 9 under exponent 128 gives [2, 4).
inline float noiseSample(uint32_t s) { return bitsToFloat(0x40000000u | (s >> 9)) - 3.0f; }
inline uint32_t lcgNext(uint32_t s) { return s * 196314165u + 907633515u; }

// Nearest integer, ties to even (the current rounding mode, which the engine keeps at nearest);
// NaN and values outside the signed 32-bit range give 0x80000000.
inline int32_t roundToInt(float x) {
#if defined(HARBOR_HAVE_SSE2)
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(__builtin_nearbyintf(x));
#endif
}

}  // namespace dsp
