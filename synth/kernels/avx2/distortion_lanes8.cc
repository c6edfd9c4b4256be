// Compiled with -mavx2 -mno-fma; see dsp/lanes8.h for what may be called here.
#include "synth/kernels/distortion_lanes8.h"

#include "dsp/lanes8.h"

// These functions distort a block eight samples at a time: a soft arctangent curve, a hard clip to
// -1..1, or an integer crush. The first two scale the input, add an offset, bend the result and
// scale it again. None keeps state between calls. Each returns the number of samples it wrote,
// count rounded down to a multiple of eight (20 gives 16), so the caller has to finish the rest.
int overdriveLanes8(const float* input, float* output, int count, float inputGain, float offset, float outputGain) {
  const __m256 g = _mm256_set1_ps(inputGain), o = _mm256_set1_ps(offset), out = _mm256_set1_ps(outputGain);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(input + i), g), o);
    _mm256_storeu_ps(output + i, _mm256_mul_ps(lanes8::fastArctan(y), out));
  }
  return i;
}

int clipLanes8(const float* input, float* output, int count, float inputGain, float offset, float outputGain) {
  const __m256 g = _mm256_set1_ps(inputGain), o = _mm256_set1_ps(offset), out = _mm256_set1_ps(outputGain);
  const __m256 low = _mm256_set1_ps(-1.0f), high = _mm256_set1_ps(1.0f);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(input + i), g), o);
    // max(-1, y) is -1 > y ? -1 : y and min(1, y) is 1 < y ? 1 : y: a NaN passes, as in the scalar form.
    _mm256_storeu_ps(output + i, _mm256_mul_ps(_mm256_min_ps(high, _mm256_max_ps(low, y)), out));
  }
  return i;
}

int crushLanes8(const float* input, float* output, int count, float scale, int32_t factor, int32_t pattern) {
  const __m256 s = _mm256_set1_ps(scale), outputScale = _mm256_set1_ps(3.0517578125e-05f);
  const __m256i f = _mm256_set1_epi32(factor), xorPattern = _mm256_set1_epi32(pattern);
  const __m256i low = _mm256_set1_epi32(-32767), high = _mm256_set1_epi32(32767);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_mullo_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(input + i), s)), f);
    const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(v, low), high);
    _mm256_storeu_ps(output + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_xor_si256(clamped, xorPattern)), outputScale));
  }
  return i;
}

// The player's compact engine keeps the four-lane reducer, for its size.
#if !defined(HARBOR_COMPACT_LANES)
int reduceLanes8(const float* input, float* output, int count, uint32_t step, uint32_t& counter, uint32_t& held) {
  // Counters after the first to eighth sample, as offsets from the counter before them; uint32_t wraps.
  const __m256i offsets =
      _mm256_mullo_epi32(_mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8), _mm256_set1_epi32(static_cast<int>(step)));
  const __m256i steps = _mm256_set1_epi32(static_cast<int>(step));
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), none = _mm256_set1_epi32(-1);
  // Each lane with the lane 1, 2 and 4 below it (the lowest lanes with themselves).
  const __m256i below1 = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
  const __m256i below2 = _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 4, 5);
  const __m256i below4 = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
  __m256 heldValue = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(held)));
  uint32_t start = counter;
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i after = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(start)), offsets);
    const __m256i carried = lanes8::unsignedLess(after, _mm256_sub_epi32(after, steps));
    // Each lane's source: the last lane up to it that carried (a running maximum of the carried lanes'
    // numbers, -1 where none has), or the value held before the eight.
    __m256i source = _mm256_blendv_epi8(none, lanes, carried);
    source = _mm256_max_epi32(source, _mm256_permutevar8x32_epi32(source, below1));
    source = _mm256_max_epi32(source, _mm256_permutevar8x32_epi32(source, below2));
    source = _mm256_max_epi32(source, _mm256_permutevar8x32_epi32(source, below4));
    const __m256 picked = _mm256_permutevar8x32_ps(_mm256_loadu_ps(input + i), source);
    const __m256 value = _mm256_blendv_ps(heldValue, picked, _mm256_castsi256_ps(_mm256_cmpgt_epi32(source, none)));
    _mm256_storeu_ps(output + i, value);
    heldValue = _mm256_permutevar8x32_ps(value, _mm256_set1_epi32(7));
    start += 8u * step;
  }
  counter = start;
  held = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(_mm256_castps256_ps128(heldValue))));
  return i;
}
#endif
