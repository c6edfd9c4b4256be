#include "synth/voice_lanes.h"

#include <cstring>
#include <initializer_list>

#include "synth/block_buffers.h"
#include "synth/kernels/filter_loops.h"
#include "dsp/lanes4.h"
#include "synth/kernels/voice_lanes8.h"
#include "synth/kernels/voice_lanes16.h"

namespace {

constexpr int slotCount = 3;
Oscillator SynthVoice::*const slots[slotCount] = {&SynthVoice::osc1, &SynthVoice::osc2, &SynthVoice::osc3};
// The voices whose oscillators are rendered together, and the noise oscillators whose values are made
// in one go before the slots are combined (more: slot by slot). Larger groups go in turn: the rows
// are stack space, and the noise kernels gain nothing beyond sixteen rows.
constexpr int oscillatorGroupVoices = 16;
constexpr int maxNoiseRows = oscillatorGroupVoices;

bool isNoise(const Oscillator& osc) { return (osc.mode & 7) == Oscillator::Noise; }

}  // namespace

void renderOscillatorLanes(SynthVoice* const* voices, float* const* mono, int laneCount, int frames) {
  if (laneCount > oscillatorGroupVoices) {
    for (int first = 0; first < laneCount; first += oscillatorGroupVoices) {
      const int n = laneCount - first < oscillatorGroupVoices ? laneCount - first : oscillatorGroupVoices;
      renderOscillatorLanes(voices + first, mono + first, n, frames);
    }
    return;
  }
  // A call, as the fast build makes of the loop anyway: this file is built for size in places, where
  // the loop would stay one store per sample.
  for (int v = 0; v < laneCount; ++v) std::memset(mono[v], 0, sizeof(float) * static_cast<size_t>(frames));
  // The noise values depend on nothing in the buffer: those of every slot are made side by side
  // first, and each is then added or multiplied in at its slot's turn, in slot order.
  alignas(32) float rows[maxNoiseRows][maxBlockFrames];
  const float* values[slotCount][oscillatorGroupVoices] = {};
  Oscillator* noise[maxNoiseRows];
  float* noiseRows[maxNoiseRows];
  int noiseCount = 0;
  for (int v = 0; v < laneCount; ++v) {
    for (int s = 0; s < slotCount; ++s) noiseCount += isNoise(voices[v]->*slots[s]) ? 1 : 0;
  }
  const bool allAtOnce = noiseCount <= maxNoiseRows;
  for (int s = 0; s < slotCount; ++s) {
    if (s == 0 || !allAtOnce) {
      noiseCount = 0;
      for (int t = s; t < (allAtOnce ? slotCount : s + 1); ++t) {
        for (int v = 0; v < laneCount; ++v) {
          if (!isNoise(voices[v]->*slots[t])) continue;
          noise[noiseCount] = &(voices[v]->*slots[t]);
          noiseRows[noiseCount] = rows[noiseCount];
          values[t][v] = rows[noiseCount++];
        }
      }
      Oscillator::renderNoiseValues(noise, noiseRows, noiseCount, frames);
    }
    for (int v = 0; v < laneCount; ++v) {
      Oscillator& osc = voices[v]->*slots[s];
      if (values[s][v] != nullptr) {
        osc.combineValues(values[s][v], mono[v], frames);
      } else {
        osc.render(mono[v], frames);
      }
    }
  }
}

namespace {

void rampGainPortable(SynthVoice* const* voices, float* const* gains, int laneCount, int frames) {
  for (int v = 0; v < laneCount; ++v) {
    float gain = voices[v]->amplitude;
    for (int i = 0; i < frames; ++i) {
      gains[v][i] = gain;
      gain = gain + voices[v]->amplitudeStep;
    }
    voices[v]->amplitude = gain;
  }
}

#if defined(HARBOR_HAVE_LANES4)
void rampGainLanes4(SynthVoice* const* voices, float* const* gains, int laneCount, int frames) {
  for (int first = 0; first < laneCount; first += 4) {
    const int n = laneCount - first < 4 ? laneCount - first : 4;
    alignas(16) float start[4] = {}, step[4] = {};
    for (int v = 0; v < n; ++v) {
      start[v] = voices[first + v]->amplitude;
      step[v] = voices[first + v]->amplitudeStep;
    }
    __m128 gain = _mm_load_ps(start);
    const __m128 steps = _mm_load_ps(step);
    float* out[4];
    for (int v = 0; v < n; ++v) out[v] = gains[first + v];
    int i = 0;
    for (; i + 4 <= frames; i += 4) {  // four frames, turned from columns into rows
      __m128 g0 = gain;
      __m128 g1 = _mm_add_ps(g0, steps);
      __m128 g2 = _mm_add_ps(g1, steps);
      __m128 g3 = _mm_add_ps(g2, steps);
      gain = _mm_add_ps(g3, steps);
      _MM_TRANSPOSE4_PS(g0, g1, g2, g3);
      const __m128 rows[4] = {g0, g1, g2, g3};
      for (int v = 0; v < n; ++v) _mm_storeu_ps(out[v] + i, rows[v]);
    }
    for (; i < frames; ++i) {
      alignas(16) float g[4];
      _mm_store_ps(g, gain);
      for (int v = 0; v < n; ++v) out[v][i] = g[v];
      gain = _mm_add_ps(gain, steps);
    }
    _mm_store_ps(start, gain);
    for (int v = 0; v < n; ++v) voices[first + v]->amplitude = start[v];
  }
}
#endif

}  // namespace

void rampGainLanes(SynthVoice* const* voices, float* const* gains, int laneCount, int frames) {
#if defined(HARBOR_HAVE_LANES16)
  if (kernels::avx512()) return rampGainLanes16(voices, gains, laneCount, frames);
#endif
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2()) return rampGainLanes8(voices, gains, laneCount, frames);
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) return rampGainLanes4(voices, gains, laneCount, frames);
#endif
  rampGainPortable(voices, gains, laneCount, frames);
}

#if defined(HARBOR_HAVE_LANES4)
#if defined(__GNUC__)
#define HARBOR_ALWAYS_INLINE __attribute__((always_inline))
#else
#define HARBOR_ALWAYS_INLINE
#endif

namespace {

constexpr int lanes = 4;
using filter_loops::idleKind;
using filter_loops::kindCount;
using filter_loops::mixedKind;

inline bool filtering(uint32_t response) { return response >= 1 && response <= 5; }

// Per lane: the response, coefficients and states of one filter.
struct FilterLanes {
  __m128 cutoff, damping, low, band;
  __m128 active;                                          // lanes whose response filters
  __m128 pickLow, pickBand, pickHigh, pickNotch, pickPeak;  // output selection per lane
  int kind;  // 1..5: every voice lane has that response; idleKind: none filters; 0: mixed

  void load(SynthVoice* const* voices, int laneCount, VoiceFilter SynthVoice::*which, const bool* used) {
    alignas(16) float c[lanes] = {}, q[lanes] = {}, l[lanes] = {}, b[lanes] = {};
    alignas(16) uint32_t response[lanes] = {};
    for (int v = 0; v < laneCount; ++v) {
      const VoiceFilter& f = voices[v]->*which;
      c[v] = f.cutoffCoef;
      q[v] = f.damping;
      l[v] = f.low;
      b[v] = f.band;
      response[v] = used[v] ? static_cast<uint32_t>(f.mode & 7) : 0u;
    }
    cutoff = _mm_load_ps(c);
    damping = _mm_load_ps(q);
    low = _mm_load_ps(l);
    band = _mm_load_ps(b);
    const __m128i codes = _mm_load_si128(reinterpret_cast<const __m128i*>(response));
    auto is = [&](int r) { return _mm_castsi128_ps(_mm_cmpeq_epi32(codes, _mm_set1_epi32(r))); };
    pickLow = is(1);
    pickBand = is(2);
    pickHigh = is(3);
    pickNotch = is(4);
    pickPeak = is(5);
    active = _mm_or_ps(_mm_or_ps(_mm_or_ps(pickLow, pickBand), _mm_or_ps(pickHigh, pickNotch)), pickPeak);
    kind = filtering(response[0]) ? static_cast<int>(response[0]) : idleKind;
    for (int v = 1; v < laneCount; ++v) {
      const int other = filtering(response[v]) ? static_cast<int>(response[v]) : idleKind;
      if (other != kind) kind = mixedKind;
    }
  }

  void store(SynthVoice* const* voices, int laneCount, VoiceFilter SynthVoice::*which) const {
    alignas(16) float l[lanes], b[lanes], a[lanes];
    _mm_store_ps(l, low);
    _mm_store_ps(b, band);
    _mm_store_ps(a, active);
    for (int v = 0; v < laneCount; ++v) {
      if (a[v] == 0.0f) continue;  // bypassed or unused: the states stay
      VoiceFilter& f = voices[v]->*which;
      f.low = l[v];
      f.band = b[v];
    }
  }
};

// One sample of the doubled recurrence in every lane; returns the lane's response (bypass: x). With a
// kind of 1..5 every lane has that response; with idleKind no lane filters and the states stay.
template <int kind>
HARBOR_ALWAYS_INLINE inline __m128 filterStep(__m128 x, __m128 cutoff, __m128 damping, __m128& low, __m128& band, const FilterLanes& f) {
  if constexpr (kind == idleKind) return x;
  low = _mm_add_ps(low, _mm_mul_ps(cutoff, band));
  __m128 high = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(damping, band)), low);
  band = _mm_add_ps(band, _mm_mul_ps(cutoff, high));
  low = _mm_add_ps(low, _mm_mul_ps(cutoff, band));
  high = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(damping, band)), low);
  band = _mm_add_ps(band, _mm_mul_ps(cutoff, high));
  if constexpr (kind == 1) return low;
  if constexpr (kind == 2) return band;
  if constexpr (kind == 3) return high;
  if constexpr (kind == 4) return _mm_add_ps(high, low);
  if constexpr (kind == 5) return _mm_add_ps(_mm_add_ps(high, band), low);
  const __m128 notch = _mm_add_ps(high, low);
  const __m128 peak = _mm_add_ps(_mm_add_ps(high, band), low);
  __m128 out = _mm_andnot_ps(f.active, x);
  out = _mm_or_ps(out, _mm_and_ps(f.pickLow, low));
  out = _mm_or_ps(out, _mm_and_ps(f.pickBand, band));
  out = _mm_or_ps(out, _mm_and_ps(f.pickHigh, high));
  out = _mm_or_ps(out, _mm_and_ps(f.pickNotch, notch));
  out = _mm_or_ps(out, _mm_and_ps(f.pickPeak, peak));
  return out;
}

enum Routing : int32_t { firstOnly = 0, parallel = 2 };

// Four voices' filter stage: setup from the voices, one sample at a time, states back at the end.
struct FourVoices {
  static constexpr int width = lanes;  // samples per block as lanes per set
  using Vector = __m128;
  FilterLanes first, second;
  __m128 isParallel, weight1, weight2;
  __m128 low1, band1, low2, band2;
  const float* in[lanes];
  float* const* mono;
  int count;

  void setup(SynthVoice* const* voices, float* const* buffers, int laneCount) {
    static const float silence[maxBlockFrames] = {};  // input of the spare lanes
    bool usesFirst[lanes] = {}, usesSecond[lanes] = {};
    alignas(16) float parallelMask[lanes] = {}, gain1[lanes] = {}, gain2[lanes] = {};
    for (int v = 0; v < laneCount; ++v) {
      const int32_t routing = voices[v]->filterRouting;
      usesFirst[v] = true;
      usesSecond[v] = routing != firstOnly;
      parallelMask[v] = routing == parallel ? dsp::bitsToFloat(0xFFFFFFFFu) : 0.0f;
      gain1[v] = voices[v]->filter1Gain;
      gain2[v] = voices[v]->filter2Gain;
    }
    first.load(voices, laneCount, &SynthVoice::filter1, usesFirst);
    second.load(voices, laneCount, &SynthVoice::filter2, usesSecond);
    isParallel = _mm_load_ps(parallelMask);
    weight1 = _mm_load_ps(gain1);
    weight2 = _mm_load_ps(gain2);
    low1 = first.low;
    band1 = first.band;
    low2 = second.low;
    band2 = second.band;
    for (int v = 0; v < lanes; ++v) in[v] = v < laneCount ? buffers[v] : silence;
    mono = buffers;
    count = laneCount;
  }

  // One sample of all lanes: x holds the four voices' inputs, the result their outputs. The distortion
  // stage stays with the voices here (kind3 idle).
  template <int kind1, int kind2, int kind3>
  HARBOR_ALWAYS_INLINE inline __m128 stepValue(__m128 x) {
    static_assert(kind3 == idleKind);
    const __m128 y = filterStep<kind1>(x, first.cutoff, first.damping, low1, band1, first);
    // Filter 2 reads the unfiltered signal in parallel routing and filter 1's output in serial.
    const __m128 x2 = lanes4::select(isParallel, x, y);
    const __m128 z = filterStep<kind2>(x2, second.cutoff, second.damping, low2, band2, second);
    const __m128 mixed = _mm_add_ps(_mm_mul_ps(y, weight1), _mm_mul_ps(z, weight2));
    // Serial lanes give filter 2's output; so do those that use filter 1 alone, whose filter 2 does
    // not filter and so passes its input, filter 1's output, through unchanged.
    return lanes4::select(isParallel, mixed, z);
  }

  template <int kind1, int kind2, int kind3>
  HARBOR_ALWAYS_INLINE inline void step(int i) {
    const __m128 result = stepValue<kind1, kind2, kind3>(_mm_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i]));
    alignas(16) float r[lanes];
    _mm_store_ps(r, result);
    for (int v = 0; v < count; ++v) mono[v][i] = r[v];
  }

  // Samples i .. i + 3 of all lanes, read and written as rows of four and turned into columns.
  HARBOR_ALWAYS_INLINE inline void loadColumns(int i, __m128* s) const {
    for (int v = 0; v < lanes; ++v) s[v] = _mm_loadu_ps(in[v] + i);
    _MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
  }
  HARBOR_ALWAYS_INLINE inline void storeColumns(int i, __m128* s) const {
    _MM_TRANSPOSE4_PS(s[0], s[1], s[2], s[3]);
    for (int v = 0; v < count; ++v) _mm_storeu_ps(mono[v] + i, s[v]);
  }

  void finish(SynthVoice* const* voices) {
    first.low = low1;
    first.band = band1;
    second.low = low2;
    second.band = band2;
    first.store(voices, count, &SynthVoice::filter1);
    second.store(voices, count, &SynthVoice::filter2);
  }
};

}  // namespace

namespace {


#if defined(HARBOR_COMPACT_LANES)
constexpr bool singleSetLoops = false;  // for size, a single set runs beside a set of no voices
#else
constexpr bool singleSetLoops = true;
#endif

// Up to eight voices: beyond four a second set of lanes runs in the same loop. Where every voice of a
// set has the same responses the loop skips the per-lane selection.
void renderVoiceFilterLanes4(SynthVoice* const* voices, float* const* mono, int laneCount, int frames) {
  FourVoices low, high;
  low.setup(voices, mono, laneCount < lanes ? laneCount : lanes);
  if (singleSetLoops && laneCount <= lanes) {
    filter_loops::Loops<FourVoices>::one[low.first.kind * kindCount + low.second.kind](low, frames);
  } else {
    high.setup(voices + lanes, mono + lanes, laneCount > lanes ? laneCount - lanes : 0);
    // One loop for both sets; where their responses differ, the lanes select theirs.
    const int kinds =
        filter_loops::Loops<FourVoices>::sharedKinds(low.first.kind, low.second.kind, high.first.kind, high.second.kind);
    filter_loops::Loops<FourVoices>::two[kinds](low, high, frames);
    high.finish(voices + lanes);
  }
  low.finish(voices);
}

}  // namespace
#endif

bool renderVoiceFilterLanes(SynthVoice* const* voices, float* const* mono, int laneCount, int frames) {
#if defined(HARBOR_HAVE_LANES16)
  if (kernels::avx512()) return renderVoiceFilterLanes16(voices, mono, laneCount, frames);
#endif
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2()) {
    bool distortion = false;
    for (int first = 0; first < laneCount; first += 16) {
      const int n = laneCount - first < 16 ? laneCount - first : 16;
      distortion = renderVoiceFilterLanes8(voices + first, mono + first, n, frames);
    }
    return distortion;
  }
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    for (int first = 0; first < laneCount; first += 2 * lanes) {
      const int n = laneCount - first < 2 * lanes ? laneCount - first : 2 * lanes;
      renderVoiceFilterLanes4(voices + first, mono + first, n, frames);
    }
    return false;
  }
#endif
  for (int v = 0; v < laneCount; ++v) voices[v]->renderFilters(mono[v], frames);
  return false;
}

int filterGroupKey(const SynthVoice& voice) {
  const auto response = [](const VoiceFilter& f) {
    const int r = f.mode & 7;
    return r >= 1 && r <= 5 ? r : 0;
  };
  const int routing = voice.filterRouting == 0 ? 0 : voice.filterRouting == 2 ? 2 : 1;
  const int second = routing == 0 ? 0 : response(voice.filter2);
  return (routing * 8 + second) * 8 + response(voice.filter1);
}
