// Compiled for AVX-512 without contracting multiply and add; see dsp/lanes16.h for what may be called
// here.
#include "synth/kernels/distortion_lanes8.h"

// GCC 12 takes the deliberately undefined source register of its AVX-512 conversion intrinsics for an
// uninitialized value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "dsp/lanes16.h"

int overdriveLanes16(const float* input, float* output, int count, float inputGain, float offset, float outputGain) {
  const __m512 g = _mm512_set1_ps(inputGain), o = _mm512_set1_ps(offset), out = _mm512_set1_ps(outputGain);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512 y = _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(input + i), g), o);
    _mm512_storeu_ps(output + i, _mm512_mul_ps(lanes16::fastArctan(y), out));
  }
  return i;
}

int reduceLanes16(const float* input, float* output, int count, uint32_t step, uint32_t& counter, uint32_t& held) {
  // Counters after the first to sixteenth sample, as offsets from the counter before them; uint32_t wraps.
  const __m512i offsets = _mm512_mullo_epi32(_mm512_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
                                             _mm512_set1_epi32(static_cast<int>(step)));
  const __m512i steps = _mm512_set1_epi32(static_cast<int>(step));
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i none = _mm512_set1_epi32(-1);
  __m512 heldValue = _mm512_castsi512_ps(_mm512_set1_epi32(static_cast<int>(held)));
  uint32_t start = counter;
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m512i after = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(start)), offsets);
    const __mmask16 carried = _mm512_cmplt_epu32_mask(after, _mm512_sub_epi32(after, steps));
    // Each lane's source: the last lane up to it that carried (a running maximum of the carried lanes'
    // numbers, -1 where none has), or the value held before the sixteen.
    __m512i source = _mm512_mask_blend_epi32(carried, none, lanes);
    source = _mm512_max_epi32(source, _mm512_alignr_epi32(source, none, 15));
    source = _mm512_max_epi32(source, _mm512_alignr_epi32(source, none, 14));
    source = _mm512_max_epi32(source, _mm512_alignr_epi32(source, none, 12));
    source = _mm512_max_epi32(source, _mm512_alignr_epi32(source, none, 8));
    // Index -1 picks the last lane of the second table: the held value, in every lane of it.
    const __m512 value = _mm512_permutex2var_ps(_mm512_loadu_ps(input + i), source, heldValue);
    _mm512_storeu_ps(output + i, value);
    heldValue = _mm512_permutexvar_ps(_mm512_set1_epi32(15), value);
    start += 16u * step;
  }
  counter = start;
  held = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(_mm512_castps512_ps128(heldValue))));
  return i;
}
