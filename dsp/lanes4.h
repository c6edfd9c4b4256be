#pragma once
// Four-lane SSE2 forms of the numeric helpers, for per-sample loops that process four samples (or
// four voices) side by side. Every lane performs exactly the IEEE operations of the scalar helper in
// numeric.h, in the same order, so the results are bit-identical to it.
#include "dsp/lane_choice.h"
#include "dsp/numeric.h"

#if defined(HARBOR_HAVE_LANES4)
#include <emmintrin.h>

// Always inlined: the compact engine is built for size, where a call would pass every vector
// through memory.
#if defined(__GNUC__)
#define HARBOR_LANES_INLINE inline __attribute__((always_inline))
#else
#define HARBOR_LANES_INLINE inline
#endif

namespace lanes4 {

HARBOR_LANES_INLINE __m128i unsignedLess(__m128i a, __m128i b) {  // all ones where a < b as unsigned
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  return _mm_cmplt_epi32(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
}

HARBOR_LANES_INLINE __m128 select(__m128 mask, __m128 ifSet, __m128 ifClear) {
  return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

// dsp::phaseFraction per lane.
HARBOR_LANES_INLINE __m128 phaseFraction(__m128i u) {
  const __m128i bits = _mm_or_si128(_mm_set1_epi32(0x3F800000), _mm_srli_epi32(u, 9));
  return _mm_sub_ps(_mm_castsi128_ps(bits), _mm_set1_ps(1.0f));
}

// dsp::noiseSample per lane.
inline __m128 noiseSample(__m128i s) {
  const __m128i bits = _mm_or_si128(_mm_set1_epi32(0x40000000), _mm_srli_epi32(s, 9));
  return _mm_sub_ps(_mm_castsi128_ps(bits), _mm_set1_ps(3.0f));
}

// dsp::lcgNext per lane: the 32-bit product from two 64-bit products of the even and odd lanes.
inline __m128i lcgNext(__m128i s) {
  const __m128i multiplier = _mm_set1_epi32(196314165);
  const __m128i even = _mm_mul_epu32(s, multiplier);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(s, 32), multiplier);
  const __m128i product = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
  return _mm_add_epi32(product, _mm_set1_epi32(907633515));
}

// float(a op double constant) per lane, each lane formed in double and rounded to float.
HARBOR_LANES_INLINE __m128 mulDouble(__m128 a, double c) {
  const __m128d cd = _mm_set1_pd(c);
  const __m128 low = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(a), cd));
  const __m128 high = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), cd));
  return _mm_movelh_ps(low, high);
}
HARBOR_LANES_INLINE __m128 addDouble(double c, __m128 a) {
  const __m128d cd = _mm_set1_pd(c);
  const __m128 low = _mm_cvtpd_ps(_mm_add_pd(cd, _mm_cvtps_pd(a)));
  const __m128 high = _mm_cvtpd_ps(_mm_add_pd(cd, _mm_cvtps_pd(_mm_movehl_ps(a, a))));
  return _mm_movelh_ps(low, high);
}
HARBOR_LANES_INLINE __m128 subFromDouble(double c, __m128 a) {
  const __m128d cd = _mm_set1_pd(c);
  const __m128 low = _mm_cvtpd_ps(_mm_sub_pd(cd, _mm_cvtps_pd(a)));
  const __m128 high = _mm_cvtpd_ps(_mm_sub_pd(cd, _mm_cvtps_pd(_mm_movehl_ps(a, a))));
  return _mm_movelh_ps(low, high);
}

// dsp::sinePolynomialFactor per lane.
HARBOR_LANES_INLINE __m128 sinePolynomialFactor(__m128 z2) {
  __m128 t = mulDouble(z2, -0.00018542);
  t = addDouble(0.0083143, t);
  t = _mm_mul_ps(z2, t);
  t = addDouble(-0.16666, t);
  t = _mm_mul_ps(z2, t);
  return _mm_add_ps(_mm_set1_ps(1.0f), t);
}

// dsp::twoPiRemainder per lane: the same exact double steps, two lanes at a time. When a lane is
// 2^24 or more in magnitude (or NaN) all four take the scalar helper.
HARBOR_LANES_INLINE __m128 twoPiRemainder(__m128 x) {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  if (_mm_movemask_ps(_mm_cmpnlt_ps(magnitude, _mm_set1_ps(16777216.0f))) != 0) {
    alignas(16) float v[4];
    _mm_store_ps(v, x);
    for (float& f : v) f = dsp::twoPiRemainder(f);
    return _mm_load_ps(v);
  }
  const __m128d twoPi = _mm_set1_pd(dsp::twoPi);
  const __m128d low = _mm_cvtps_pd(x);
  const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(x, x));
  // The quotients are below 2^22, so the truncating conversion to int32 is their whole part; the
  // quotient's sign goes back on, as std::trunc keeps it, so that -0 gives +0 as in the scalar form.
  const __m128d signBit = _mm_set1_pd(-0.0);
  const auto remainder = [&](__m128d wide, __m128d q) {
    const __m128d k = _mm_or_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(q)), _mm_and_pd(signBit, q));
    return _mm_sub_pd(wide, _mm_mul_pd(k, twoPi));
  };
  // The product with the reciprocal is within 2^-30 of the quotient, which lies at least 2^-24 from
  // any whole number it does not equal: its whole part is the quotient's, or one less in magnitude
  // where the quotient is whole, and then the remainder comes out a full twoPi, which the division
  // settles.
  const __m128d perTwoPi = _mm_set1_pd(1.0 / static_cast<double>(dsp::twoPi));
  __m128d rLow = remainder(low, _mm_mul_pd(low, perTwoPi));
  __m128d rHigh = remainder(high, _mm_mul_pd(high, perTwoPi));
  const __m128d fullTurn = _mm_or_pd(_mm_cmpge_pd(_mm_andnot_pd(signBit, rLow), twoPi),
                                     _mm_cmpge_pd(_mm_andnot_pd(signBit, rHigh), twoPi));
  if (_mm_movemask_pd(fullTurn) != 0) {
    rLow = remainder(low, _mm_div_pd(low, twoPi));
    rHigh = remainder(high, _mm_div_pd(high, twoPi));
  }
  return _mm_movelh_ps(_mm_cvtpd_ps(rLow), _mm_cvtpd_ps(rHigh));
}

// dsp::sineOfRemainder per lane.
HARBOR_LANES_INLINE __m128 sineOfRemainder(__m128 r) {
  const __m128 twoPi = _mm_set1_ps(dsp::twoPi);
  const __m128 belowHalfPi = _mm_cmple_ps(r, _mm_set1_ps(dsp::halfPi));
  const __m128 belowThreeHalfPi = _mm_cmple_ps(r, _mm_set1_ps(dsp::threeHalfPi));
  const __m128 mirrored = subFromDouble(3.14159265358979323846, r);
  const __m128 shifted = _mm_sub_ps(r, twoPi);
  const __m128 z = select(belowHalfPi, r, select(belowThreeHalfPi, mirrored, shifted));
  return _mm_mul_ps(z, sinePolynomialFactor(_mm_mul_ps(z, z)));
}

// dsp::fastSine per lane, with the same reduction and fold.
HARBOR_LANES_INLINE __m128 fastSine(__m128 x) { return sineOfRemainder(twoPiRemainder(x)); }

// dsp::fastArctan per lane: each lane keeps its own form, and one division serves both. A float
// sum formed in double and rounded to float is the float sum, so 1 + x needs no double step. The
// square and the products' operand order are the compiled scalar form's (y times y, the factor times
// a), so that a NaN keeps the same sign bit.
HARBOR_LANES_INLINE __m128 fastArctan(__m128 y) {
  const __m128 signBit = _mm_set1_ps(-0.0f), one = _mm_set1_ps(1.0f);
  const __m128 a = _mm_andnot_ps(signBit, y);
  const __m128 a2 = _mm_mul_ps(y, y);
  const __m128 a4 = _mm_mul_ps(a2, a2);
  const __m128 t = mulDouble(a2, 0.76443945);
  __m128 numerator = _mm_mul_ps(_mm_add_ps(one, mulDouble(a2, 0.43157974)), a);
  __m128 denominator = _mm_add_ps(_mm_add_ps(one, t), mulDouble(a4, 0.05831938));
  // Exponent field 127: 1 <= a < 2, the form of 1/a subtracted from pi/2.
  const __m128 near = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_srli_epi32(_mm_castps_si128(a), 23), _mm_set1_epi32(127)));
  const bool anyNear = _mm_movemask_ps(near) != 0;
  if (anyNear) {
    numerator = select(near, _mm_mul_ps(addDouble(0.431597974, a2), a), numerator);
    denominator = select(near, addDouble(0.05831938, _mm_add_ps(a4, t)), denominator);
  }
  __m128 v = _mm_div_ps(numerator, denominator);
  if (anyNear) v = select(near, subFromDouble(1.5707963267948966, v), v);
  // From 2^32 on the fold-back's 0; the sign goes back on as negation does, NaN included.
  const __m128 huge = _mm_cmpge_ps(a, _mm_set1_ps(4294967296.0f));
  return _mm_xor_ps(_mm_andnot_ps(huge, v), _mm_and_ps(signBit, y));
}

}  // namespace lanes4
#endif
