#pragma once
// Eight-lane AVX2 forms of the numeric helpers, as lanes4.h has them in four SSE2 lanes: every lane
// performs exactly the IEEE operations of the scalar helper in numeric.h, in the same order. Only
// files compiled for AVX2 (without FMA) include this, and they call none of numeric.h's inline
// helpers, so that no AVX2 form of a shared inline function can reach a processor without AVX2.
#if defined(__AVX2__)
#include <immintrin.h>

#include "dsp/numeric.h"

namespace lanes8 {

inline __m256i unsignedLess(__m256i a, __m256i b) {  // all ones where a < b as unsigned
  const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  return _mm256_cmpgt_epi32(_mm256_xor_si256(b, bias), _mm256_xor_si256(a, bias));
}

// mask is all ones or all zeros per lane, as comparisons leave it.
inline __m256 select(__m256 mask, __m256 ifSet, __m256 ifClear) { return _mm256_blendv_ps(ifClear, ifSet, mask); }

// dsp::phaseFraction per lane.
inline __m256 phaseFraction(__m256i u) {
  const __m256i bits = _mm256_or_si256(_mm256_set1_epi32(0x3F800000), _mm256_srli_epi32(u, 9));
  return _mm256_sub_ps(_mm256_castsi256_ps(bits), _mm256_set1_ps(1.0f));
}

// A per-lane double-precision step on both halves, each lane rounded back to float.
template <typename Step>
inline __m256 inDouble(__m256 a, Step step) {
  const __m128 low = _mm256_cvtpd_ps(step(_mm256_cvtps_pd(_mm256_castps256_ps128(a))));
  const __m128 high = _mm256_cvtpd_ps(step(_mm256_cvtps_pd(_mm256_extractf128_ps(a, 1))));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}
inline __m256 mulDouble(__m256 a, double c) {
  const __m256d cd = _mm256_set1_pd(c);
  return inDouble(a, [&](__m256d x) { return _mm256_mul_pd(x, cd); });
}
inline __m256 addDouble(double c, __m256 a) {
  const __m256d cd = _mm256_set1_pd(c);
  return inDouble(a, [&](__m256d x) { return _mm256_add_pd(cd, x); });
}
inline __m256 subFromDouble(double c, __m256 a) {
  const __m256d cd = _mm256_set1_pd(c);
  return inDouble(a, [&](__m256d x) { return _mm256_sub_pd(cd, x); });
}

// dsp::sinePolynomialFactor per lane.
inline __m256 sinePolynomialFactor(__m256 z2) {
  __m256 t = mulDouble(z2, -0.00018542);
  t = addDouble(0.0083143, t);
  t = _mm256_mul_ps(z2, t);
  t = addDouble(-0.16666, t);
  t = _mm256_mul_ps(z2, t);
  return _mm256_add_ps(_mm256_set1_ps(1.0f), t);
}

// dsp::twoPiRemainder per lane: the same exact double steps. When a lane is 2^24 or more in
// magnitude (or NaN) all eight take the scalar helper.
inline __m256 twoPiRemainder(__m256 x) {
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  if (_mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(16777216.0f), _CMP_NLT_UQ)) != 0) {
    alignas(32) float v[8];
    _mm256_store_ps(v, x);
    for (float& f : v) f = dsp::twoPiRemainder(f);
    return _mm256_load_ps(v);
  }
  const __m256d twoPi = _mm256_set1_pd(dsp::twoPi);
  const __m256d signBit = _mm256_set1_pd(-0.0);
  // The quotients are below 2^22, so the truncating conversion to int32 is their whole part; the
  // quotient's sign goes back on, as std::trunc keeps it.
  return inDouble(x, [&](__m256d wide) {
    const __m256d q = _mm256_div_pd(wide, twoPi);
    const __m256d k = _mm256_or_pd(_mm256_cvtepi32_pd(_mm256_cvttpd_epi32(q)), _mm256_and_pd(signBit, q));
    return _mm256_sub_pd(wide, _mm256_mul_pd(k, twoPi));
  });
}

// dsp::fastSine per lane, with the same reduction and fold.
inline __m256 fastSine(__m256 x) {
  const __m256 twoPi = _mm256_set1_ps(dsp::twoPi);
  const __m256 r = twoPiRemainder(x);
  const __m256 belowHalfPi = _mm256_cmp_ps(r, _mm256_set1_ps(dsp::halfPi), _CMP_LE_OQ);
  const __m256 belowThreeHalfPi = _mm256_cmp_ps(r, _mm256_set1_ps(dsp::threeHalfPi), _CMP_LE_OQ);
  const __m256 mirrored = subFromDouble(3.14159265358979323846, r);
  const __m256 shifted = _mm256_sub_ps(r, twoPi);
  const __m256 z = select(belowHalfPi, r, select(belowThreeHalfPi, mirrored, shifted));
  return _mm256_mul_ps(z, sinePolynomialFactor(_mm256_mul_ps(z, z)));
}

}  // namespace lanes8
#endif
