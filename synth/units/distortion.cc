#include "synth/units/distortion.h"

#include <cmath>
#include <cstring>

#include "dsp/lanes4.h"
#include "dsp/numeric.h"
#include "dsp/precise_math.h"
#if defined(HARBOR_HAVE_LANES8)
#include "synth/kernels/distortion_lanes8.h"
#endif

namespace {

constexpr int modeOverdrive = 1;
constexpr int modeClip = 2;
constexpr int modeCrusher = 3;
constexpr int modeReducer = 4;
constexpr int firstFilterMode = 5;
constexpr int lastFilterMode = 9;

constexpr float crushOutputScale = 3.0517578125e-05f;  // 2^-15: 16-bit value back to -1..1

void copyIfApart(const float* input, float* output, int count) {
  if (input != output)
    for (int i = 0; i < count; ++i) output[i] = input[i];
}

// The shapers are memoryless, so the lane forms take whole fours or eights and the scalar forms the
// rest; every lane performs the scalar form's operations in the same order.

void overdrive(const Distortion& d, const float* input, float* output, int count) {
  const float inputGain = d.inputGain, offset = d.offset, outputGain = d.outputGain;
  int i = 0;
#if defined(HARBOR_HAVE_LANES16)
  if (kernels::avx512()) i = overdriveLanes16(input, output, count, inputGain, offset, outputGain);
#endif
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2()) i += overdriveLanes8(input + i, output + i, count - i, inputGain, offset, outputGain);
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const __m128 g = _mm_set1_ps(inputGain), o = _mm_set1_ps(offset), out = _mm_set1_ps(outputGain);
    for (; i + 4 <= count; i += 4) {
      const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(input + i), g), o);
      _mm_storeu_ps(output + i, _mm_mul_ps(lanes4::fastArctan(y), out));
    }
  }
#endif
  for (; i < count; ++i) output[i] = dsp::fastArctan(input[i] * inputGain + offset) * outputGain;
}

void clip(const Distortion& d, const float* input, float* output, int count) {
  const float inputGain = d.inputGain, offset = d.offset, outputGain = d.outputGain;
  int i = 0;
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2()) i = clipLanes8(input, output, count, inputGain, offset, outputGain);
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const __m128 g = _mm_set1_ps(inputGain), o = _mm_set1_ps(offset), out = _mm_set1_ps(outputGain);
    const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f);
    for (; i + 4 <= count; i += 4) {
      const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(input + i), g), o);
      // max(-1, y) is -1 > y ? -1 : y and min(1, y) is 1 < y ? 1 : y: a NaN passes, as below.
      _mm_storeu_ps(output + i, _mm_mul_ps(_mm_min_ps(high, _mm_max_ps(low, y)), out));
    }
  }
#endif
  for (; i < count; ++i) {
    float y = input[i] * inputGain + offset;
    y = y < -1.0f ? -1.0f : y;
    y = y > 1.0f ? 1.0f : y;
    output[i] = y * outputGain;
  }
}

void crush(const Distortion& d, const float* input, float* output, int count) {
  const float scale = d.crushScale;
  const uint32_t factor = static_cast<uint32_t>(d.crushFactor);
  const int32_t pattern = d.crushXor;
  int i = 0;
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2()) i = crushLanes8(input, output, count, scale, d.crushFactor, pattern);
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const __m128 s = _mm_set1_ps(scale), outputScale = _mm_set1_ps(crushOutputScale);
    const __m128i f = _mm_set1_epi32(d.crushFactor), xorPattern = _mm_set1_epi32(pattern);
    const __m128i low = _mm_set1_epi32(-32767), high = _mm_set1_epi32(32767);
    for (; i + 4 <= count; i += 4) {
      const __m128i r = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(input + i), s));
      // The low 32 bits of the products, from two 64-bit products of the even and odd lanes.
      const __m128i even = _mm_mul_epu32(r, f);
      const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(r, 32), f);
      __m128i v = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                     _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
      const __m128i below = _mm_cmplt_epi32(v, low);
      v = _mm_or_si128(_mm_and_si128(below, low), _mm_andnot_si128(below, v));
      const __m128i above = _mm_cmpgt_epi32(v, high);
      v = _mm_or_si128(_mm_and_si128(above, high), _mm_andnot_si128(above, v));
      _mm_storeu_ps(output + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_xor_si128(v, xorPattern)), outputScale));
    }
  }
#endif
  for (; i < count; ++i) {
    // The product wraps at 32 bits like the integer multiply it stands for.
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(dsp::roundToInt(input[i] * scale)) * factor);
    v = v < -32767 ? -32767 : v;
    v = v > 32767 ? 32767 : v;
    output[i] = static_cast<float>(v ^ pattern) * crushOutputScale;
  }
}

#if defined(HARBOR_HAVE_LANES4)
// The sample-rate reducer four samples at a time; returns the samples done. Each lane finds its own
// carry from its own counter; the value held at a lane is that of the last lane up to it that
// carried (two shifted steps find it), or the value held before the four.
int reduceLanes(const float* input, float* output, int count, uint32_t step, uint32_t& counter, uint32_t& held) {
  // Counters after the first to fourth sample, as offsets from the counter before them; uint32_t wraps.
  const __m128i offsets = _mm_setr_epi32(static_cast<int>(step), static_cast<int>(2u * step),
                                         static_cast<int>(3u * step), static_cast<int>(4u * step));
  const __m128i steps = _mm_set1_epi32(static_cast<int>(step));
  __m128i heldBits = _mm_set1_epi32(static_cast<int>(held));
  uint32_t start = counter;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i after = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(start)), offsets);
    __m128i carried = lanes4::unsignedLess(after, _mm_sub_epi32(after, steps));
    __m128i value = _mm_and_si128(carried, _mm_castps_si128(_mm_loadu_ps(input + i)));
    value = _mm_or_si128(value, _mm_andnot_si128(carried, _mm_slli_si128(value, 4)));
    carried = _mm_or_si128(carried, _mm_slli_si128(carried, 4));
    value = _mm_or_si128(value, _mm_andnot_si128(carried, _mm_slli_si128(value, 8)));
    carried = _mm_or_si128(carried, _mm_slli_si128(carried, 8));
    value = _mm_or_si128(value, _mm_andnot_si128(carried, heldBits));
    _mm_storeu_ps(output + i, _mm_castsi128_ps(value));
    heldBits = _mm_shuffle_epi32(value, _MM_SHUFFLE(3, 3, 3, 3));
    start += 4u * step;
  }
  counter = start;
  held = static_cast<uint32_t>(_mm_cvtsi128_si32(heldBits));
  return i;
}
#endif

}  // namespace

void Distortion::init() {
  holdCounter = 0;
  heldLeft = 0.0f;
  heldRight = 0.0f;
  filterLeft.init();
  filterRight.init();
}

void Distortion::set(const float* params) {
  if (setOnce && std::memcmp(setParams, params, sizeof setParams) == 0) return;
  std::memcpy(setParams, params, sizeof setParams);
  setOnce = 1;
  mode = dsp::roundToInt(params[0]);
  inputGain = dsp::exp2((params[1] - 32.0f) * 0.0625f);
  const float a = params[2];
  const float b = params[3];
  switch (mode) {
    case modeOverdrive:
      // Scaled so that an input of 1 without offset comes out at the output level a/128.
      outputGain = (a / 128.0f) / static_cast<float>(precise::atan(static_cast<double>(inputGain)));
      offset = (b - 64.0f) / 64.0f * inputGain;
      break;
    case modeClip:
      outputGain = a / 128.0f;
      offset = (b - 64.0f) / 64.0f * inputGain;
      break;
    case modeCrusher: {
      const float steps = 256.0f * a + 1.0f;  // quantiser step in 16-bit units
      crushFactor = dsp::roundToInt(steps);
      crushScale = inputGain * 32768.0f / steps;
      crushXor = static_cast<int32_t>(static_cast<uint32_t>(dsp::roundToInt(b)) << 9);
      break;
    }
    case modeReducer:
      // At rate 128 the rounding leaves the int range (0x80000000), which doubles to a step of 0.
      holdStep = 2u * static_cast<uint32_t>(dsp::roundToInt(dsp::expScale10(a / 128.0f) * 2147483648.0f));
      break;
    default:
      if (mode >= firstFilterMode && mode <= lastFilterMode) {
        const float filterParams[3] = {static_cast<float>(mode - 4), a, b};
        filterLeft.set(filterParams);
        filterRight.set(filterParams);
      }
      break;
  }
}

void Distortion::renderMono(const float* input, float* output, int count) {
  switch (mode) {
    case modeOverdrive: overdrive(*this, input, output, count); break;
    case modeClip: clip(*this, input, output, count); break;
    case modeCrusher: crush(*this, input, output, count); break;
    case modeReducer: {
      // The carries come at no pattern a branch would learn: the held value's bits are chosen by a
      // mask instead, all ones where the addition carried.
      const uint32_t step = holdStep;
      uint32_t counter = holdCounter;
      uint32_t held = dsp::floatToBits(heldLeft);
      int i = 0;
#if defined(HARBOR_HAVE_LANES16)
      if (kernels::avx512()) i = reduceLanes16(input, output, count, step, counter, held);
#endif
#if defined(HARBOR_HAVE_LANES8) && !defined(HARBOR_COMPACT_LANES)
      if (kernels::avx2()) i += reduceLanes8(input + i, output + i, count - i, step, counter, held);
#endif
#if defined(HARBOR_HAVE_LANES4)
      if (kernels::sse2()) i += reduceLanes(input + i, output + i, count - i, step, counter, held);
#endif
      for (; i < count; ++i) {
        const uint32_t next = counter + step;
        const uint32_t carried = 0u - static_cast<uint32_t>(next < counter);
        held = (dsp::floatToBits(input[i]) & carried) | (held & ~carried);
        counter = next;
        output[i] = dsp::bitsToFloat(held);
      }
      holdCounter = counter;
      heldLeft = dsp::bitsToFloat(held);
      break;
    }
    default:
      if (mode >= firstFilterMode && mode <= lastFilterMode)
        filterLeft.render(input, output, count);
      else
        copyIfApart(input, output, count);  // off, and modes without a mapping
      break;
  }
}

void Distortion::renderStereo(const float* input, float* output, int frames) {
  if (mode == modeReducer) {
    // One counter for both sides, so they are sampled at the same instants.
    const uint32_t step = holdStep;
    uint32_t counter = holdCounter;
    float left = heldLeft, right = heldRight;
    for (int i = 0; i < frames; ++i) {
      const uint32_t next = counter + step;
      if (next < counter) {
        left = input[2 * i];
        right = input[2 * i + 1];
      }
      counter = next;
      output[2 * i] = left;
      output[2 * i + 1] = right;
    }
    holdCounter = counter;
    heldLeft = left;
    heldRight = right;
  } else if (mode >= firstFilterMode && mode <= lastFilterMode) {
    filterLeft.stride = 2;
    filterRight.stride = 2;
    VoiceFilter::renderPair(filterLeft, filterRight, input, output, frames);
  } else {
    // The shapers are memoryless: both sides run as one sequence.
    renderMono(input, output, 2 * frames);
  }
}
