// Compiled with -mavx2 -mno-fma: only intrinsics and this file's own helpers run here, so that no
// shared inline function is emitted in an AVX2 form that a processor without it could be given.
#include "synth/kernels/voice_lanes8.h"

#include <immintrin.h>


#include "dsp/lanes8.h"
#include "synth/block_buffers.h"
#include "synth/kernels/filter_loops.h"
#include "synth/voice.h"

#if defined(__GNUC__)
#define HARBOR_ALWAYS_INLINE __attribute__((always_inline))
#else
#define HARBOR_ALWAYS_INLINE
#endif

namespace {

constexpr int lanes = 8;
using filter_loops::idleKind;
using filter_loops::kindCount;
using filter_loops::mixedKind;

inline bool filtering(uint32_t response) { return response >= 1 && response <= 5; }

// mask is all ones or all zeros per lane.
inline __m256 select(__m256 mask, __m256 ifSet, __m256 ifClear) { return _mm256_blendv_ps(ifClear, ifSet, mask); }

inline float allBits() {
  union {
    uint32_t bits;
    float value;
  } u{0xFFFFFFFFu};
  return u.value;
}

// The compact engine keeps one copy of what each of the three filters does per block.
#if defined(HARBOR_COMPACT_LANES) && defined(__GNUC__)
#define HARBOR_COMPACT_OUT_OF_LINE __attribute__((noinline))
#else
#define HARBOR_COMPACT_OUT_OF_LINE
#endif

// Per lane: the response, coefficients and states of one filter.
struct FilterLanes {
  __m256 cutoff, damping, low, band;
  __m256 active;                                          // lanes whose response filters
  __m256 pickLow, pickBand, pickHigh, pickPeak;  // output selection per lane
  __m256 pickSums;                               // notch or peak
  int kind;  // 1..5: every voice lane has that response; idleKind: none filters; 0: mixed

  // filters[v]: lane v's filter, used where used[v].
  HARBOR_COMPACT_OUT_OF_LINE void load(VoiceFilter* const* filters, int laneCount, const bool* used) {
    alignas(32) float c[lanes] = {}, q[lanes] = {}, l[lanes] = {}, b[lanes] = {};
    alignas(32) int32_t response[lanes] = {};
    for (int v = 0; v < laneCount; ++v) {
      const VoiceFilter& f = *filters[v];
      c[v] = f.cutoffCoef;
      q[v] = f.damping;
      l[v] = f.low;
      b[v] = f.band;
      response[v] = used[v] ? (f.mode & 7) : 0;
    }
    cutoff = _mm256_load_ps(c);
    damping = _mm256_load_ps(q);
    low = _mm256_load_ps(l);
    band = _mm256_load_ps(b);
    const __m256i codes = _mm256_load_si256(reinterpret_cast<const __m256i*>(response));
    auto is = [&](int r) { return _mm256_castsi256_ps(_mm256_cmpeq_epi32(codes, _mm256_set1_epi32(r))); };
    pickLow = is(1);
    pickBand = is(2);
    pickHigh = is(3);
    pickPeak = is(5);
    pickSums = _mm256_or_ps(is(4), pickPeak);
    active = _mm256_or_ps(_mm256_or_ps(pickLow, pickBand), _mm256_or_ps(pickHigh, pickSums));
    kind = filtering(static_cast<uint32_t>(response[0])) ? response[0] : idleKind;
    for (int v = 1; v < laneCount; ++v) {
      const int other = filtering(static_cast<uint32_t>(response[v])) ? response[v] : idleKind;
      if (other != kind) kind = mixedKind;
    }
  }

  HARBOR_COMPACT_OUT_OF_LINE void store(VoiceFilter* const* filters, int laneCount) const {
    alignas(32) float l[lanes], b[lanes];
    alignas(32) int32_t a[lanes];
    _mm256_store_ps(l, low);
    _mm256_store_ps(b, band);
    _mm256_store_ps(reinterpret_cast<float*>(a), active);
    for (int v = 0; v < laneCount; ++v) {
      if (a[v] == 0) continue;  // bypassed or unused: the states stay
      VoiceFilter& f = *filters[v];
      f.low = l[v];
      f.band = b[v];
    }
  }
};

// One sample of the doubled recurrence in every lane, as VoiceFilter's step.
template <int kind>
HARBOR_ALWAYS_INLINE inline __m256 filterStep(__m256 x, __m256 cutoff, __m256 damping, __m256& low, __m256& band,
                                              const FilterLanes& f) {
  if constexpr (kind == idleKind) return x;
  low = _mm256_add_ps(low, _mm256_mul_ps(cutoff, band));
  __m256 high = _mm256_sub_ps(_mm256_sub_ps(x, _mm256_mul_ps(damping, band)), low);
  band = _mm256_add_ps(band, _mm256_mul_ps(cutoff, high));
  low = _mm256_add_ps(low, _mm256_mul_ps(cutoff, band));
  high = _mm256_sub_ps(_mm256_sub_ps(x, _mm256_mul_ps(damping, band)), low);
  band = _mm256_add_ps(band, _mm256_mul_ps(cutoff, high));
  if constexpr (kind == 1) return low;
  if constexpr (kind == 2) return band;
  if constexpr (kind == 3) return high;
  if constexpr (kind == 4) return _mm256_add_ps(high, low);
  if constexpr (kind == 5) return _mm256_add_ps(_mm256_add_ps(high, band), low);
  // Notch is high + low, peak (high + band) + low: one sum for both, from high + band in the peak
  // lanes. The picks exclude each other; a lane with none keeps its input.
  const __m256 sums = _mm256_add_ps(select(f.pickPeak, _mm256_add_ps(high, band), high), low);
  __m256 out = select(f.pickLow, low, x);
  out = select(f.pickBand, band, out);
  out = select(f.pickHigh, high, out);
  return select(f.pickSums, sums, out);
}

enum Routing : int32_t { firstOnly = 0, parallel = 2 };

// The distortion stage of the voices whose distortion is a filter runs in their lanes too. The fast
// engine has loops of their own for the blocks that have such voices; the compact engine keeps its
// one loop, which takes that stage where a set has such a voice (a branch that goes the same way
// through the block).
#if defined(HARBOR_COMPACT_LANES)
constexpr bool distortionLoops = false;
#else
constexpr bool distortionLoops = true;
#endif

// Eight voices' filter stage: setup from the voices, one sample at a time, states back at the end.
// The third filter is the distortion stage of the voices whose distortion is a filter.
struct EightVoices {
  static constexpr int width = lanes;  // samples per block as lanes per set
  using Vector = __m256;
  FilterLanes first, second, third;
  __m256 isParallel, weight1, weight2;
  __m256 low1, band1, low2, band2, low3, band3;
  VoiceFilter* filters[3][lanes];  // each lane's first, second and distortion filter
  const float* in[lanes];
  float* const* mono;
  int count;

  void setup(SynthVoice* const* voices, float* const* buffers, int laneCount) {
    alignas(32) static const float silence[maxBlockFrames] = {};  // input of the spare lanes
    bool usesFirst[lanes] = {}, usesSecond[lanes] = {}, usesThird[lanes] = {};
    alignas(32) float parallelMask[lanes] = {}, gain1[lanes] = {}, gain2[lanes] = {};
    for (int v = 0; v < laneCount; ++v) {
      const int32_t routing = voices[v]->filterRouting;
      usesFirst[v] = true;
      usesSecond[v] = routing != firstOnly;
      usesThird[v] = voices[v]->distortion.filters();
      filters[0][v] = &voices[v]->filter1;
      filters[1][v] = &voices[v]->filter2;
      filters[2][v] = &voices[v]->distortion.filterLeft;
      parallelMask[v] = routing == parallel ? allBits() : 0.0f;
      gain1[v] = voices[v]->filter1Gain;
      gain2[v] = voices[v]->filter2Gain;
    }
    first.load(filters[0], laneCount, usesFirst);
    second.load(filters[1], laneCount, usesSecond);
    third.load(filters[2], laneCount, usesThird);
    isParallel = _mm256_load_ps(parallelMask);
    weight1 = _mm256_load_ps(gain1);
    weight2 = _mm256_load_ps(gain2);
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
  HARBOR_ALWAYS_INLINE inline __m256 stepValue(__m256 x) {
    const __m256 routed = routedValue<kind1, kind2>(x);
    if constexpr (kind3 == idleKind) {
      if (distortionLoops || third.kind == idleKind) return routed;
      return filterStep<mixedKind>(routed, third.cutoff, third.damping, low3, band3, third);
    }
    return filterStep<kind3>(routed, third.cutoff, third.damping, low3, band3, third);
  }

  // The two filters in the lanes' routings.
  template <int kind1, int kind2>
  HARBOR_ALWAYS_INLINE inline __m256 routedValue(__m256 x) {
    const __m256 y = filterStep<kind1>(x, first.cutoff, first.damping, low1, band1, first);
    // Filter 2 reads the unfiltered signal in parallel routing and filter 1's output in serial.
    const __m256 x2 = select(isParallel, x, y);
    const __m256 z = filterStep<kind2>(x2, second.cutoff, second.damping, low2, band2, second);
    const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(y, weight1), _mm256_mul_ps(z, weight2));
    // Serial lanes give filter 2's output; so do those that use filter 1 alone, whose filter 2 does
    // not filter and so passes its input, filter 1's output, through unchanged.
    return select(isParallel, mixed, z);
  }

  template <int kind1, int kind2, int kind3>
  HARBOR_ALWAYS_INLINE inline void step(int i) {
    alignas(32) float x[lanes], r[lanes];
    for (int v = 0; v < lanes; ++v) x[v] = in[v][i];
    _mm256_store_ps(r, stepValue<kind1, kind2, kind3>(_mm256_load_ps(x)));
    for (int v = 0; v < count; ++v) mono[v][i] = r[v];
  }

  // Samples i .. i + 7 of all lanes, read and written as rows of eight and turned into columns.
  HARBOR_ALWAYS_INLINE inline void loadColumns(int i, __m256* s) const {
    for (int v = 0; v < lanes; ++v) s[v] = _mm256_loadu_ps(in[v] + i);
    lanes8::transpose8(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
  }
  HARBOR_ALWAYS_INLINE inline void storeColumns(int i, __m256* s) const {
    lanes8::transpose8(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
    for (int v = 0; v < count; ++v) _mm256_storeu_ps(mono[v] + i, s[v]);
  }

  void finish() {
    first.low = low1;
    first.band = band1;
    second.low = low2;
    second.band = band2;
    first.store(filters[0], count);
    second.store(filters[1], count);
    third.low = low3;
    third.band = band3;
    third.store(filters[2], count);
  }
};


}  // namespace

#if defined(HARBOR_COMPACT_LANES)
// For size, a single set runs beside a set of no voices: the loop is bound by the recurrence's
// latency, so the second chain costs little beside the first.
constexpr bool singleSetLoops = false;
#else
constexpr bool singleSetLoops = true;
#endif

bool renderVoiceFilterLanes8(SynthVoice* const* voices, float* const* mono, int laneCount, int frames) {
  using Loops = filter_loops::Loops<EightVoices>;
  EightVoices low, high;
  low.setup(voices, mono, laneCount < lanes ? laneCount : lanes);
  if (singleSetLoops && laneCount <= lanes) {
#if !defined(HARBOR_COMPACT_LANES)
    if (low.third.kind != idleKind) {
      Loops::oneDistorted(low, frames);
      low.finish();
      return true;
    }
#endif
    Loops::one[low.first.kind * kindCount + low.second.kind](low, frames);
  } else {
    high.setup(voices + lanes, mono + lanes, laneCount > lanes ? laneCount - lanes : 0);
    int distorted = 0;
#if !defined(HARBOR_COMPACT_LANES)
    distorted = (low.third.kind != idleKind ? 1 : 0) | (high.third.kind != idleKind ? 2 : 0);
    if (distorted != 0) Loops::twoDistorted[low.second.kind == idleKind ? 1 : 0][distorted](low, high, frames);
#endif
    if (distorted == 0) {
      // One loop for both sets; where their responses differ, the lanes select theirs.
      const int kinds = Loops::sharedKinds(low.first.kind, low.second.kind, high.first.kind, high.second.kind);
#if !defined(HARBOR_COMPACT_LANES)
      // The voices that use only filter 1 come first: where they fill the low set, its second filter
      // stays idle.
      if (low.second.kind == idleKind && high.second.kind != idleKind) {
        Loops::twoLowIdle[kinds - kinds % kindCount + high.second.kind](low, high, frames);
      } else {
        Loops::two[kinds](low, high, frames);
      }
#else
      Loops::two[kinds](low, high, frames);
#endif
    }
    high.finish();
  }
  low.finish();
  return true;
}

void rampGainLanes8(SynthVoice* const* voices, float* const* gains, int laneCount, int frames) {
  for (int first = 0; first < laneCount; first += lanes) {
    const int n = laneCount - first < lanes ? laneCount - first : lanes;
    alignas(32) float start[lanes] = {}, step[lanes] = {};
    for (int v = 0; v < n; ++v) {
      start[v] = voices[first + v]->amplitude;
      step[v] = voices[first + v]->amplitudeStep;
    }
    __m256 gain = _mm256_load_ps(start);
    const __m256 steps = _mm256_load_ps(step);
    float* out[lanes];
    for (int v = 0; v < n; ++v) out[v] = gains[first + v];
    int i = 0;
    for (; i + 8 <= frames; i += 8) {  // eight frames, turned from columns into rows
      __m256 g0 = gain;
      __m256 g1 = _mm256_add_ps(g0, steps);
      __m256 g2 = _mm256_add_ps(g1, steps);
      __m256 g3 = _mm256_add_ps(g2, steps);
      __m256 g4 = _mm256_add_ps(g3, steps);
      __m256 g5 = _mm256_add_ps(g4, steps);
      __m256 g6 = _mm256_add_ps(g5, steps);
      __m256 g7 = _mm256_add_ps(g6, steps);
      gain = _mm256_add_ps(g7, steps);
      lanes8::transpose8(g0, g1, g2, g3, g4, g5, g6, g7);
      const __m256 rows[lanes] = {g0, g1, g2, g3, g4, g5, g6, g7};
      for (int v = 0; v < n; ++v) _mm256_storeu_ps(out[v] + i, rows[v]);
    }
    for (; i < frames; ++i) {
      alignas(32) float g[lanes];
      _mm256_store_ps(g, gain);
      for (int v = 0; v < n; ++v) out[v][i] = g[v];
      gain = _mm256_add_ps(gain, steps);
    }
    _mm256_store_ps(start, gain);
    for (int v = 0; v < n; ++v) voices[first + v]->amplitude = start[v];
  }
}

void mixWithGainsLanes8(const float* mono, const float* gains, float left, float right, float* out, int frames) {
  const __m256 leftGain = _mm256_set1_ps(left), rightGain = _mm256_set1_ps(right);
  int i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256 y = _mm256_mul_ps(_mm256_loadu_ps(mono + i), _mm256_loadu_ps(gains + i));
    const __m256 toLeft = _mm256_mul_ps(y, leftGain), toRight = _mm256_mul_ps(y, rightGain);
    // unpack works within each half: frames 0, 1, 4, 5 and 2, 3, 6, 7, put back in order.
    const __m256 lowPairs = _mm256_unpacklo_ps(toLeft, toRight), highPairs = _mm256_unpackhi_ps(toLeft, toRight);
    float* frame = out + 2 * i;
    _mm256_storeu_ps(frame, _mm256_add_ps(_mm256_loadu_ps(frame), _mm256_permute2f128_ps(lowPairs, highPairs, 0x20)));
    _mm256_storeu_ps(frame + 8,
                     _mm256_add_ps(_mm256_loadu_ps(frame + 8), _mm256_permute2f128_ps(lowPairs, highPairs, 0x31)));
  }
  for (; i < frames; ++i) {
    const float y = mono[i] * gains[i];
    out[2 * i] += y * left;
    out[2 * i + 1] += y * right;
  }
}
