/*
 * Works out the two filters for a sample rate and runs stereo frames through them in series,
 * adding each side's squared output to a running energy. All memory between calls lives in the
 * caller's state, loaded on entry and stored on exit, so a stream can be split at any frame. The
 * SSE2 form holds the two sides in the two lanes of each register and does the portable loop's
 * operations in the same order; where the lanes are not built, its name forwards to that loop.
 */
#include "tools/k_weighting.h"

#include <cmath>
#include <numbers>

#if defined(HARBOR_HAVE_LANES4)
#include <emmintrin.h>
#endif

KWeighting designKWeighting(double sampleRate) {
  KWeighting k{};
  // The shelf: +4 dB above about 1.7 kHz.
  {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    // The tangent makes the bilinear transform land exactly on f0; at 48000 Hz t is about 0.1105.
    // f0 must lie below half the sample rate, as the tangent turns negative past that.
    const double t = std::tan(std::numbers::pi * f0 / sampleRate);
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + t / q + t * t;
    // At zero frequency b0 + b1 + b2 and 1 + a1 + a2 both come to 4 t * t / a0, a gain of 1; at
    // half the sample rate the gain is vh, about 1.585.
    k.shelf = {(vh + vb * t / q + t * t) / a0, 2.0 * (t * t - vh) / a0, (vh - vb * t / q + t * t) / a0,
               2.0 * (t * t - 1.0) / a0, (1.0 - t / q + t * t) / a0};
  }
  // The high pass at about 38 Hz; its gain at high frequencies stays 1, so the feed-forward part
  // is left unnormalised.
  {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double t = std::tan(std::numbers::pi * f0 / sampleRate);
    const double a0 = 1.0 + t / q + t * t;
    // 1 - 2 + 1 is 0, so a constant offset dies out. Both loops have these three values built in
    // as y - (y1 + y1) + y2 and never read them from here, so changing them takes a change there
    // too.
    k.highPass = {1.0, -2.0, 1.0, 2.0 * (t * t - 1.0) / a0, (1.0 - t / q + t * t) / a0};
  }
  return k;
}

// Each output waits on the one before through one product and one difference only: the rest of
// the sum, with the output two back, is formed ahead of it.
void kWeighPortable(const KWeighting& k, KWeightingState& state, const StereoFrame* frames, uint32_t count) {
  const Biquad& s = k.shelf;
  const Biquad& h = k.highPass;
  for (int side = 0; side < 2; ++side) {
    double x1 = state.x1[side], x2 = state.x2[side], y1 = state.y1[side], y2 = state.y2[side];
    double w1 = state.w1[side], w2 = state.w2[side], energy = state.energy[side];
    for (uint32_t i = 0; i < count; ++i) {
      const double x = side == 0 ? frames[i].left : frames[i].right;
      const double y = (((s.b0 * x + s.b1 * x1) + s.b2 * x2) - s.a2 * y2) - s.a1 * y1;
      const double w = (((y - (y1 + y1)) + y2) - h.a2 * w2) - h.a1 * w1;
      energy = energy + w * w;
      // Oldest first: overwriting x1 before x2 has taken it would lose the input two back.
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      w2 = w1;
      w1 = w;
    }
    state.x1[side] = x1, state.x2[side] = x2, state.y1[side] = y1, state.y2[side] = y2;
    state.w1[side] = w1, state.w2[side] = w2, state.energy[side] = energy;
  }
}

#if defined(HARBOR_HAVE_LANES4)
void kWeighSse2(const KWeighting& k, KWeightingState& state, const StereoFrame* frames, uint32_t count) {
  const __m128d sb0 = _mm_set1_pd(k.shelf.b0), sb1 = _mm_set1_pd(k.shelf.b1), sb2 = _mm_set1_pd(k.shelf.b2);
  const __m128d sa1 = _mm_set1_pd(k.shelf.a1), sa2 = _mm_set1_pd(k.shelf.a2);
  const __m128d ha1 = _mm_set1_pd(k.highPass.a1), ha2 = _mm_set1_pd(k.highPass.a2);
  // Lane 0 is side 0. The loads are unaligned because the state promises only a double's
  // alignment.
  __m128d x1 = _mm_loadu_pd(state.x1), x2 = _mm_loadu_pd(state.x2), y1 = _mm_loadu_pd(state.y1);
  __m128d y2 = _mm_loadu_pd(state.y2), w1 = _mm_loadu_pd(state.w1), w2 = _mm_loadu_pd(state.w2);
  __m128d energy = _mm_loadu_pd(state.energy);
  for (uint32_t i = 0; i < count; ++i) {
    // One 8-byte load of the frame, which is aligned to its floats only.
    const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&frames[i])));
    const __m128d x = _mm_cvtps_pd(pair);
    const __m128d ahead = _mm_sub_pd(
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(sb0, x), _mm_mul_pd(sb1, x1)), _mm_mul_pd(sb2, x2)), _mm_mul_pd(sa2, y2));
    const __m128d y = _mm_sub_pd(ahead, _mm_mul_pd(sa1, y1));
    const __m128d highAhead = _mm_sub_pd(_mm_add_pd(_mm_sub_pd(y, _mm_add_pd(y1, y1)), y2), _mm_mul_pd(ha2, w2));
    const __m128d w = _mm_sub_pd(highAhead, _mm_mul_pd(ha1, w1));
    energy = _mm_add_pd(energy, _mm_mul_pd(w, w));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    w2 = w1;
    w1 = w;
  }
  _mm_storeu_pd(state.x1, x1), _mm_storeu_pd(state.x2, x2), _mm_storeu_pd(state.y1, y1);
  _mm_storeu_pd(state.y2, y2), _mm_storeu_pd(state.w1, w1), _mm_storeu_pd(state.w2, w2);
  _mm_storeu_pd(state.energy, energy);
}
#else
void kWeighSse2(const KWeighting& k, KWeightingState& state, const StereoFrame* frames, uint32_t count) {
  kWeighPortable(k, state, frames, count);
}
#endif
