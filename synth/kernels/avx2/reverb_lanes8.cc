// Compiled with -mavx2 -mno-fma; see dsp/lanes8.h for what may be called here.
#include "synth/kernels/reverb_lanes8.h"
// Not in the player's compact engine, which keeps the four-lane form for its size.
#if !defined(HARBOR_COMPACT_LANES)

#include "dsp/lanes8.h"
#include "synth/effects/reverb.h"

namespace {

#define HARBOR_REVERB_INLINE inline __attribute__((always_inline))

// Where the lines start and how long they are, copied at compile time: the reverb's own tables would
// be shared data that this file, compiled for AVX2, should not define.
struct LineTable {
  int32_t start[Reverb::lineCount];
  int32_t length[Reverb::lineCount];
};
constexpr LineTable lineTable = [] {
  LineTable t{};
  for (int k = 0; k < Reverb::lineCount; ++k) {
    t.start[k] = Reverb::lineStarts[k];
    t.length[k] = Reverb::lineLengths[k];
  }
  return t;
}();

// Eight slots of a line from pos on, past its end to its start.
struct Ring {
  float* line;
  int32_t length;
  int32_t pos;

  HARBOR_REVERB_INLINE __m256 load() const {
    if (pos + 8 <= length) return _mm256_loadu_ps(line + pos);
    // Put together in registers: a load of eight just stored one by one would wait for the stores.
    auto at = [this](int32_t k) { return line[pos + k < length ? pos + k : pos + k - length]; };
    return _mm256_setr_ps(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
  }
  HARBOR_REVERB_INLINE void store(__m256 v) const {
    if (pos + 8 <= length) {
      _mm256_storeu_ps(line + pos, v);
      return;
    }
    alignas(32) float values[8];
    _mm256_store_ps(values, v);
    for (int32_t k = 0, at = pos; k < 8; ++k, at = at + 1 == length ? 0 : at + 1) line[at] = values[k];
  }
  HARBOR_REVERB_INLINE void advance() { pos = pos + 8 >= length ? pos + 8 - length : pos + 8; }
};

// One side's two all-passes over eight frames of the comb sum.
struct AllpassPair {
  Ring first, second;
  HARBOR_REVERB_INLINE __m256 run(__m256 sum, __m256 g1, __m256 g2) {
    __m256 d = first.load();
    __m256 w = _mm256_add_ps(sum, _mm256_mul_ps(g1, d));
    first.store(w);
    const __m256 o1 = _mm256_sub_ps(d, _mm256_mul_ps(g1, w));
    d = second.load();
    w = _mm256_add_ps(o1, _mm256_mul_ps(g2, d));
    second.store(w);
    first.advance();
    second.advance();
    return _mm256_sub_ps(d, _mm256_mul_ps(g2, w));
  }
};

}  // namespace

int renderReverbLanes8(Reverb& r, const float* send, float* mix, int frames) {
  // Rows of the comb lines: left combs 1..4, right combs 1..4.
  constexpr int combLine[8] = {0, 1, 2, 3, 6, 7, 8, 9};
  auto ring = [&r](int line) { return Ring{r.lines + lineTable.start[line], lineTable.length[line], r.linePos[line]}; };
  Ring combs[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) combs[k] = ring(combLine[k]);
  AllpassPair left{ring(4), ring(5)}, right{ring(10), ring(11)};
  const __m256 gains = _mm256_setr_ps(r.combGain[0], r.combGain[1], r.combGain[2], r.combGain[3], r.combGain[0],
                                      r.combGain[1], r.combGain[2], r.combGain[3]);
  const __m256 inverted = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1));
  const __m256 damping = _mm256_set1_ps(r.damping), inputGain = _mm256_set1_ps(r.inputGain);
  const __m256 g1 = _mm256_set1_ps(r.allpassGain[0]), g2 = _mm256_set1_ps(r.allpassGain[1]);
  const __m128 lowCut = _mm_set1_ps(r.lowCut);
  __m256 state = _mm256_loadu_ps(r.combState);
  // The low cut's states, left and right, twice: the lanes of one frame's pair.
  __m128 held = _mm_setr_ps(r.lowCutState[0], r.lowCutState[1], r.lowCutState[0], r.lowCutState[1]);
  // The low cut of a group's frames runs beside the combs of the next, so that the two chains wait
  // at the same time: pending holds the all-pass outputs of the group before, as pairs of frames in
  // the mix's order, and its place in the mix.
  __m128 pending[4] = {};
  float* pendingOut = nullptr;
  auto lowCutStep = [&](int t) {
    const __m128 pair = pending[t >> 1];
    const __m128 a = (t & 1) ? _mm_movehl_ps(pair, pair) : _mm_movelh_ps(pair, pair);
    held = _mm_add_ps(held, _mm_mul_ps(lowCut, _mm_sub_ps(a, held)));
    return _mm_sub_ps(a, held);
  };
  auto addPending = [&](__m128 first, __m128 second, int p) {
    float* at = pendingOut + 4 * p;
    _mm_storeu_ps(at, _mm_add_ps(_mm_loadu_ps(at), _mm_movelh_ps(first, second)));
  };
  int i = 0;
  for (; i + 8 <= frames; i += 8) {
    // The combs: eight frames of the eight lines turned into one register per frame, the chains run
    // and turned back.
    __m256 f[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) f[k] = combs[k].load();
    lanes8::transpose8(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    alignas(32) float xs[8];
    _mm256_store_ps(xs, _mm256_mul_ps(_mm256_loadu_ps(send + i), inputGain));
    __m128 done = _mm_setzero_ps();
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) {
      const __m256 x = _mm256_broadcast_ss(xs + t);
      const __m256 fed = _mm256_mul_ps(f[t], gains);
      const __m256 in = lanes8::select(inverted, _mm256_sub_ps(fed, x), _mm256_add_ps(fed, x));
      f[t] = state = _mm256_add_ps(state, _mm256_mul_ps(damping, _mm256_sub_ps(in, state)));
      if (pendingOut != nullptr) {
        const __m128 cut = lowCutStep(t);
        if (t & 1)
          addPending(done, cut, t >> 1);
        else
          done = cut;
      }
    }
    lanes8::transpose8(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
      combs[k].store(f[k]);
      combs[k].advance();
    }
    const __m256 outLeft = left.run(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(f[0], f[1]), f[2]), f[3]), g1, g2);
    const __m256 outRight = right.run(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(f[4], f[5]), f[6]), f[7]), g1, g2);
    // Frames 0 1 4 5 and 2 3 6 7 interleaved as in the mix.
    const __m256 low = _mm256_unpacklo_ps(outLeft, outRight), high = _mm256_unpackhi_ps(outLeft, outRight);
    pending[0] = _mm256_castps256_ps128(low);
    pending[1] = _mm256_castps256_ps128(high);
    pending[2] = _mm256_extractf128_ps(low, 1);
    pending[3] = _mm256_extractf128_ps(high, 1);
    pendingOut = mix + 2 * i;
  }
  if (pendingOut != nullptr) {
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
      const __m128 first = lowCutStep(2 * p);
      addPending(first, lowCutStep(2 * p + 1), p);
    }
  }
  _mm256_storeu_ps(r.combState, state);
  alignas(16) float h[4];
  _mm_store_ps(h, held);
  r.lowCutState[0] = h[0];
  r.lowCutState[1] = h[1];
  for (int k = 0; k < 8; ++k) r.linePos[combLine[k]] = combs[k].pos;
  r.linePos[4] = left.first.pos;
  r.linePos[5] = left.second.pos;
  r.linePos[10] = right.first.pos;
  r.linePos[11] = right.second.pos;
  return i;
}

#endif
