// Compiled for AVX-512: only intrinsics and this file's own helpers run here, so that no shared
// inline function is emitted in an AVX-512 form that a processor without it could be given.
#include "synth/kernels/voice_lanes16.h"

// GCC 12 takes the deliberately undefined source register of its AVX-512 shuffle intrinsics for an
// uninitialized value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "synth/block_buffers.h"
#include "synth/kernels/filter_loops.h"
#include "synth/voice.h"

#if defined(__GNUC__)
#define HARBOR_ALWAYS_INLINE __attribute__((always_inline))
#else
#define HARBOR_ALWAYS_INLINE
#endif

namespace {

constexpr int lanes = 16;
using filter_loops::idleKind;
using filter_loops::kindCount;
using filter_loops::mixedKind;

inline bool filtering(uint32_t response) { return response >= 1 && response <= 5; }

// Sixteen rows of sixteen floats turned into sixteen columns: pairs, then quads within each 128-bit
// block, then the blocks.
HARBOR_ALWAYS_INLINE inline void transpose16(__m512* r) {
  __m512 t[lanes];
  for (int j = 0; j < lanes; j += 2) {
    t[j] = _mm512_unpacklo_ps(r[j], r[j + 1]);
    t[j + 1] = _mm512_unpackhi_ps(r[j], r[j + 1]);
  }
  for (int j = 0; j < lanes; j += 4) {
    for (int k = 0; k < 2; ++k) {
      const __m512d a = _mm512_castps_pd(t[j + k]), b = _mm512_castps_pd(t[j + k + 2]);
      r[j + 2 * k] = _mm512_castpd_ps(_mm512_unpacklo_pd(a, b));
      r[j + 2 * k + 1] = _mm512_castpd_ps(_mm512_unpackhi_pd(a, b));
    }
  }
  // Row j + m now holds, in block b, column 4b + m of rows j .. j + 3.
  for (int j = 0; j < lanes; j += 8) {
    for (int k = 0; k < 4; ++k) {
      t[j + k] = _mm512_shuffle_f32x4(r[j + k], r[j + k + 4], _MM_SHUFFLE(2, 0, 2, 0));
      t[j + k + 4] = _mm512_shuffle_f32x4(r[j + k], r[j + k + 4], _MM_SHUFFLE(3, 1, 3, 1));
    }
  }
  for (int k = 0; k < 8; ++k) {
    r[k] = _mm512_shuffle_f32x4(t[k], t[k + 8], _MM_SHUFFLE(2, 0, 2, 0));
    r[k + 8] = _mm512_shuffle_f32x4(t[k], t[k + 8], _MM_SHUFFLE(3, 1, 3, 1));
  }
}

// Per lane: the response, coefficients and states of one filter; the selections are mask registers.
struct FilterLanes {
  __m512 cutoff, damping, low, band;
  __mmask16 active;                              // lanes whose response filters
  __mmask16 pickLow, pickBand, pickPeak;         // output selection per lane
  __mmask16 pickSums, pickHighOrSums;            // notch or peak; high, notch or peak
  int kind;  // 1..5: every voice lane has that response; idleKind: none filters; 0: mixed

  // filters[v]: lane v's filter, used where used[v].
  void load(VoiceFilter* const* filters, int laneCount, const bool* used) {
    alignas(64) float c[lanes] = {}, q[lanes] = {}, l[lanes] = {}, b[lanes] = {};
    alignas(64) int32_t response[lanes] = {};
    for (int v = 0; v < laneCount; ++v) {
      const VoiceFilter& f = *filters[v];
      c[v] = f.cutoffCoef;
      q[v] = f.damping;
      l[v] = f.low;
      b[v] = f.band;
      response[v] = used[v] ? (f.mode & 7) : 0;
    }
    cutoff = _mm512_load_ps(c);
    damping = _mm512_load_ps(q);
    low = _mm512_load_ps(l);
    band = _mm512_load_ps(b);
    const __m512i codes = _mm512_load_si512(response);
    auto is = [&](int r) { return _mm512_cmpeq_epi32_mask(codes, _mm512_set1_epi32(r)); };
    pickLow = is(1);
    pickBand = is(2);
    pickPeak = is(5);
    pickSums = static_cast<__mmask16>(is(4) | pickPeak);
    pickHighOrSums = static_cast<__mmask16>(is(3) | pickSums);
    active = static_cast<__mmask16>(pickLow | pickBand | pickHighOrSums);
    kind = filtering(static_cast<uint32_t>(response[0])) ? response[0] : idleKind;
    for (int v = 1; v < laneCount; ++v) {
      const int other = filtering(static_cast<uint32_t>(response[v])) ? response[v] : idleKind;
      if (other != kind) kind = mixedKind;
    }
  }

  void store(VoiceFilter* const* filters, int laneCount) const {
    alignas(64) float l[lanes], b[lanes];
    _mm512_store_ps(l, low);
    _mm512_store_ps(b, band);
    for (int v = 0; v < laneCount; ++v) {
      if ((active >> v & 1) == 0) continue;  // bypassed or unused: the states stay
      VoiceFilter& f = *filters[v];
      f.low = l[v];
      f.band = b[v];
    }
  }
};

// One sample of the doubled recurrence in every lane, as VoiceFilter's step.
template <int kind>
HARBOR_ALWAYS_INLINE inline __m512 filterStep(__m512 x, __m512 cutoff, __m512 damping, __m512& low, __m512& band,
                                              const FilterLanes& f) {
  if constexpr (kind == idleKind) return x;
  low = _mm512_add_ps(low, _mm512_mul_ps(cutoff, band));
  __m512 high = _mm512_sub_ps(_mm512_sub_ps(x, _mm512_mul_ps(damping, band)), low);
  band = _mm512_add_ps(band, _mm512_mul_ps(cutoff, high));
  low = _mm512_add_ps(low, _mm512_mul_ps(cutoff, band));
  high = _mm512_sub_ps(_mm512_sub_ps(x, _mm512_mul_ps(damping, band)), low);
  band = _mm512_add_ps(band, _mm512_mul_ps(cutoff, high));
  if constexpr (kind == 1) return low;
  if constexpr (kind == 2) return band;
  if constexpr (kind == 3) return high;
  if constexpr (kind == 4) return _mm512_add_ps(high, low);
  if constexpr (kind == 5) return _mm512_add_ps(_mm512_add_ps(high, band), low);
  // Notch is high + low, peak (high + band) + low: the sums built in their lanes only, then the
  // picks, which exclude each other; a lane with none keeps its input.
  __m512 sums = _mm512_mask_add_ps(high, f.pickPeak, high, band);
  sums = _mm512_mask_add_ps(sums, f.pickSums, sums, low);
  __m512 out = _mm512_mask_mov_ps(x, f.pickHighOrSums, sums);
  out = _mm512_mask_mov_ps(out, f.pickLow, low);
  return _mm512_mask_mov_ps(out, f.pickBand, band);
}

enum Routing : int32_t { firstOnly = 0, parallel = 2 };

// Sixteen voices' filter stage: setup from the voices, one sample at a time, states back at the end.
// The third filter is the distortion stage of the voices whose distortion is a filter.
struct SixteenVoices {
  static constexpr int width = lanes;  // samples per block as lanes per set
  using Vector = __m512;
  FilterLanes first, second, third;
  __m512 weight1, weight2;
  __m512 low1, band1, low2, band2, low3, band3;
  VoiceFilter* filters[3][lanes];  // each lane's first, second and distortion filter
  __mmask16 isParallel;
  bool onlyFirst;  // every lane filter 1 alone
  const float* in[lanes];
  float* const* mono;
  int count;

  void setup(SynthVoice* const* voices, float* const* buffers, int laneCount) {
    alignas(64) static const float silence[maxBlockFrames] = {};  // input of the spare lanes
    bool usesFirst[lanes] = {}, usesSecond[lanes] = {}, usesThird[lanes] = {};
    alignas(64) float gain1[lanes] = {}, gain2[lanes] = {};
    unsigned parallelLanes = 0, serialLanes = 0;
    for (int v = 0; v < laneCount; ++v) {
      const int32_t routing = voices[v]->filterRouting;
      usesFirst[v] = true;
      usesSecond[v] = routing != firstOnly;
      usesThird[v] = voices[v]->distortion.filters();
      filters[0][v] = &voices[v]->filter1;
      filters[1][v] = &voices[v]->filter2;
      filters[2][v] = &voices[v]->distortion.filterLeft;
      parallelLanes |= (routing == parallel ? 1u : 0u) << v;
      serialLanes |= (routing != parallel && routing != firstOnly ? 1u : 0u) << v;
      gain1[v] = voices[v]->filter1Gain;
      gain2[v] = voices[v]->filter2Gain;
    }
    first.load(filters[0], laneCount, usesFirst);
    second.load(filters[1], laneCount, usesSecond);
    third.load(filters[2], laneCount, usesThird);
    isParallel = static_cast<__mmask16>(parallelLanes);
    onlyFirst = (parallelLanes | serialLanes) == 0;
    weight1 = _mm512_load_ps(gain1);
    weight2 = _mm512_load_ps(gain2);
    low1 = first.low;
    band1 = first.band;
    low2 = second.low;
    band2 = second.band;
    low3 = third.low;
    band3 = third.band;
    for (int v = 0; v < lanes; ++v) in[v] = v < laneCount ? buffers[v] : silence;
    mono = buffers;
    count = laneCount;
  }

  template <int kind1, int kind2, int kind3>
  HARBOR_ALWAYS_INLINE inline __m512 stepValue(__m512 x) {
    const __m512 routed = routedValue<kind1, kind2>(x);
    if constexpr (kind3 == idleKind) return routed;
    return filterStep<kind3>(routed, third.cutoff, third.damping, low3, band3, third);
  }

  // The two filters in the lanes' routings.
  template <int kind1, int kind2>
  HARBOR_ALWAYS_INLINE inline __m512 routedValue(__m512 x) {
    const __m512 y = filterStep<kind1>(x, first.cutoff, first.damping, low1, band1, first);
    if constexpr (kind2 == idleKind) {
      if (onlyFirst) return y;
    }
    // Filter 2 reads the unfiltered signal in parallel routing and filter 1's output in serial.
    const __m512 x2 = _mm512_mask_mov_ps(y, isParallel, x);
    const __m512 z = filterStep<kind2>(x2, second.cutoff, second.damping, low2, band2, second);
    // Serial lanes give filter 2's output; so do those that use filter 1 alone, whose filter 2 does
    // not filter and so passes its input, filter 1's output, through unchanged.
    return _mm512_mask_add_ps(z, isParallel, _mm512_mul_ps(y, weight1), _mm512_mul_ps(z, weight2));
  }

  template <int kind1, int kind2, int kind3>
  HARBOR_ALWAYS_INLINE inline void step(int i) {
    alignas(64) float x[lanes], r[lanes];
    for (int v = 0; v < lanes; ++v) x[v] = in[v][i];
    _mm512_store_ps(r, stepValue<kind1, kind2, kind3>(_mm512_load_ps(x)));
    for (int v = 0; v < count; ++v) mono[v][i] = r[v];
  }

  // Samples i .. i + 15 of all lanes, read and written as rows of sixteen and turned into columns.
  HARBOR_ALWAYS_INLINE inline void loadColumns(int i, __m512* columns) const {
    for (int v = 0; v < lanes; ++v) columns[v] = _mm512_loadu_ps(in[v] + i);
    transpose16(columns);
  }
  HARBOR_ALWAYS_INLINE inline void storeColumns(int i, __m512* columns) const {
    transpose16(columns);
    for (int v = 0; v < count; ++v) _mm512_storeu_ps(mono[v] + i, columns[v]);
  }

  void finish() {
    first.low = low1;
    first.band = band1;
    second.low = low2;
    second.band = band2;
    third.low = low3;
    third.band = band3;
    first.store(filters[0], count);
    second.store(filters[1], count);
    third.store(filters[2], count);
  }
};

}  // namespace

bool renderVoiceFilterLanes16(SynthVoice* const* voices, float* const* mono, int laneCount, int frames) {
  using Loops = filter_loops::Loops<SixteenVoices>;
  // The voices come ordered by filterGroupKey, those that use only filter 1 first. Where the others
  // fit in one set, those go in the low set alone, whose second filter then stays idle.
  int split = laneCount < lanes ? laneCount : lanes;
  if (laneCount > lanes) {
    int onlyFirst = 0;
    while (onlyFirst < laneCount && voices[onlyFirst]->filterRouting == firstOnly) ++onlyFirst;
    if (onlyFirst > 0 && onlyFirst <= lanes && laneCount - onlyFirst <= lanes) split = onlyFirst;
  }
  SixteenVoices low, high;
  low.setup(voices, mono, split);
  if (laneCount <= lanes) {
    if (low.third.kind != idleKind) {
      Loops::oneDistorted(low, frames);
    } else {
      Loops::one[low.first.kind * kindCount + low.second.kind](low, frames);
    }
  } else {
    high.setup(voices + split, mono + split, laneCount - split);
    const int distorted = (low.third.kind != idleKind ? 1 : 0) | (high.third.kind != idleKind ? 2 : 0);
    // One loop for both sets; where their responses differ, the lanes select theirs.
    const int kinds = Loops::sharedKinds(low.first.kind, low.second.kind, high.first.kind, high.second.kind);
    if (distorted != 0) {
      Loops::twoDistorted[low.second.kind == idleKind ? 1 : 0][distorted](low, high, frames);
    } else if (low.second.kind == idleKind && high.second.kind != idleKind) {
      Loops::twoLowIdle[kinds - kinds % kindCount + high.second.kind](low, high, frames);
    } else {
      Loops::two[kinds](low, high, frames);
    }
    high.finish();
  }
  low.finish();
  return true;
}

void rampGainLanes16(SynthVoice* const* voices, float* const* gains, int laneCount, int frames) {
  for (int first = 0; first < laneCount; first += lanes) {
    const int n = laneCount - first < lanes ? laneCount - first : lanes;
    alignas(64) float start[lanes] = {}, step[lanes] = {};
    for (int v = 0; v < n; ++v) {
      start[v] = voices[first + v]->amplitude;
      step[v] = voices[first + v]->amplitudeStep;
    }
    __m512 gain = _mm512_load_ps(start);
    const __m512 steps = _mm512_load_ps(step);
    float* const* out = gains + first;
    int i = 0;
    for (; i + lanes <= frames; i += lanes) {  // sixteen frames, turned from columns into rows
      __m512 g[lanes];
      g[0] = gain;
      for (int j = 1; j < lanes; ++j) g[j] = _mm512_add_ps(g[j - 1], steps);
      gain = _mm512_add_ps(g[lanes - 1], steps);
      transpose16(g);
      for (int v = 0; v < n; ++v) _mm512_storeu_ps(out[v] + i, g[v]);
    }
    for (; i < frames; ++i) {
      alignas(64) float g[lanes];
      _mm512_store_ps(g, gain);
      for (int v = 0; v < n; ++v) out[v][i] = g[v];
      gain = _mm512_add_ps(gain, steps);
    }
    _mm512_store_ps(start, gain);
    for (int v = 0; v < n; ++v) voices[first + v]->amplitude = start[v];
  }
}

void mixWithGainsLanes16(const float* mono, const float* gains, float left, float right, float* out, int frames) {
  const __m512 leftGain = _mm512_set1_ps(left), rightGain = _mm512_set1_ps(right);
  // Frames 0 .. 7 and 8 .. 15 of the left (indices 0 .. 15) and right (16 .. 31) values, in pairs.
  const __m512i firstHalf = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i secondHalf = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  int i = 0;
  for (; i + lanes <= frames; i += lanes) {
    const __m512 y = _mm512_mul_ps(_mm512_loadu_ps(mono + i), _mm512_loadu_ps(gains + i));
    const __m512 toLeft = _mm512_mul_ps(y, leftGain), toRight = _mm512_mul_ps(y, rightGain);
    float* frame = out + 2 * i;
    _mm512_storeu_ps(frame, _mm512_add_ps(_mm512_loadu_ps(frame), _mm512_permutex2var_ps(toLeft, firstHalf, toRight)));
    _mm512_storeu_ps(frame + lanes, _mm512_add_ps(_mm512_loadu_ps(frame + lanes),
                                                  _mm512_permutex2var_ps(toLeft, secondHalf, toRight)));
  }
  for (; i < frames; ++i) {
    const float y = mono[i] * gains[i];
    out[2 * i] += y * left;
    out[2 * i + 1] += y * right;
  }
}
