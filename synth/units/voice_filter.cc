/*
 * Turns the three filter parameters into coefficients and runs a two-state recurrence over float
 * blocks. The response is a template argument of the loops, so the usual build takes no branch on
 * it per sample; the compact build accepts one for two filters in one loop. render serves a single
 * filter, while renderPair, renderSerial and renderParallel run two recurrences in one loop when
 * modes and strides allow and otherwise fall back on render. The states low and band carry the
 * signal from block to block, so blocks must arrive in order, after init and set.
 */
#include "synth/units/voice_filter.h"

#include <cstring>

#include "dsp/numeric.h"

// Leaves setParams and setOnce alone, so a following set with unchanged parameters still returns
// early and the coefficients stay valid.
void VoiceFilter::init() {
  low = 0.0f;
  band = 0.0f;
  stride = 1;
}

void VoiceFilter::set(const float* params) {
  // The comparison is on bits, so 0.0 and -0.0 count as different, which only costs a
  // recomputation. setOnce is tested first because setParams means nothing before the first set.
  if (setOnce && std::memcmp(setParams, params, sizeof setParams) == 0) return;
  std::memcpy(setParams, params, sizeof setParams);
  setOnce = 1;
  // The rounded value is stored whole and masked by its readers: 9 acts as 1, low-pass.
  mode = dsp::roundToInt(params[0]);
  // With a rateRatio of 1, a cutoff of 64 gives 1/32, and every further 12.8 doubles the
  // coefficient.
  cutoffCoef = dsp::expScale10(params[1] / 128.0f) * rateRatio;
  // Resonance 96 gives 0.25. A value above 128 would turn the damping negative, so that the band
  // state feeds itself.
  damping = 1.0f - params[2] / 128.0f;
}

namespace {

// The values equal the low three bits of mode and also order the table of loops below, so they
// can't be renumbered alone.
enum Response { lowPass = 1, bandPass = 2, highPass = 3, notch = 4, peak = 5 };

// One sample of the doubled recurrence; returns the response's output. Always inlined, also where
// the engine is built for size: it is the body of every filter loop.
template <int response>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline float step(float x, float cutoff, float damping, float& low, float& band) {
  // Each pass updates low from the old band, then high from the new low, then band from the new
  // high; another order gives other output. From zero states with x = 1, cutoff 0.5 and damping 1,
  // the first pass leaves low 0, high 1, band 0.5, and the second low 0.25, high 0.25, band 0.625.
  low = low + cutoff * band;
  float high = x - damping * band - low;
  band = band + cutoff * high;
  low = low + cutoff * band;
  high = x - damping * band - low;
  band = band + cutoff * high;
  // high dates from before the last band update. In the example above notch returns 0.5 and peak
  // 1.125.
  if constexpr (response == lowPass) return low;
  else if constexpr (response == bandPass) return band;
  else if constexpr (response == highPass) return high;
  else if constexpr (response == notch) return high + low;
  else return high + band + low;
}

// One response as straight-line code; the states live in locals for the block.
template <int response>
void filterBlock(VoiceFilter& f, const float* input, float* output, int count) {
  // Locals matter here because output is a float pointer that could alias the members, which would
  // force a load and store for every sample.
  const float cutoff = f.cutoffCoef;
  const float damping = f.damping;
  const int stride = f.stride;
  float low = f.low;
  float band = f.band;
  for (int j = 0; j < count; ++j) {
    output[j * stride] = step<response>(input[j * stride], cutoff, damping, low, band);
  }
  f.low = low;
  f.band = band;
}

// frames counts left and right pairs, so 64 frames cover 128 floats. The sides share only the
// response; each has its own coefficients and states.
template <int response>
void filterPair(VoiceFilter& left, VoiceFilter& right, const float* input, float* output, int frames) {
  const float leftCutoff = left.cutoffCoef, leftDamping = left.damping;
  const float rightCutoff = right.cutoffCoef, rightDamping = right.damping;
  float leftLow = left.low, leftBand = left.band, rightLow = right.low, rightBand = right.band;
  for (int i = 0; i < frames; ++i) {
    const float l = step<response>(input[2 * i], leftCutoff, leftDamping, leftLow, leftBand);
    const float r = step<response>(input[2 * i + 1], rightCutoff, rightDamping, rightLow, rightBand);
    // Both inputs of the frame have been read by now, so output may be the same block as input.
    output[2 * i] = l;
    output[2 * i + 1] = r;
  }
  left.low = leftLow;
  left.band = leftBand;
  right.low = rightLow;
  right.band = rightBand;
}

// Two filters of a voice with the responses fixed, in series or side by side.
template <int firstResponse, int secondResponse, bool parallel>
void filterTwo(VoiceFilter& first, VoiceFilter& second, float* buffer, float* secondOut, int count) {
  const float cutoff1 = first.cutoffCoef, damping1 = first.damping;
  const float cutoff2 = second.cutoffCoef, damping2 = second.damping;
  float low1 = first.low, band1 = first.band, low2 = second.low, band2 = second.band;
  for (int j = 0; j < count; ++j) {
    // Kept in a local because buffer[j] is overwritten below, and in parallel both filters need
    // the unfiltered sample.
    const float x = buffer[j];
    const float y1 = step<firstResponse>(x, cutoff1, damping1, low1, band1);
    if constexpr (parallel) {
      // secondOut must not be buffer, or the next line would overwrite this result.
      secondOut[j] = step<secondResponse>(x, cutoff2, damping2, low2, band2);
      buffer[j] = y1;
    } else {
      // The second filter takes y1 of the same sample, without delay, which is why the result
      // matches two whole renders in sequence.
      buffer[j] = step<secondResponse>(y1, cutoff2, damping2, low2, band2);
    }
  }
  first.low = low1;
  first.band = band1;
  second.low = low2;
  second.band = band2;
}

// The compact engine keeps one loop for every pair of responses, the fast one a loop per pair.
#if defined(HARBOR_COMPACT_LANES)
// step with the response given at run time; the branch on it goes the same way through a block,
// so the processor predicts it, and the loop stays bound by the recurrence.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline float pickedStep(int response, float x, float cutoff, float damping, float& low, float& band) {
  switch (response) {
    case lowPass: return step<lowPass>(x, cutoff, damping, low, band);
    case bandPass: return step<bandPass>(x, cutoff, damping, low, band);
    case highPass: return step<highPass>(x, cutoff, damping, low, band);
    case notch: return step<notch>(x, cutoff, damping, low, band);
    // Catches everything but 1 to 4, so a bypass mode would sound as peak; callers test with
    // filters first.
    default: return step<peak>(x, cutoff, damping, low, band);
  }
}

// filterTwo for any pair of responses: what the player's compact engine keeps of the fifty loops, with
// the two recurrences still overlapping and the same bits.
template <bool parallel>
void filterTwoPicked(VoiceFilter& first, VoiceFilter& second, float* buffer, float* secondOut, int count) {
  const int response1 = first.mode & 7, response2 = second.mode & 7;
  const float cutoff1 = first.cutoffCoef, damping1 = first.damping;
  const float cutoff2 = second.cutoffCoef, damping2 = second.damping;
  float low1 = first.low, band1 = first.band, low2 = second.low, band2 = second.band;
  for (int j = 0; j < count; ++j) {
    const float x = buffer[j];
    const float y1 = pickedStep(response1, x, cutoff1, damping1, low1, band1);
    if constexpr (parallel) {
      secondOut[j] = pickedStep(response2, x, cutoff2, damping2, low2, band2);
      buffer[j] = y1;
    } else {
      buffer[j] = pickedStep(response2, y1, cutoff2, damping2, low2, band2);
    }
  }
  first.low = low1;
  first.band = band1;
  second.low = low2;
  second.band = band2;
}
#endif

using TwoFilters = void (*)(VoiceFilter&, VoiceFilter&, float*, float*, int);

template <bool parallel>
struct TwoFilterTable {
  // Entry 5 * (first - 1) + (second - 1) for responses 1..5.
  static constexpr TwoFilters make(int index) {
    // The order must match pairIndex: high-pass then notch is 5 * 2 + 3 = 13, the entry <3, 4>.
    constexpr TwoFilters table[25] = {
        filterTwo<1, 1, parallel>, filterTwo<1, 2, parallel>, filterTwo<1, 3, parallel>, filterTwo<1, 4, parallel>,
        filterTwo<1, 5, parallel>, filterTwo<2, 1, parallel>, filterTwo<2, 2, parallel>, filterTwo<2, 3, parallel>,
        filterTwo<2, 4, parallel>, filterTwo<2, 5, parallel>, filterTwo<3, 1, parallel>, filterTwo<3, 2, parallel>,
        filterTwo<3, 3, parallel>, filterTwo<3, 4, parallel>, filterTwo<3, 5, parallel>, filterTwo<4, 1, parallel>,
        filterTwo<4, 2, parallel>, filterTwo<4, 3, parallel>, filterTwo<4, 4, parallel>, filterTwo<4, 5, parallel>,
        filterTwo<5, 1, parallel>, filterTwo<5, 2, parallel>, filterTwo<5, 3, parallel>, filterTwo<5, 4, parallel>,
        filterTwo<5, 5, parallel>};
    return table[index];
  }
};

// False for 0, 6 and 7, the bypass modes. It guards the table too: a first response of 0 would
// give a negative index.
inline bool filters(int mode) {
  const int response = mode & 7;
  return response >= lowPass && response <= peak;
}

#if !defined(HARBOR_COMPACT_LANES)
inline int pairIndex(const VoiceFilter& first, const VoiceFilter& second) {
  return 5 * ((first.mode & 7) - 1) + ((second.mode & 7) - 1);
}
#endif

}  // namespace

void VoiceFilter::renderSerial(VoiceFilter& first, VoiceFilter& second, float* buffer, int count) {
  // The joint loops know neither bypass nor a stride other than 1, so one such filter sends both
  // through render.
  if (!filters(first.mode) || !filters(second.mode) || first.stride != 1 || second.stride != 1) {
    first.render(buffer, buffer, count);
    second.render(buffer, buffer, count);
    return;
  }
#if defined(HARBOR_COMPACT_LANES)
  filterTwoPicked<false>(first, second, buffer, nullptr, count);
#else
  TwoFilterTable<false>::make(pairIndex(first, second))(first, second, buffer, nullptr, count);
#endif
}

void VoiceFilter::renderParallel(VoiceFilter& first, VoiceFilter& second, float* buffer, float* secondOut,
                                 int count) {
  if (!filters(first.mode) || !filters(second.mode) || first.stride != 1 || second.stride != 1) {
    // second goes first because first.render overwrites the buffer that both must read.
    second.render(buffer, secondOut, count);
    first.render(buffer, buffer, count);
    return;
  }
#if defined(HARBOR_COMPACT_LANES)
  filterTwoPicked<true>(first, second, buffer, secondOut, count);
#else
  TwoFilterTable<true>::make(pairIndex(first, second))(first, second, buffer, secondOut, count);
#endif
}

void VoiceFilter::renderPair(VoiceFilter& left, VoiceFilter& right, const float* input, float* output,
                             int frames) {
  const int response = left.mode & 7;
  // filterPair has one response for both sides and steps by two floats, so any mismatch needs
  // separate renders.
  if (response != (right.mode & 7) || left.stride != 2 || right.stride != 2) {
    left.render(input, output, frames);
    // Starting one float later puts the right filter on the odd positions, so neither render
    // touches the other's samples.
    right.render(input + 1, output + 1, frames);
    return;
  }
  switch (response) {
    case lowPass: filterPair<lowPass>(left, right, input, output, frames); break;
    case bandPass: filterPair<bandPass>(left, right, input, output, frames); break;
    case highPass: filterPair<highPass>(left, right, input, output, frames); break;
    case notch: filterPair<notch>(left, right, input, output, frames); break;
    case peak: filterPair<peak>(left, right, input, output, frames); break;
    default:
      left.render(input, output, frames);
      right.render(input + 1, output + 1, frames);
      break;
  }
}

void VoiceFilter::render(const float* input, float* output, int count) {
  switch (mode & 7) {
    case lowPass: filterBlock<lowPass>(*this, input, output, count); break;
    case bandPass: filterBlock<bandPass>(*this, input, output, count); break;
    case highPass: filterBlock<highPass>(*this, input, output, count); break;
    case notch: filterBlock<notch>(*this, input, output, count); break;
    case peak: filterBlock<peak>(*this, input, output, count); break;
    // Bypass leaves low and band as they were, so a later change back to a response resumes from
    // those old states.
    default:
      // Bypass is only reached with stride 1: the distortion unit selects responses 1 to 5.
      if (input != output)
        for (int j = 0; j < count; ++j) output[j] = input[j];
      break;
  }
}
