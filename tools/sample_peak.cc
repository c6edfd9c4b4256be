#include "tools/sample_peak.h"

#include <cfloat>
#include <cmath>

#include "dsp/lane_choice.h"

#if defined(HARBOR_HAVE_LANES4)
#include <emmintrin.h>
#endif

float largestSample(const StereoFrame* frames, uint32_t count, bool& finite) {
  const float* samples = &frames[0].left;
  const uint32_t total = 2 * count;
  uint32_t i = 0;
  float largest = 0.0f;
  finite = true;
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 finiteLimit = _mm_set1_ps(FLT_MAX);
    __m128 top = _mm_setzero_ps(), beyond = _mm_setzero_ps();
    for (; i + 4 <= total; i += 4) {
      const __m128 a = _mm_and_ps(_mm_loadu_ps(samples + i), magnitude);
      top = _mm_max_ps(top, a);
      beyond = _mm_or_ps(beyond, _mm_cmpnle_ps(a, finiteLimit));  // infinity, or NaN
    }
    float lanes[4];
    _mm_storeu_ps(lanes, top);
    for (const float lane : lanes) largest = lane > largest ? lane : largest;
    finite = _mm_movemask_ps(beyond) == 0;
  }
#endif
  for (; i < total; ++i) {
    const float a = std::fabs(samples[i]);
    largest = a > largest ? a : largest;
    finite = finite && a <= FLT_MAX;
  }
  return largest;
}
