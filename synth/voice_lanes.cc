#include "synth/voice_lanes.h"

#include <initializer_list>

#include "synth/block_buffers.h"
#include "synth/units/lanes4.h"

void renderOscillatorLanes(SynthVoice* const* voices, float* const* mono, int laneCount, int frames) {
  for (int v = 0; v < laneCount; ++v) {
    for (int i = 0; i < frames; ++i) mono[v][i] = 0.0f;
  }
  for (Oscillator SynthVoice::*slot : {&SynthVoice::osc1, &SynthVoice::osc2, &SynthVoice::osc3}) {
    Oscillator* noise[maxLaneVoices];
    float* noiseBuffers[maxLaneVoices];
    int noiseCount = 0;
    for (int v = 0; v < laneCount; ++v) {
      Oscillator& osc = voices[v]->*slot;
      if ((osc.mode & 7) == Oscillator::Noise) {
        noise[noiseCount] = &osc;
        noiseBuffers[noiseCount++] = mono[v];
      } else {
        osc.render(mono[v], frames);
      }
    }
    for (int first = 0; first < noiseCount; first += 4) {
      const int n = noiseCount - first < 4 ? noiseCount - first : 4;
      if (n == 1) {
        noise[first]->render(noiseBuffers[first], frames);
      } else {
        Oscillator::renderNoiseSideBySide(noise + first, noiseBuffers + first, n, frames);
      }
    }
  }
}

#if defined(HARBOR_HAVE_LANES4)
namespace {

constexpr int lanes = 4;

// Per lane: the response, coefficients and states of one filter.
struct FilterLanes {
  __m128 cutoff, damping, low, band;
  __m128 active;                                          // lanes whose response filters
  __m128 pickLow, pickBand, pickHigh, pickNotch, pickPeak;  // output selection per lane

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

// One sample of the doubled recurrence in every lane; returns the lane's response (bypass: x).
inline __m128 filterStep(__m128 x, __m128 cutoff, __m128 damping, __m128& low, __m128& band, const FilterLanes& f) {
  low = _mm_add_ps(low, _mm_mul_ps(cutoff, band));
  __m128 high = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(damping, band)), low);
  band = _mm_add_ps(band, _mm_mul_ps(cutoff, high));
  low = _mm_add_ps(low, _mm_mul_ps(cutoff, band));
  high = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(damping, band)), low);
  band = _mm_add_ps(band, _mm_mul_ps(cutoff, high));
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
  FilterLanes first, second;
  __m128 isParallel, isSerial, weight1, weight2;
  __m128 low1, band1, low2, band2;
  const float* in[lanes];
  float* const* mono;
  int count;

  void setup(SynthVoice* const* voices, float* const* buffers, int laneCount) {
    static const float silence[maxBlockFrames] = {};  // input of the spare lanes
    bool usesFirst[lanes] = {}, usesSecond[lanes] = {};
    alignas(16) float parallelMask[lanes] = {}, gain1[lanes] = {}, gain2[lanes] = {}, serialMask[lanes] = {};
    for (int v = 0; v < laneCount; ++v) {
      const int32_t routing = voices[v]->filterRouting;
      usesFirst[v] = true;
      usesSecond[v] = routing != firstOnly;
      parallelMask[v] = routing == parallel ? dsp::bitsToFloat(0xFFFFFFFFu) : 0.0f;
      serialMask[v] = routing != parallel && routing != firstOnly ? dsp::bitsToFloat(0xFFFFFFFFu) : 0.0f;
      gain1[v] = voices[v]->filter1Gain;
      gain2[v] = voices[v]->filter2Gain;
    }
    first.load(voices, laneCount, &SynthVoice::filter1, usesFirst);
    second.load(voices, laneCount, &SynthVoice::filter2, usesSecond);
    isParallel = _mm_load_ps(parallelMask);
    isSerial = _mm_load_ps(serialMask);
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

  inline void step(int i) {
    const __m128 x = _mm_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i]);
    const __m128 y = filterStep(x, first.cutoff, first.damping, low1, band1, first);
    // Filter 2 reads the unfiltered signal in parallel routing and filter 1's output in serial.
    const __m128 x2 = lanes4::select(isParallel, x, y);
    const __m128 z = filterStep(x2, second.cutoff, second.damping, low2, band2, second);
    const __m128 mixed = _mm_add_ps(_mm_mul_ps(y, weight1), _mm_mul_ps(z, weight2));
    const __m128 result = lanes4::select(isParallel, mixed, lanes4::select(isSerial, z, y));
    alignas(16) float r[lanes];
    _mm_store_ps(r, result);
    for (int v = 0; v < count; ++v) mono[v][i] = r[v];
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

void renderVoiceFilterLanes(SynthVoice* const* voices, float* const* mono, int laneCount, int frames) {
  // Beyond four voices a second set of lanes runs in the same loop, so that the two sets'
  // recurrences overlap.
  FourVoices low, high;
  low.setup(voices, mono, laneCount < lanes ? laneCount : lanes);
  if (laneCount <= lanes) {
    for (int i = 0; i < frames; ++i) low.step(i);
  } else {
    high.setup(voices + lanes, mono + lanes, laneCount - lanes);
    for (int i = 0; i < frames; ++i) {
      low.step(i);
      high.step(i);
    }
    high.finish(voices + lanes);
  }
  low.finish(voices);
}
#else
void renderVoiceFilterLanes(SynthVoice* const* voices, float* const* mono, int laneCount, int frames) {
  for (int v = 0; v < laneCount; ++v) voices[v]->renderFilters(mono[v], frames);
}
#endif
