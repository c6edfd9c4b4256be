// Compiled with -mavx2 -mno-fma; see dsp/lanes8.h for what may be called here.
#include "synth/kernels/mod_delay_lanes8.h"

#include "dsp/lanes8.h"

// From the LFO phase and the write position this works out, eight frames at a time, which slot
// each line is read at and the weight that goes with it; the sample lines themselves are not
// touched. Phases and slots advance together, and one shared step turns a phase into whole samples
// and a fraction. The return value is n rounded down to a multiple of eight, and the phase and
// position in s stay as they were.
int sweepTapsLanes8(const SweepLanes& s, int n, uint32_t* readLeft, uint32_t* readRight, float* weightLeft,
                    float* weightRight) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i depths = _mm256_set1_epi32(static_cast<int>(s.depth));
  const __m256i masks = _mm256_set1_epi32(static_cast<int>(s.mask));
  const __m256i one = _mm256_set1_epi32(1), eights = _mm256_set1_epi32(8);
  const __m256i steps = _mm256_set1_epi32(static_cast<int>(8u * s.step));
  const __m256i offsets = _mm256_set1_epi32(static_cast<int>(s.offset));
  const __m256i baseLeft = _mm256_set1_epi32(s.delayLeft), baseRight = _mm256_set1_epi32(s.delayRight);
  const __m256 oneF = _mm256_set1_ps(1.0f);
  __m256i phases = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(s.phase)),
                                    _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(s.step)), lanes));
  __m256i slots = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(s.writePos)), lanes);
  // The triangle times the depth: the 32 x 32 bit products from 64-bit products of the even and odd
  // lanes, the whole samples in the high halves and the fraction in the low ones.
  auto sweep8 = [&](__m256i p, __m256i base, __m256* weight) {
    // Doubling the phase and inverting it in the second half cycle folds it into a triangle:
    // 0x40000000 gives 0x80000000, and so half the depth, while 0xC0000000 gives 0x7FFFFFFF, just
    // below half.
    const __m256i tri = _mm256_xor_si256(_mm256_slli_epi32(p, 1), _mm256_srai_epi32(p, 31));
    const __m256i even = _mm256_mul_epu32(tri, depths);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(tri, 32), depths);
    // The multiply takes even lanes only, so the odd products are moved back into the odd
    // positions here.
    const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    const __m256i low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    *weight = _mm256_sub_ps(oneF, lanes8::phaseFraction(low));
    return _mm256_add_epi32(high, base);
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 weight;
    const __m256i wholeRight = sweep8(_mm256_add_epi32(phases, offsets), baseRight, &weight);
    _mm256_storeu_ps(weightRight + i, weight);
    // The right slot lies one further back than the left: at slot 10 with a whole delay of 3,
    // right reads 6 and left 7. The mask also wraps negative results, so -3 becomes 2045 with mask
    // 2047.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(readRight + i),
                        _mm256_and_si256(_mm256_sub_epi32(_mm256_sub_epi32(slots, wholeRight), one), masks));
    const __m256i wholeLeft = sweep8(phases, baseLeft, &weight);
    _mm256_storeu_ps(weightLeft + i, weight);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(readLeft + i),
                        _mm256_and_si256(_mm256_sub_epi32(slots, wholeLeft), masks));
    phases = _mm256_add_epi32(phases, steps);
    slots = _mm256_add_epi32(slots, eights);
  }
  return i;
}
