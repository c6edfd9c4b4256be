/*
 * Takes four stereo frames per pass, both sides interleaved in one register, and returns the
 * greatest magnitude among the filtered values, or peak where none exceeds it.
 */
#include "tools/kernels/true_peak_lanes8.h"

#include <immintrin.h>

float truePeakAvx2(const TruePeakTaps& taps, const float* samples, uint32_t count, float peak) {
  constexpr int reach = TruePeakTaps::reach;
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  __m256 largest = _mm256_set1_ps(peak);
  for (uint32_t i = 0; i < count; i += 4) {
    const float* x = samples + 2 * i;
    __m256 middle = _mm256_setzero_ps(), outerSum = _mm256_setzero_ps(), outerDifference = _mm256_setzero_ps();
    for (int k = 0; k < TruePeakTaps::pairs; ++k) {
      // At k = 0 far lies reach frames back, so that many frames must be readable before samples.
      const __m256 near = _mm256_loadu_ps(x - 2 * k), far = _mm256_loadu_ps(x - 2 * (reach - k));
      const __m256 s = _mm256_add_ps(near, far), d = _mm256_sub_ps(near, far);
      middle = _mm256_add_ps(middle, _mm256_mul_ps(_mm256_set1_ps(taps.middle[k]), s));
      outerSum = _mm256_add_ps(outerSum, _mm256_mul_ps(_mm256_set1_ps(taps.outerSum[k]), s));
      outerDifference = _mm256_add_ps(outerDifference, _mm256_mul_ps(_mm256_set1_ps(taps.outerDifference[k]), d));
    }
    // The sum of the two magnitudes is the larger of sum plus difference and sum minus difference,
    // taken as magnitudes: 0.5 and -0.2 give 0.7, where the other combination gives 0.3.
    const __m256 outer = _mm256_add_ps(_mm256_and_ps(outerSum, magnitude), _mm256_and_ps(outerDifference, magnitude));
    // The maximum yields its second operand when either is NaN, so largest stands second to
    // survive one.
    largest = _mm256_max_ps(_mm256_max_ps(outer, _mm256_and_ps(middle, magnitude)), largest);
  }
  // The largest lane, without a call out of this file.
  __m128 half = _mm_max_ps(_mm256_castps256_ps128(largest), _mm256_extractf128_ps(largest, 1));
  half = _mm_max_ps(half, _mm_movehl_ps(half, half));
  half = _mm_max_ss(half, _mm_shuffle_ps(half, half, 1));
  const float lane = _mm_cvtss_f32(half);
  return lane > peak ? lane : peak;
}
