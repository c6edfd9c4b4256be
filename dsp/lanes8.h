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

// dsp::noiseSample per lane.
inline __m256 noiseSample(__m256i s) {
  const __m256i bits = _mm256_or_si256(_mm256_set1_epi32(0x40000000), _mm256_srli_epi32(s, 9));
  return _mm256_sub_ps(_mm256_castsi256_ps(bits), _mm256_set1_ps(3.0f));
}

// dsp::lcgNext per lane.
inline __m256i lcgNext(__m256i s) {
  return _mm256_add_epi32(_mm256_mullo_epi32(s, _mm256_set1_epi32(196314165)), _mm256_set1_epi32(907633515));
}

// Eight rows of eight floats turned into eight columns.
inline void transpose8(__m256& r0, __m256& r1, __m256& r2, __m256& r3, __m256& r4, __m256& r5, __m256& r6, __m256& r7) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
  const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
  const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r0 = _mm256_permute2f128_ps(s0, s4, 0x20);
  r1 = _mm256_permute2f128_ps(s1, s5, 0x20);
  r2 = _mm256_permute2f128_ps(s2, s6, 0x20);
  r3 = _mm256_permute2f128_ps(s3, s7, 0x20);
  r4 = _mm256_permute2f128_ps(s0, s4, 0x31);
  r5 = _mm256_permute2f128_ps(s1, s5, 0x31);
  r6 = _mm256_permute2f128_ps(s2, s6, 0x31);
  r7 = _mm256_permute2f128_ps(s3, s7, 0x31);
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
  const __m256d perTwoPi = _mm256_set1_pd(1.0 / static_cast<double>(dsp::twoPi));
  const __m256d signBit = _mm256_set1_pd(-0.0);
  // The quotients are below 2^22, so the truncating conversion to int32 is their whole part; the
  // quotient's sign goes back on, as std::trunc keeps it. The product with the reciprocal is within
  // 2^-30 of the quotient, which lies at least 2^-24 from any whole number it does not equal: its
  // whole part is the quotient's, or one less in magnitude where the quotient is whole, and then the
  // remainder comes out a full twoPi, which the division settles.
  return inDouble(x, [&](__m256d wide) {
    const auto remainder = [&](__m256d q) {
      const __m256d k = _mm256_or_pd(_mm256_cvtepi32_pd(_mm256_cvttpd_epi32(q)), _mm256_and_pd(signBit, q));
      return _mm256_sub_pd(wide, _mm256_mul_pd(k, twoPi));
    };
    const __m256d r = remainder(_mm256_mul_pd(wide, perTwoPi));
    const __m256d size = _mm256_andnot_pd(signBit, r);
    if (_mm256_movemask_pd(_mm256_cmp_pd(size, twoPi, _CMP_GE_OQ)) == 0) return r;
    return remainder(_mm256_div_pd(wide, twoPi));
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

// dsp::fastArctan per lane, as lanes4::fastArctan forms it.
inline __m256 fastArctan(__m256 y) {
  const __m256 signBit = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f);
  const __m256 a = _mm256_andnot_ps(signBit, y);
  const __m256 a2 = _mm256_mul_ps(y, y);
  const __m256 a4 = _mm256_mul_ps(a2, a2);
  const __m256 t = mulDouble(a2, 0.76443945);
  __m256 numerator = _mm256_mul_ps(_mm256_add_ps(one, mulDouble(a2, 0.43157974)), a);
  __m256 denominator = _mm256_add_ps(_mm256_add_ps(one, t), mulDouble(a4, 0.05831938));
  const __m256 near =
      _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_srli_epi32(_mm256_castps_si256(a), 23), _mm256_set1_epi32(127)));
  const bool anyNear = _mm256_movemask_ps(near) != 0;
  if (anyNear) {
    numerator = select(near, _mm256_mul_ps(addDouble(0.431597974, a2), a), numerator);
    denominator = select(near, addDouble(0.05831938, _mm256_add_ps(a4, t)), denominator);
  }
  __m256 v = _mm256_div_ps(numerator, denominator);
  if (anyNear) v = select(near, subFromDouble(1.5707963267948966, v), v);
  const __m256 huge = _mm256_cmp_ps(a, _mm256_set1_ps(4294967296.0f), _CMP_GE_OQ);
  return _mm256_xor_ps(_mm256_andnot_ps(huge, v), _mm256_and_ps(signBit, y));
}

}  // namespace lanes8
#endif
