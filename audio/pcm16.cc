#include "audio/pcm16.h"

#include <cmath>

#include "dsp/lane_choice.h"

namespace {

// Nearest 32-bit integer with halves to even, whatever the rounding mode: the truncation toward zero
// is exact in every mode, and so is the fraction left (x is the product of two floats, well inside
// the 53-bit range here). It truncates to 32 bits, one SSE2 instruction, where a 64-bit conversion
// is x87 code on 32-bit x86. A value beyond the 32-bit range saturates with its sign, so that an
// overflowing positive sample is clamped high rather than wrapping to the negative end; NaN carries
// no level and becomes silence.
int32_t roundHalfEven(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.5) return INT32_MAX;
  if (x < -2147483648.0) return INT32_MIN;
  const int32_t whole = static_cast<int32_t>(x);  // toward zero
  const double rest = x - whole;                  // exact, in (-1, 1)
  // Away from zero past the half, and at the half only from an odd neighbour; worked out without
  // branches, which a signal would make the processor mispredict half of the time.
  const int32_t odd = whole & 1;
  const int32_t up = static_cast<int32_t>(rest > 0.5) | (static_cast<int32_t>(rest == 0.5) & odd);
  const int32_t down = static_cast<int32_t>(rest < -0.5) | (static_cast<int32_t>(rest == -0.5) & odd);
  return whole + up - down;
}

}  // namespace

namespace {

int32_t clampSample(int32_t value, uint32_t& clamped) {
  if (value > pcm16Limit) {
    ++clamped;
    return pcm16Limit;
  }
  if (value < -pcm16Limit) {
    ++clamped;
    return -pcm16Limit;
  }
  return value;
}

void storeSample(int32_t value, uint8_t* out) {
  const uint16_t bits = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>(bits);
  out[1] = static_cast<uint8_t>(bits >> 8);
}

#if defined(HARBOR_HAVE_LANES4)
// A frame's two samples side by side, by the same rule: the clamp comes first here, which gives the
// same result (a value past ±32600.5 rounds past ±32600, one inside it rounds inside), and is counted
// where the scalar form's rounded value would pass the limit; NaN becomes 0 and is not counted.
uint32_t convertToPcm16Lanes(const StereoFrame* frames, uint32_t frameCount, float volumeFactor, uint8_t* out) {
  const __m128d factor = _mm_set1_pd(volumeFactor);
  const __m128d high = _mm_set1_pd(pcm16Limit), low = _mm_set1_pd(-pcm16Limit);
  const __m128d beyondHigh = _mm_set1_pd(pcm16Limit + 0.5), beyondLow = _mm_set1_pd(-pcm16Limit - 0.5);
  const __m128d half = _mm_set1_pd(0.5), minusHalf = _mm_set1_pd(-0.5);
  const __m128i one = _mm_set1_epi32(1);
  uint32_t clamped = 0;
  for (uint32_t i = 0; i < frameCount; ++i) {
    // One 8-byte load of the frame, which is aligned to its floats only.
    const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&frames[i])));
    const __m128d x = _mm_mul_pd(_mm_cvtps_pd(pair), factor);
    const __m128d beyond = _mm_or_pd(_mm_cmpgt_pd(x, beyondHigh), _mm_cmplt_pd(x, beyondLow));
    const int beyondLanes = _mm_movemask_pd(beyond);
    clamped += static_cast<uint32_t>((beyondLanes & 1) + (beyondLanes >> 1));
    const __m128d inside = _mm_and_pd(_mm_min_pd(_mm_max_pd(x, low), high), _mm_cmpord_pd(x, x));
    const __m128i whole = _mm_cvttpd_epi32(inside);  // toward zero, in the two low lanes
    const __m128d rest = _mm_sub_pd(inside, _mm_cvtepi32_pd(whole));
    const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(whole, one), one);
    // The 64-bit masks of the double lanes, narrowed to the 32-bit lanes of whole.
    const auto narrow = [](__m128d mask) { return _mm_shuffle_epi32(_mm_castpd_si128(mask), _MM_SHUFFLE(2, 0, 2, 0)); };
    const __m128i up = _mm_or_si128(narrow(_mm_cmpgt_pd(rest, half)), _mm_and_si128(narrow(_mm_cmpeq_pd(rest, half)), odd));
    const __m128i down =
        _mm_or_si128(narrow(_mm_cmplt_pd(rest, minusHalf)), _mm_and_si128(narrow(_mm_cmpeq_pd(rest, minusHalf)), odd));
    const __m128i rounded = _mm_add_epi32(_mm_sub_epi32(whole, up), down);  // masks are -1
    const int32_t samples = _mm_cvtsi128_si32(_mm_packs_epi32(rounded, rounded));  // left low, right high
    storeSample(static_cast<int16_t>(samples & 0xFFFF), out + 4 * i);
    storeSample(static_cast<int16_t>(samples >> 16), out + 4 * i + 2);
  }
  return clamped;
}
#endif

}  // namespace

uint32_t convertToPcm16(const StereoFrame* frames, uint32_t frameCount, float volumeFactor, uint8_t* out) {
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) return convertToPcm16Lanes(frames, frameCount, volumeFactor, out);
#endif
  const double factor = volumeFactor;
  uint32_t clamped = 0;
  for (uint32_t i = 0; i < frameCount; ++i) {
    storeSample(clampSample(roundHalfEven(frames[i].left * factor), clamped), out + 4 * i);
    storeSample(clampSample(roundHalfEven(frames[i].right * factor), clamped), out + 4 * i + 2);
  }
  return clamped;
}

uint32_t countPcm16Clamps(const StereoFrame* frames, uint32_t frameCount, float volumeFactor) {
  // 32600.5 rounds (half to even) to 32600, anything beyond it to more; NaN compares false.
  const double factor = volumeFactor;
  uint32_t clamped = 0;
  for (uint32_t i = 0; i < frameCount; ++i) {
    clamped += std::fabs(frames[i].left * factor) > 32600.5 ? 1u : 0u;
    clamped += std::fabs(frames[i].right * factor) > 32600.5 ? 1u : 0u;
  }
  return clamped;
}
