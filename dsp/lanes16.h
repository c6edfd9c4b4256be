#pragma once
// Sixteen-lane AVX-512 forms of the numeric helpers, as lanes8.h has them in eight AVX2 lanes: every
// lane performs exactly the IEEE operations of the scalar helper in numeric.h, in the same order.
// Only files compiled for AVX-512 (without contracting multiply and add) include this, and they call
// none of numeric.h's inline helpers, so that no AVX-512 form of a shared inline function can reach a
// processor without it. Comparisons give mask registers, one bit per lane.
#if defined(__AVX512F__) && defined(__AVX512DQ__)
#include <immintrin.h>

#include "dsp/numeric.h"

namespace lanes16 {

// dsp::phaseFraction per lane.
inline __m512 phaseFraction(__m512i u) {
  const __m512i bits = _mm512_or_si512(_mm512_set1_epi32(0x3F800000), _mm512_srli_epi32(u, 9));
  return _mm512_sub_ps(_mm512_castsi512_ps(bits), _mm512_set1_ps(1.0f));
}

// dsp::noiseSample per lane.
inline __m512 noiseSample(__m512i s) {
  const __m512i bits = _mm512_or_si512(_mm512_set1_epi32(0x40000000), _mm512_srli_epi32(s, 9));
  return _mm512_sub_ps(_mm512_castsi512_ps(bits), _mm512_set1_ps(3.0f));
}

// dsp::lcgNext per lane.
inline __m512i lcgNext(__m512i s) {
  return _mm512_add_epi32(_mm512_mullo_epi32(s, _mm512_set1_epi32(196314165)), _mm512_set1_epi32(907633515));
}

// The sixteen lanes as two halves of eight doubles, and back, each lane rounded to float once.
struct Doubles {
  __m512d low, high;
};
inline Doubles widen(__m512 a) {
  return {_mm512_cvtps_pd(_mm512_castps512_ps256(a)), _mm512_cvtps_pd(_mm512_extractf32x8_ps(a, 1))};
}
inline __m512 narrow(Doubles d) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(d.low)), _mm512_cvtpd_ps(d.high), 1);
}

inline __m512 mulDouble(__m512 a, double c) {
  const __m512d cd = _mm512_set1_pd(c);
  const Doubles d = widen(a);
  return narrow({_mm512_mul_pd(d.low, cd), _mm512_mul_pd(d.high, cd)});
}
inline __m512 addDouble(double c, __m512 a) {
  const __m512d cd = _mm512_set1_pd(c);
  const Doubles d = widen(a);
  return narrow({_mm512_add_pd(cd, d.low), _mm512_add_pd(cd, d.high)});
}
inline __m512 subFromDouble(double c, __m512 a) {
  const __m512d cd = _mm512_set1_pd(c);
  const Doubles d = widen(a);
  return narrow({_mm512_sub_pd(cd, d.low), _mm512_sub_pd(cd, d.high)});
}

// dsp::sinePolynomialFactor per lane.
inline __m512 sinePolynomialFactor(__m512 z2) {
  __m512 t = mulDouble(z2, -0.00018542);
  t = addDouble(0.0083143, t);
  t = _mm512_mul_ps(z2, t);
  t = addDouble(-0.16666, t);
  t = _mm512_mul_ps(z2, t);
  return _mm512_add_ps(_mm512_set1_ps(1.0f), t);
}

// dsp::twoPiRemainder of eight lanes held as doubles (each a float's value), as doubles: the same
// exact steps, so each result is a float's value too. The product with the reciprocal is within 2^-30
// of the quotient, which lies at least 2^-24 from any whole number it does not equal: its whole part
// is the quotient's, or one less in magnitude where the quotient is whole, and then the remainder
// comes out a full twoPi, which the division settles. Truncation keeps the quotient's sign, as
// std::trunc does. Only for lanes below 2^24 in magnitude.
inline __m512d twoPiRemainderOfDoubles(__m512d wide) {
  const __m512d twoPi = _mm512_set1_pd(dsp::twoPi);
  const __m512d perTwoPi = _mm512_set1_pd(1.0 / static_cast<double>(dsp::twoPi));
  const auto remainder = [&](__m512d q) {
    const __m512d k = _mm512_roundscale_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return _mm512_sub_pd(wide, _mm512_mul_pd(k, twoPi));
  };
  const __m512d r = remainder(_mm512_mul_pd(wide, perTwoPi));
  if (_mm512_cmp_pd_mask(_mm512_abs_pd(r), twoPi, _CMP_GE_OQ) == 0) return r;
  return remainder(_mm512_div_pd(wide, twoPi));
}

// Lanes of 2^24 or more in magnitude (or NaN), which the reduction in doubles does not cover.
inline __mmask16 beyondDoubleReduction(__m512 x) {
  return _mm512_cmp_ps_mask(_mm512_abs_ps(x), _mm512_set1_ps(16777216.0f), _CMP_NLT_UQ);
}

// The fold and polynomial of dsp::fastSine over remainders r, given as floats and as doubles.
inline __m512 sineOfRemainder(__m512 r, Doubles wide) {
  const __m512d pi = _mm512_set1_pd(3.14159265358979323846);
  const __m512 mirrored = narrow({_mm512_sub_pd(pi, wide.low), _mm512_sub_pd(pi, wide.high)});
  const __mmask16 belowHalfPi = _mm512_cmp_ps_mask(r, _mm512_set1_ps(dsp::halfPi), _CMP_LE_OQ);
  const __mmask16 belowThreeHalfPi = _mm512_cmp_ps_mask(r, _mm512_set1_ps(dsp::threeHalfPi), _CMP_LE_OQ);
  const __m512 shifted = _mm512_sub_ps(r, _mm512_set1_ps(dsp::twoPi));
  const __m512 z = _mm512_mask_blend_ps(belowHalfPi, _mm512_mask_blend_ps(belowThreeHalfPi, shifted, mirrored), r);
  return _mm512_mul_ps(z, sinePolynomialFactor(_mm512_mul_ps(z, z)));
}

// dsp::fastSine per lane where no lane is beyond the reduction in doubles. The remainders are floats'
// values, so pi minus each is formed from the doubles directly.
inline __m512 fastSineInRange(__m512 x) {
  const Doubles wide = widen(x);
  const Doubles d = {twoPiRemainderOfDoubles(wide.low), twoPiRemainderOfDoubles(wide.high)};
  return sineOfRemainder(narrow(d), d);
}

// dsp::fastSine per lane, with the same reduction and fold. When a lane is 2^24 or more in magnitude
// (or NaN) all sixteen take the scalar helper's reduction.
inline __m512 fastSine(__m512 x) {
  if (beyondDoubleReduction(x) == 0) return fastSineInRange(x);
  alignas(64) float v[16];
  _mm512_store_ps(v, x);
  for (float& f : v) f = dsp::twoPiRemainder(f);
  const __m512 r = _mm512_load_ps(v);
  return sineOfRemainder(r, widen(r));
}

// dsp::fastArctan per lane, as lanes8::fastArctan forms it.
inline __m512 fastArctan(__m512 y) {
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 a = _mm512_abs_ps(y);
  const __m512 a2 = _mm512_mul_ps(y, y);
  const __m512 a4 = _mm512_mul_ps(a2, a2);
  const __m512 t = mulDouble(a2, 0.76443945);
  __m512 numerator = _mm512_mul_ps(_mm512_add_ps(one, mulDouble(a2, 0.43157974)), a);
  __m512 denominator = _mm512_add_ps(_mm512_add_ps(one, t), mulDouble(a4, 0.05831938));
  // Magnitudes in [1, 2): the exponent field is that of 1.
  const __mmask16 near =
      _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(_mm512_castps_si512(a), 23), _mm512_set1_epi32(127));
  if (near != 0) {
    numerator = _mm512_mask_blend_ps(near, numerator, _mm512_mul_ps(addDouble(0.431597974, a2), a));
    denominator = _mm512_mask_blend_ps(near, denominator, addDouble(0.05831938, _mm512_add_ps(a4, t)));
  }
  __m512 v = _mm512_div_ps(numerator, denominator);
  if (near != 0) v = _mm512_mask_blend_ps(near, v, subFromDouble(1.5707963267948966, v));
  const __mmask16 huge = _mm512_cmp_ps_mask(a, _mm512_set1_ps(4294967296.0f), _CMP_GE_OQ);
  const __m512 signs = _mm512_and_ps(_mm512_set1_ps(-0.0f), y);
  return _mm512_xor_ps(_mm512_maskz_mov_ps(static_cast<__mmask16>(~huge), v), signs);
}

}  // namespace lanes16
#endif
