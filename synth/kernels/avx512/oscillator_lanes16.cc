// Compiled for AVX-512 without contracting multiply and add; see dsp/lanes16.h for what may be called
// here.
#include "synth/kernels/oscillator_lanes16.h"

// GCC 12 takes the deliberately undefined source register of its AVX-512 shift and shuffle intrinsics
// for an uninitialized value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "dsp/lanes16.h"

#if defined(__GNUC__)
#define HARBOR_LANES16_INLINE inline __attribute__((always_inline))
#else
#define HARBOR_LANES16_INLINE inline
#endif

namespace {

constexpr int lanes = 16;

// The lanes hold the phases of samples i .. i + 15.
struct PhaseLanes {
  __m512i phases;
  __m512i step;  // sixteen increments
  PhaseLanes(uint32_t phase, uint32_t increment)
      : phases(_mm512_add_epi32(
            _mm512_set1_epi32(static_cast<int>(phase)),
            _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(increment)),
                               _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)))),
        step(_mm512_set1_epi32(static_cast<int>(16u * increment))) {}
  void advance() { phases = _mm512_add_epi32(phases, step); }
};

template <bool ring>
HARBOR_LANES16_INLINE void combine16(float* buffer, __m512 v) {
  const __m512 in = _mm512_loadu_ps(buffer);
  _mm512_storeu_ps(buffer, ring ? _mm512_mul_ps(in, v) : _mm512_add_ps(in, v));
}

// The case bits of every lane's interval (previous phase, phase] as masks, as the oscillator's corner
// case number has them: bit 2 previous phase before the threshold, bit 1 the cycle end crossed, bit 0
// the phase before the threshold. A step below the phase resolution has cases 0 and 1 only.
struct CornerCases {
  __mmask16 wasBefore, wrapped, isBefore;
  __mmask16 corners;  // lanes holding a corner (cases 2, 3, 4, 7)

  HARBOR_LANES16_INLINE CornerCases(__m512i phases, __m512i increment, __m512i threshold, uint32_t caseMask) {
    isBefore = _mm512_cmplt_epu32_mask(phases, threshold);
    if (caseMask == 1u) {
      wasBefore = wrapped = corners = 0;
      return;
    }
    wasBefore = _mm512_cmplt_epu32_mask(_mm512_sub_epi32(phases, increment), threshold);
    wrapped = _mm512_cmplt_epu32_mask(phases, increment);
    corners = static_cast<__mmask16>(wrapped | (wasBefore ^ isBefore));
  }

  // Each lane's value by its case: 0 and 6 fall, 1 and 5 rise, the others their corner's own.
  HARBOR_LANES16_INLINE __m512 pick(__m512 fall, __m512 rise, __m512 case2, __m512 case3, __m512 case4,
                                    __m512 case7) const {
    // mask_blend(m, a, b) takes b where m is set.
    const __m512 notBefore = _mm512_mask_blend_ps(wrapped, _mm512_mask_blend_ps(wasBefore, fall, case4),
                                                  _mm512_mask_blend_ps(wasBefore, case2, fall));
    const __m512 before = _mm512_mask_blend_ps(wrapped, rise, _mm512_mask_blend_ps(wasBefore, case3, case7));
    return _mm512_mask_blend_ps(isBefore, notBefore, before);
  }
};

// The samples to run at one part from sample i on: whole sixteens, zero where the next sixteen hold a
// change of part.
inline int steadyRun(uint32_t phase, uint32_t increment, uint32_t threshold, int i, int count) {
  return steadyStretches(phase, increment, threshold, count - i, lanes);
}

template <bool ring>
int triangleSaw(const CornerShape& shape, uint32_t phase, float* buffer, int count) {
  const __m512i increment = _mm512_set1_epi32(static_cast<int>(shape.increment));
  const __m512i threshold = _mm512_set1_epi32(static_cast<int>(shape.threshold));
  const __m512 g = _mm512_set1_ps(shape.g), d = _mm512_set1_ps(shape.d), k = _mm512_set1_ps(shape.k);
  const __m512 rise = _mm512_set1_ps(shape.riseSlope), fall = _mm512_set1_ps(shape.fallSlope);
  const __m512 two = _mm512_set1_ps(2.0f), one = _mm512_set1_ps(1.0f);
  int i = 0;
  while (i + lanes <= count) {
    const uint32_t at = phase + static_cast<uint32_t>(i) * shape.increment;
    if (const int run = steadyRun(at, shape.increment, shape.threshold, i, count); run != 0) {
      // One part throughout: its slope, without the lanes' cases.
      const __m512 slope = at - shape.increment < shape.threshold ? rise : fall;
      const int end = i + run;
      for (PhaseLanes steady(at, shape.increment); i < end; i += lanes, steady.advance()) {
        const __m512 x = _mm512_sub_ps(lanes16::phaseFraction(steady.phases), k);
        combine16<ring>(buffer + i, _mm512_add_ps(g, _mm512_mul_ps(slope, _mm512_sub_ps(_mm512_mul_ps(two, x), d))));
      }
      continue;
    }
    const PhaseLanes lanes16(at, shape.increment);
    const CornerCases cases(lanes16.phases, increment, threshold, shape.caseMask);
    const __m512 x = _mm512_sub_ps(lanes16::phaseFraction(lanes16.phases), k);
    const __m512 centred = _mm512_sub_ps(_mm512_mul_ps(two, x), d);
    i += lanes;
    if (cases.corners == 0) {
      const __m512 slope = _mm512_mask_blend_ps(cases.isBefore, fall, rise);
      combine16<ring>(buffer + i - lanes, _mm512_add_ps(g, _mm512_mul_ps(slope, centred)));
      continue;
    }
    // Each corner lane's case by its formula, the operations of the oscillator's per-sample form in
    // its order; the other lanes fall or rise.
    const __m512 r = _mm512_set1_ps(shape.reciprocalStep);
    const __m512 xx = _mm512_mul_ps(x, x);
    const auto endPassedValue = [&] {  // case 3: over the cycle end, from the fall into the rise
      const __m512 sinceEnd = _mm512_sub_ps(_mm512_add_ps(one, x), d);
      return _mm512_sub_ps(
          g, _mm512_mul_ps(_mm512_add_ps(_mm512_sub_ps(_mm512_mul_ps(_mm512_mul_ps(sinceEnd, sinceEnd), fall),
                                                       _mm512_mul_ps(xx, rise)),
                                         g),
                           r));
    };
    const auto peakPassedValue = [&] {  // case 4: over the peak, from the rise into the fall
      const __m512 beforePeak = _mm512_sub_ps(x, d);
      return _mm512_add_ps(
          g, _mm512_mul_ps(_mm512_sub_ps(_mm512_mul_ps(xx, fall), _mm512_mul_ps(_mm512_mul_ps(beforePeak, beforePeak), rise)),
                           r));
    };
    const __m512 falling = _mm512_add_ps(g, _mm512_mul_ps(fall, centred));
    const __m512 rising = _mm512_add_ps(g, _mm512_mul_ps(rise, centred));
    // A step below the rise and below the fall passes at most one corner a sample: cases 3 and 4 only.
    const __mmask16 endPassed = cases.wrapped & cases.isBefore & static_cast<__mmask16>(~cases.wasBefore);
    const __mmask16 peakPassed = cases.wasBefore & static_cast<__mmask16>(~(cases.wrapped | cases.isBefore));
    if ((cases.corners & static_cast<__mmask16>(~(endPassed | peakPassed))) == 0) {
      __m512 v = _mm512_mask_blend_ps(cases.isBefore, falling, rising);
      if (endPassed != 0) v = _mm512_mask_mov_ps(v, endPassed, endPassedValue());
      if (peakPassed != 0) v = _mm512_mask_mov_ps(v, peakPassed, peakPassedValue());
      combine16<ring>(buffer + i - lanes, v);
      continue;
    }
    const __m512 rest = _mm512_sub_ps(one, d);
    const __m512 span = _mm512_mul_ps(rest, _mm512_sub_ps(_mm512_add_ps(_mm512_mul_ps(two, x), one), d));
    const __m512 case2 = _mm512_sub_ps(g, _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(span, fall), g), r));
    const __m512 case7 = _mm512_sub_ps(g, _mm512_mul_ps(_mm512_add_ps(_mm512_mul_ps(span, rise), g), r));
    combine16<ring>(buffer + i - lanes,
                    cases.pick(falling, rising, case2, endPassedValue(), peakPassedValue(), case7));
  }
  return i;
}

template <bool ring>
int pulse(const CornerShape& shape, uint32_t phase, float* buffer, int count) {
  const __m512i increment = _mm512_set1_epi32(static_cast<int>(shape.increment));
  const __m512i threshold = _mm512_set1_epi32(static_cast<int>(shape.threshold));
  const __m512 high = _mm512_set1_ps(shape.g), low = _mm512_set1_ps(-shape.g);
  const __m512 two = _mm512_set1_ps(2.0f);
  int i = 0;
  while (i + lanes <= count) {
    const uint32_t at = phase + static_cast<uint32_t>(i) * shape.increment;
    if (const int run = steadyRun(at, shape.increment, shape.threshold, i, count); run != 0) {
      const __m512 level = at - shape.increment < shape.threshold ? high : low;  // one part throughout
      for (const int end = i + run; i < end; i += lanes) combine16<ring>(buffer + i, level);
      continue;
    }
    const PhaseLanes lanes16(at, shape.increment);
    const CornerCases cases(lanes16.phases, increment, threshold, shape.caseMask);
    i += lanes;
    if (cases.corners == 0) {
      combine16<ring>(buffer + i - lanes, _mm512_mask_blend_ps(cases.isBefore, low, high));
      continue;
    }
    const __m512 perStep = _mm512_set1_ps(shape.levelPerStep), k = _mm512_set1_ps(shape.k);
    const __m512 p = lanes16::phaseFraction(lanes16.phases);
    const __m512 case2 = _mm512_sub_ps(_mm512_mul_ps(_mm512_mul_ps(two, k), perStep), high);
    const __m512 case3 = _mm512_sub_ps(_mm512_mul_ps(_mm512_mul_ps(two, p), perStep), high);
    const __m512 case4 = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(two, _mm512_sub_ps(k, p)), perStep), high);
    const __m512 case7 =
        _mm512_sub_ps(high, _mm512_mul_ps(_mm512_mul_ps(two, _mm512_sub_ps(_mm512_set1_ps(1.0f), k)), perStep));
    combine16<ring>(buffer + i - lanes, cases.pick(low, high, case2, case3, case4, case7));
  }
  return i;
}

template <bool ring>
int sine(float g, uint32_t increment, uint32_t phase, float* buffer, int count) {
  PhaseLanes lanes16(phase, increment);
  const __m512 gain = _mm512_set1_ps(g);
  const __m512 one = _mm512_set1_ps(1.0f);
  int i = 0;
  for (; i + lanes <= count; i += lanes, lanes16.advance()) {
    __m512i folded = _mm512_add_epi32(lanes16.phases, _mm512_set1_epi32(0x40000000));
    folded = _mm512_xor_si512(folded, _mm512_srai_epi32(folded, 31));  // from 2^31 on, all bits inverted
    const __m512 t =
        _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(folded, 8)), _mm512_set1_ps(1.1920928955078125e-7f));
    const __m512 z =
        _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(dsp::pi), _mm512_add_ps(one, t)), _mm512_set1_ps(dsp::threeHalfPi));
    const __m512 v = _mm512_mul_ps(_mm512_mul_ps(gain, z), lanes16::sinePolynomialFactor(_mm512_mul_ps(z, z)));
    combine16<ring>(buffer + i, v);
  }
  return i;
}

// Phase modulation from sample i on while every angle is within the reduction in doubles; returns
// where it stopped (at a stretch holding an angle beyond, or the end). Its constants are its own, so
// that they stay in registers and need not outlive the call of the stretch beyond.
template <bool ring>
HARBOR_LANES16_INLINE int phaseModInRange(float g, PhaseLanes& lanes16, float* buffer, int i, int count) {
  const __m512 gain = _mm512_set1_ps(g);
  for (; i + lanes <= count; i += lanes, lanes16.advance()) {
    const __m512 push = _mm512_loadu_ps(buffer + i);
    const __m512 turns = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(2.0f), push), _mm512_set1_ps(1.0f)),
                                       lanes16::phaseFraction(lanes16.phases));
    const __m512 x = _mm512_mul_ps(_mm512_set1_ps(dsp::twoPi), turns);
    if (lanes16::beyondDoubleReduction(x) != 0) break;
    const __m512 v = _mm512_mul_ps(gain, lanes16::fastSineInRange(x));
    _mm512_storeu_ps(buffer + i, ring ? _mm512_mul_ps(push, v) : v);
  }
  return i;
}

// The sixteen samples from buffer on, one of whose angles is beyond the reduction in doubles.
template <bool ring>
[[gnu::noinline]] void phaseModBeyond(float g, __m512i phases, float* buffer) {
  const __m512 push = _mm512_loadu_ps(buffer);
  const __m512 turns = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(2.0f), push), _mm512_set1_ps(1.0f)),
                                     lanes16::phaseFraction(phases));
  const __m512 v = _mm512_mul_ps(_mm512_set1_ps(g), lanes16::fastSine(_mm512_mul_ps(_mm512_set1_ps(dsp::twoPi), turns)));
  _mm512_storeu_ps(buffer, ring ? _mm512_mul_ps(push, v) : v);
}

template <bool ring>
int phaseMod(float g, uint32_t increment, uint32_t phase, float* buffer, int count) {
  PhaseLanes lanes16(phase, increment);
  int i = 0;
  for (;;) {
    i = phaseModInRange<ring>(g, lanes16, buffer, i, count);
    if (i + lanes > count) return i;
    phaseModBeyond<ring>(g, lanes16.phases, buffer + i);
    i += lanes;
    lanes16.advance();
  }
}

}  // namespace

int renderTriangleSawLanes16(const CornerShape& shape, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? triangleSaw<true>(shape, phase, buffer, count) : triangleSaw<false>(shape, phase, buffer, count);
}

int renderPulseLanes16(const CornerShape& shape, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? pulse<true>(shape, phase, buffer, count) : pulse<false>(shape, phase, buffer, count);
}

int renderSineLanes16(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? sine<true>(g, increment, phase, buffer, count) : sine<false>(g, increment, phase, buffer, count);
}

int renderPhaseModLanes16(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? phaseMod<true>(g, increment, phase, buffer, count) : phaseMod<false>(g, increment, phase, buffer, count);
}
