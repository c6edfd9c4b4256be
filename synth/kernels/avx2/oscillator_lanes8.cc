// Compiled with -mavx2 -mno-fma; see dsp/lanes8.h for what may be called here.
#include "synth/kernels/oscillator_lanes8.h"

#include "dsp/lanes8.h"

namespace {

constexpr int lanes = 8;

// The lanes hold the phases of samples i .. i + 7.
struct PhaseLanes {
  __m256i phases;
  __m256i step;  // eight increments
  PhaseLanes(uint32_t phase, uint32_t increment)
      : phases(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)),
                                _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(increment)),
                                                   _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)))),
        step(_mm256_set1_epi32(static_cast<int>(8u * increment))) {}
  void advance() { phases = _mm256_add_epi32(phases, step); }
};

template <bool ring>
inline void combine8(float* buffer, __m256 v) {
  const __m256 in = _mm256_loadu_ps(buffer);
  _mm256_storeu_ps(buffer, ring ? _mm256_mul_ps(in, v) : _mm256_add_ps(in, v));
}

// Nonzero when a lane's interval holds a corner (cases 2, 3, 4, 7); rising gets the lanes before the
// threshold (case bit 0).
inline int cornerLanes(__m256i phases, __m256i increment, __m256i threshold, uint32_t caseMask, __m256* rising) {
  const __m256i previous = _mm256_sub_epi32(phases, increment);
  const __m256i wasBefore = lanes8::unsignedLess(previous, threshold);
  const __m256i wrapped = lanes8::unsignedLess(phases, increment);
  const __m256i isBefore = lanes8::unsignedLess(phases, threshold);
  *rising = _mm256_castsi256_ps(isBefore);
  if (caseMask == 1u) return 0;
  return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(wrapped, _mm256_xor_si256(wasBefore, isBefore))));
}

template <bool ring>
int triangleSaw(const CornerShapeLanes& shape, uint32_t phase, float* buffer, int count) {
  PhaseLanes lanes8(phase, shape.increment);
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(shape.increment));
  const __m256i threshold = _mm256_set1_epi32(static_cast<int>(shape.threshold));
  const __m256 g = _mm256_set1_ps(shape.g), d = _mm256_set1_ps(shape.d), k = _mm256_set1_ps(shape.k);
  const __m256 rise = _mm256_set1_ps(shape.riseSlope), fall = _mm256_set1_ps(shape.fallSlope);
  int i = 0;
  for (; i + lanes <= count; i += lanes, lanes8.advance()) {
    __m256 rising;
    if (cornerLanes(lanes8.phases, increment, threshold, shape.caseMask, &rising) != 0) break;
    const __m256 x = _mm256_sub_ps(lanes8::phaseFraction(lanes8.phases), k);
    const __m256 slope = lanes8::select(rising, rise, fall);
    const __m256 v = _mm256_add_ps(g, _mm256_mul_ps(slope, _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), x), d)));
    combine8<ring>(buffer + i, v);
  }
  return i;
}

template <bool ring>
int pulse(const CornerShapeLanes& shape, uint32_t phase, float* buffer, int count) {
  PhaseLanes lanes8(phase, shape.increment);
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(shape.increment));
  const __m256i threshold = _mm256_set1_epi32(static_cast<int>(shape.threshold));
  const __m256 high = _mm256_set1_ps(shape.g), low = _mm256_set1_ps(-shape.g);
  int i = 0;
  for (; i + lanes <= count; i += lanes, lanes8.advance()) {
    __m256 rising;
    if (cornerLanes(lanes8.phases, increment, threshold, shape.caseMask, &rising) != 0) break;
    combine8<ring>(buffer + i, lanes8::select(rising, high, low));
  }
  return i;
}

template <bool ring>
int sine(float g, uint32_t increment, uint32_t phase, float* buffer, int count) {
  PhaseLanes lanes8(phase, increment);
  const __m256 gain = _mm256_set1_ps(g);
  const __m256 one = _mm256_set1_ps(1.0f);
  int i = 0;
  for (; i + lanes <= count; i += lanes, lanes8.advance()) {
    __m256i folded = _mm256_add_epi32(lanes8.phases, _mm256_set1_epi32(0x40000000));
    folded = _mm256_xor_si256(folded, _mm256_srai_epi32(folded, 31));  // from 2^31 on, all bits inverted
    const __m256 t =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(folded, 8)), _mm256_set1_ps(1.1920928955078125e-7f));
    const __m256 z =
        _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(dsp::pi), _mm256_add_ps(one, t)), _mm256_set1_ps(dsp::threeHalfPi));
    const __m256 v = _mm256_mul_ps(_mm256_mul_ps(gain, z), lanes8::sinePolynomialFactor(_mm256_mul_ps(z, z)));
    combine8<ring>(buffer + i, v);
  }
  return i;
}

template <bool ring>
int phaseMod(float g, uint32_t increment, uint32_t phase, float* buffer, int count) {
  PhaseLanes lanes8(phase, increment);
  const __m256 gain = _mm256_set1_ps(g);
  int i = 0;
  for (; i + lanes <= count; i += lanes, lanes8.advance()) {
    const __m256 push = _mm256_loadu_ps(buffer + i);
    const __m256 turns = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), push), _mm256_set1_ps(1.0f)),
                                       lanes8::phaseFraction(lanes8.phases));
    const __m256 v = _mm256_mul_ps(gain, lanes8::fastSine(_mm256_mul_ps(_mm256_set1_ps(dsp::twoPi), turns)));
    _mm256_storeu_ps(buffer + i, ring ? _mm256_mul_ps(push, v) : v);
  }
  return i;
}

}  // namespace

int renderTriangleSawLanes8(const CornerShapeLanes& shape, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? triangleSaw<true>(shape, phase, buffer, count) : triangleSaw<false>(shape, phase, buffer, count);
}

int renderPulseLanes8(const CornerShapeLanes& shape, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? pulse<true>(shape, phase, buffer, count) : pulse<false>(shape, phase, buffer, count);
}

int renderSineLanes8(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? sine<true>(g, increment, phase, buffer, count) : sine<false>(g, increment, phase, buffer, count);
}

int renderPhaseModLanes8(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? phaseMod<true>(g, increment, phase, buffer, count) : phaseMod<false>(g, increment, phase, buffer, count);
}
