// Compiled with -mavx2 -mno-fma; see dsp/lanes8.h for what may be called here.
#include "synth/kernels/mod_delay_lanes8.h"

#include "dsp/lanes8.h"

int sweepTapsLanes8(const SweepLanes& s, int n, uint32_t* readLeft, uint32_t* readRight, float* weightLeft,
                    float* weightRight) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i depths = _mm256_set1_epi32(static_cast<int>(s.depth));
  const __m256i masks = _mm256_set1_epi32(static_cast<int>(s.mask));
  const __m256i one = _mm256_set1_epi32(1), eights = _mm256_set1_epi32(8);
  const __m256i steps = _mm256_set1_epi32(static_cast<int>(8u * s.step));
  const __m256i offsets = _mm256_set1_epi32(static_cast<int>(s.offset));
  const __m256i baseLeft = _mm256_set1_epi32(s.delayLeft), baseRight = _mm256_set1_epi32(s.delayRight);
  const __m256 oneF = _mm256_set1_ps(1.0f);
  __m256i phases = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(s.phase)),
                                    _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(s.step)), lanes));
  __m256i slots = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(s.writePos)), lanes);
  // The triangle times the depth: the 32 x 32 bit products from 64-bit products of the even and odd
  // lanes, the whole samples in the high halves and the fraction in the low ones.
  auto sweep8 = [&](__m256i p, __m256i base, __m256* weight) {
    const __m256i tri = _mm256_xor_si256(_mm256_slli_epi32(p, 1), _mm256_srai_epi32(p, 31));
    const __m256i even = _mm256_mul_epu32(tri, depths);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(tri, 32), depths);
    const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    const __m256i low = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    *weight = _mm256_sub_ps(oneF, lanes8::phaseFraction(low));
    return _mm256_add_epi32(high, base);
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 weight;
    const __m256i wholeRight = sweep8(_mm256_add_epi32(phases, offsets), baseRight, &weight);
    _mm256_storeu_ps(weightRight + i, weight);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(readRight + i),
                        _mm256_and_si256(_mm256_sub_epi32(_mm256_sub_epi32(slots, wholeRight), one), masks));
    const __m256i wholeLeft = sweep8(phases, baseLeft, &weight);
    _mm256_storeu_ps(weightLeft + i, weight);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(readLeft + i),
                        _mm256_and_si256(_mm256_sub_epi32(slots, wholeLeft), masks));
    phases = _mm256_add_epi32(phases, steps);
    slots = _mm256_add_epi32(slots, eights);
  }
  return i;
}

// The frames eight at a time are not in the player's compact engine, for its size.
#if !defined(HARBOR_COMPACT_LANES)
namespace {

// Eight samples of a line from the slot first on, past its end to its start.
inline __m256 lineRun(const float* line, uint32_t first, uint32_t mask) {
  if (first + 8u <= mask + 1u) return _mm256_loadu_ps(line + first);
  alignas(32) float values[8];
  for (uint32_t k = 0; k < 8; ++k) values[k] = line[(first + k) & mask];
  return _mm256_load_ps(values);
}

// The eight frames' values into the line from writePos on, past its end to its start.
inline void storeLine(float* line, uint32_t writePos, uint32_t mask, __m256 v) {
  if (writePos + 8u <= mask + 1u) {
    _mm256_storeu_ps(line + writePos, v);
    return;
  }
  alignas(32) float values[8];
  _mm256_store_ps(values, v);
  for (uint32_t k = 0; k < 8; ++k) line[(writePos + k) & mask] = values[k];
}

// One side's eight delayed values of a swept read: the samples at the read slots and after them,
// picked out of the sixteen slots from four before the first frame's read on. False where a read
// falls outside those sixteen (a fast, deep sweep) or they wrap past the line's end.
inline bool sweptValues(const float* line, const uint32_t* slots, const float* weights, uint32_t mask, __m256& v) {
  const uint32_t first = (slots[0] - 4u) & mask;
  if (first + 16u > mask + 1u) return false;
  const __m256i index = _mm256_and_si256(
      _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots)), _mm256_set1_epi32(static_cast<int>(first))),
      _mm256_set1_epi32(static_cast<int>(mask)));
  if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(14))) != 0) return false;
  const __m256 low = _mm256_loadu_ps(line + first), high = _mm256_loadu_ps(line + first + 8);
  const __m256i next = _mm256_add_epi32(index, _mm256_set1_epi32(1)), seven = _mm256_set1_epi32(7);
  const __m256 v0 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, index), _mm256_permutevar8x32_ps(high, index),
                                     _mm256_castsi256_ps(_mm256_cmpgt_epi32(index, seven)));
  const __m256 v1 = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, next), _mm256_permutevar8x32_ps(high, next),
                                     _mm256_castsi256_ps(_mm256_cmpgt_epi32(next, seven)));
  v = _mm256_add_ps(v0, _mm256_mul_ps(_mm256_loadu_ps(weights), _mm256_sub_ps(v1, v0)));
  return true;
}

// The swept read slots and weights of both sides, from the sweep's taps.
struct SweptTaps {
  const uint32_t* readLeft;
  const uint32_t* readRight;
  const float* weightLeft;
  const float* weightRight;
};

// Without a sweep (taps null) the interpolation weight is 1 - 0 = 1 exactly, and a product with 1
// is its other factor exactly, so the weighing is left out: the same bits.
template <bool addToOutput>
int delayLanes8(const DelayLanes& d, const SweptTaps* taps, const float* in, float* out, int n, uint32_t writePos) {
  const __m256 wet = _mm256_set1_ps(d.wet), feedback = _mm256_set1_ps(d.feedback), dry = _mm256_set1_ps(d.dry);
  int j = 0;
  for (; j + 8 <= n; j += 8) {
    __m256 vLeft, vRight;
    if (taps != nullptr) {
      if (!sweptValues(d.lineRight, taps->readRight + j, taps->weightRight + j, d.mask, vRight) ||
          !sweptValues(d.lineLeft, taps->readLeft + j, taps->weightLeft + j, d.mask, vLeft))
        break;
    } else {
      const uint32_t readRight = (writePos - d.delayRight - 1u) & d.mask;
      const __m256 r0 = lineRun(d.lineRight, readRight, d.mask);
      const __m256 r1 = lineRun(d.lineRight, (readRight + 1u) & d.mask, d.mask);
      vRight = _mm256_add_ps(r0, _mm256_sub_ps(r1, r0));
      const uint32_t readLeft = (writePos - d.delayLeft) & d.mask;
      const __m256 l0 = lineRun(d.lineLeft, readLeft, d.mask);
      const __m256 l1 = lineRun(d.lineLeft, (readLeft + 1u) & d.mask, d.mask);
      vLeft = _mm256_add_ps(l0, _mm256_sub_ps(l1, l0));
    }
    __m256 xLeft, xRight;
    if (addToOutput) {  // the mono send
      xLeft = xRight = _mm256_loadu_ps(in + j);
    } else {  // interleaved frames 0..3 and 4..7, their halves rearranged so that one shuffle splits them
      const __m256 first = _mm256_loadu_ps(in + 2 * j), second = _mm256_loadu_ps(in + 2 * j + 8);
      const __m256 frames0145 = _mm256_permute2f128_ps(first, second, 0x20);
      const __m256 frames2367 = _mm256_permute2f128_ps(first, second, 0x31);
      xLeft = _mm256_shuffle_ps(frames0145, frames2367, _MM_SHUFFLE(2, 0, 2, 0));
      xRight = _mm256_shuffle_ps(frames0145, frames2367, _MM_SHUFFLE(3, 1, 3, 1));
    }
    storeLine(d.lineRight, writePos, d.mask, _mm256_add_ps(xRight, _mm256_mul_ps(vRight, feedback)));
    storeLine(d.lineLeft, writePos, d.mask, _mm256_add_ps(xLeft, _mm256_mul_ps(vLeft, feedback)));
    writePos = (writePos + 8u) & d.mask;
    __m256 outLeft = _mm256_mul_ps(vLeft, wet), outRight = _mm256_mul_ps(vRight, wet);
    if (!addToOutput) {
      outLeft = _mm256_add_ps(outLeft, _mm256_mul_ps(xLeft, dry));
      outRight = _mm256_add_ps(outRight, _mm256_mul_ps(xRight, dry));
    }
    // unpack leaves frames 0 1 4 5 and 2 3 6 7.
    const __m256 low = _mm256_unpacklo_ps(outLeft, outRight), high = _mm256_unpackhi_ps(outLeft, outRight);
    const __m256 first = _mm256_permute2f128_ps(low, high, 0x20), second = _mm256_permute2f128_ps(low, high, 0x31);
    float* frame = out + 2 * j;
    if (addToOutput) {
      _mm256_storeu_ps(frame, _mm256_add_ps(_mm256_loadu_ps(frame), first));
      _mm256_storeu_ps(frame + 8, _mm256_add_ps(_mm256_loadu_ps(frame + 8), second));
    } else {
      _mm256_storeu_ps(frame, first);
      _mm256_storeu_ps(frame + 8, second);
    }
  }
  return j;
}

}  // namespace

int delaySendLanes8(const DelayLanes& delay, const float* send, float* mix, int n, uint32_t writePos) {
  return delayLanes8<true>(delay, nullptr, send, mix, n, writePos);
}

int delayInsertLanes8(const DelayLanes& delay, const float* in, float* out, int n, uint32_t writePos) {
  return delayLanes8<false>(delay, nullptr, in, out, n, writePos);
}

int delaySweptSendLanes8(const DelayLanes& delay, const uint32_t* readLeft, const uint32_t* readRight,
                         const float* weightLeft, const float* weightRight, const float* send, float* mix, int n,
                         uint32_t writePos) {
  const SweptTaps taps{readLeft, readRight, weightLeft, weightRight};
  return delayLanes8<true>(delay, &taps, send, mix, n, writePos);
}

int delaySweptInsertLanes8(const DelayLanes& delay, const uint32_t* readLeft, const uint32_t* readRight,
                           const float* weightLeft, const float* weightRight, const float* in, float* out, int n,
                           uint32_t writePos) {
  const SweptTaps taps{readLeft, readRight, weightLeft, weightRight};
  return delayLanes8<false>(delay, &taps, in, out, n, writePos);
}
#endif
