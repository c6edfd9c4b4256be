// Compiled for AVX-512 without contracting multiply and add; see dsp/lanes16.h for what may be called
// here.
#include "synth/kernels/mod_delay_lanes8.h"

// GCC 12 takes the deliberately undefined source register of its AVX-512 shift intrinsics for an
// uninitialized value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include "dsp/lanes16.h"

namespace {

// Sixteen samples of a line from the slot first on, past its end to its start.
inline __m512 lineRun(const float* line, uint32_t first, uint32_t mask) {
  if (first + 16u <= mask + 1u) return _mm512_loadu_ps(line + first);
  alignas(64) float values[16];
  for (uint32_t k = 0; k < 16; ++k) values[k] = line[(first + k) & mask];
  return _mm512_load_ps(values);
}

// The sixteen frames' values into the line from writePos on, past its end to its start.
inline void storeLine(float* line, uint32_t writePos, uint32_t mask, __m512 v) {
  if (writePos + 16u <= mask + 1u) {
    _mm512_storeu_ps(line + writePos, v);
    return;
  }
  alignas(64) float values[16];
  _mm512_store_ps(values, v);
  for (uint32_t k = 0; k < 16; ++k) line[(writePos + k) & mask] = values[k];
}

// One side's sixteen delayed values of a swept read: the samples at the read slots and after them,
// picked out of the 32 slots from four before the first frame's read on. False where a read falls
// outside those 32 (a fast, deep sweep) or they wrap past the line's end.
inline bool sweptValues(const float* line, const uint32_t* slots, const float* weights, uint32_t mask, __m512& v) {
  const uint32_t first = (slots[0] - 4u) & mask;
  if (first + 32u > mask + 1u) return false;
  const __m512i index = _mm512_and_si512(_mm512_sub_epi32(_mm512_loadu_si512(slots), _mm512_set1_epi32(static_cast<int>(first))),
                                         _mm512_set1_epi32(static_cast<int>(mask)));
  if (_mm512_cmpgt_epi32_mask(index, _mm512_set1_epi32(30)) != 0) return false;
  const __m512 low = _mm512_loadu_ps(line + first), high = _mm512_loadu_ps(line + first + 16);
  const __m512 v0 = _mm512_permutex2var_ps(low, index, high);
  const __m512 v1 = _mm512_permutex2var_ps(low, _mm512_add_epi32(index, _mm512_set1_epi32(1)), high);
  v = _mm512_add_ps(v0, _mm512_mul_ps(_mm512_loadu_ps(weights), _mm512_sub_ps(v1, v0)));
  return true;
}

// The swept read slots and weights of both sides, from the sweep's taps.
struct SweptTaps {
  const uint32_t* readLeft;
  const uint32_t* readRight;
  const float* weightLeft;
  const float* weightRight;
};

// delayLanes8 sixteen frames at a time: the same operations per lane. Without a sweep (taps null) the
// interpolation weight is 1 - 0 = 1 exactly, and a product with 1 is its other factor exactly, so the
// weighing is left out: the same bits.
template <bool addToOutput>
int delayLanes16(const DelayLanes& d, const SweptTaps* taps, const float* in, float* out, int n, uint32_t writePos) {
  const __m512 wet = _mm512_set1_ps(d.wet), feedback = _mm512_set1_ps(d.feedback), dry = _mm512_set1_ps(d.dry);
  // The lefts (even floats) and rights (odd floats) of sixteen interleaved frames, and back.
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i firstFrames = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i lastFrames = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    __m512 vLeft, vRight;
    if (taps != nullptr) {
      if (!sweptValues(d.lineRight, taps->readRight + j, taps->weightRight + j, d.mask, vRight) ||
          !sweptValues(d.lineLeft, taps->readLeft + j, taps->weightLeft + j, d.mask, vLeft))
        break;
    } else {
      const uint32_t readRight = (writePos - d.delayRight - 1u) & d.mask;
      const __m512 r0 = lineRun(d.lineRight, readRight, d.mask);
      const __m512 r1 = lineRun(d.lineRight, (readRight + 1u) & d.mask, d.mask);
      vRight = _mm512_add_ps(r0, _mm512_sub_ps(r1, r0));
      const uint32_t readLeft = (writePos - d.delayLeft) & d.mask;
      const __m512 l0 = lineRun(d.lineLeft, readLeft, d.mask);
      const __m512 l1 = lineRun(d.lineLeft, (readLeft + 1u) & d.mask, d.mask);
      vLeft = _mm512_add_ps(l0, _mm512_sub_ps(l1, l0));
    }
    __m512 xLeft, xRight;
    if (addToOutput) {  // the mono send
      xLeft = xRight = _mm512_loadu_ps(in + j);
    } else {
      const __m512 first = _mm512_loadu_ps(in + 2 * j), second = _mm512_loadu_ps(in + 2 * j + 16);
      xLeft = _mm512_permutex2var_ps(first, evens, second);
      xRight = _mm512_permutex2var_ps(first, odds, second);
    }
    storeLine(d.lineRight, writePos, d.mask, _mm512_add_ps(xRight, _mm512_mul_ps(vRight, feedback)));
    storeLine(d.lineLeft, writePos, d.mask, _mm512_add_ps(xLeft, _mm512_mul_ps(vLeft, feedback)));
    writePos = (writePos + 16u) & d.mask;
    __m512 outLeft = _mm512_mul_ps(vLeft, wet), outRight = _mm512_mul_ps(vRight, wet);
    if (!addToOutput) {
      outLeft = _mm512_add_ps(outLeft, _mm512_mul_ps(xLeft, dry));
      outRight = _mm512_add_ps(outRight, _mm512_mul_ps(xRight, dry));
    }
    const __m512 first = _mm512_permutex2var_ps(outLeft, firstFrames, outRight);
    const __m512 second = _mm512_permutex2var_ps(outLeft, lastFrames, outRight);
    float* frame = out + 2 * j;
    if (addToOutput) {
      _mm512_storeu_ps(frame, _mm512_add_ps(_mm512_loadu_ps(frame), first));
      _mm512_storeu_ps(frame + 16, _mm512_add_ps(_mm512_loadu_ps(frame + 16), second));
    } else {
      _mm512_storeu_ps(frame, first);
      _mm512_storeu_ps(frame + 16, second);
    }
  }
  return j;
}

}  // namespace

int sweepTapsLanes16(const SweepLanes& s, int n, uint32_t* readLeft, uint32_t* readRight, float* weightLeft,
                     float* weightRight) {
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i depths = _mm512_set1_epi32(static_cast<int>(s.depth));
  const __m512i masks = _mm512_set1_epi32(static_cast<int>(s.mask));
  const __m512i one = _mm512_set1_epi32(1), sixteens = _mm512_set1_epi32(16);
  const __m512i steps = _mm512_set1_epi32(static_cast<int>(16u * s.step));
  const __m512i offsets = _mm512_set1_epi32(static_cast<int>(s.offset));
  const __m512i baseLeft = _mm512_set1_epi32(s.delayLeft), baseRight = _mm512_set1_epi32(s.delayRight);
  const __m512 oneF = _mm512_set1_ps(1.0f);
  __m512i phases = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(s.phase)),
                                    _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(s.step)), lanes));
  __m512i slots = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(s.writePos)), lanes);
  // The triangle times the depth: the 32 x 32 bit products from 64-bit products of the even and odd
  // lanes, the whole samples in the high halves and the fraction in the low ones.
  constexpr __mmask16 oddLanes = 0xAAAA;
  auto sweep16 = [&](__m512i p, __m512i base, __m512* weight) {
    const __m512i tri = _mm512_xor_si512(_mm512_slli_epi32(p, 1), _mm512_srai_epi32(p, 31));
    const __m512i even = _mm512_mul_epu32(tri, depths);
    const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(tri, 32), depths);
    const __m512i high = _mm512_mask_blend_epi32(oddLanes, _mm512_srli_epi64(even, 32), odd);
    const __m512i low = _mm512_mask_blend_epi32(oddLanes, even, _mm512_slli_epi64(odd, 32));
    *weight = _mm512_sub_ps(oneF, lanes16::phaseFraction(low));
    return _mm512_add_epi32(high, base);
  };
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 weight;
    const __m512i wholeRight = sweep16(_mm512_add_epi32(phases, offsets), baseRight, &weight);
    _mm512_storeu_ps(weightRight + i, weight);
    _mm512_storeu_si512(readRight + i, _mm512_and_si512(_mm512_sub_epi32(_mm512_sub_epi32(slots, wholeRight), one), masks));
    const __m512i wholeLeft = sweep16(phases, baseLeft, &weight);
    _mm512_storeu_ps(weightLeft + i, weight);
    _mm512_storeu_si512(readLeft + i, _mm512_and_si512(_mm512_sub_epi32(slots, wholeLeft), masks));
    phases = _mm512_add_epi32(phases, steps);
    slots = _mm512_add_epi32(slots, sixteens);
  }
  return i;
}

int delaySendLanes16(const DelayLanes& delay, const float* send, float* mix, int n, uint32_t writePos) {
  return delayLanes16<true>(delay, nullptr, send, mix, n, writePos);
}

int delayInsertLanes16(const DelayLanes& delay, const float* in, float* out, int n, uint32_t writePos) {
  return delayLanes16<false>(delay, nullptr, in, out, n, writePos);
}

int delaySweptSendLanes16(const DelayLanes& delay, const uint32_t* readLeft, const uint32_t* readRight,
                          const float* weightLeft, const float* weightRight, const float* send, float* mix, int n,
                          uint32_t writePos) {
  const SweptTaps taps{readLeft, readRight, weightLeft, weightRight};
  return delayLanes16<true>(delay, &taps, send, mix, n, writePos);
}

int delaySweptInsertLanes16(const DelayLanes& delay, const uint32_t* readLeft, const uint32_t* readRight,
                            const float* weightLeft, const float* weightRight, const float* in, float* out, int n,
                            uint32_t writePos) {
  const SweptTaps taps{readLeft, readRight, weightLeft, weightRight};
  return delayLanes16<false>(delay, &taps, in, out, n, writePos);
}
