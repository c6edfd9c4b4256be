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
    // The product with scale is rounded to an integer before factor spreads the steps apart: 2.4
    // becomes 2, and factor 1000 makes it 2000, which ends as about 0.061 with a zero pattern.
    const __m256i v = _mm256_mullo_epi32(_mm256_cvtps_epi32(_mm256_mul_ps(_mm256_loadu_ps(input + i), s)), f);
    // The clamp comes before the XOR, so the pattern acts on values within -32767..32767.
    const __m256i clamped = _mm256_min_epi32(_mm256_max_epi32(v, low), high);
    _mm256_storeu_ps(output + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_xor_si256(clamped, xorPattern)), outputScale));
  }
  return i;
}
