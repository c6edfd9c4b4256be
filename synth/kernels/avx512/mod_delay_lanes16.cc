// Compiled for AVX-512 without contracting multiply and add: only intrinsics run here, so that no
// shared inline function is emitted in an AVX-512 form that a processor without it could be given.
#include <immintrin.h>

#include "synth/kernels/mod_delay_lanes8.h"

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

// delayLanes8 without a sweep, sixteen frames at a time: the same operations per lane.
template <bool addToOutput>
int delayLanes16(const DelayLanes& d, const float* in, float* out, int n, uint32_t writePos) {
  const __m512 wet = _mm512_set1_ps(d.wet), feedback = _mm512_set1_ps(d.feedback), dry = _mm512_set1_ps(d.dry);
  // The lefts (even floats) and rights (odd floats) of sixteen interleaved frames, and back.
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i firstFrames = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i lastFrames = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  int j = 0;
  for (; j + 16 <= n; j += 16) {
    const uint32_t readRight = (writePos - d.delayRight - 1u) & d.mask;
    const __m512 r0 = lineRun(d.lineRight, readRight, d.mask);
    const __m512 r1 = lineRun(d.lineRight, (readRight + 1u) & d.mask, d.mask);
    const __m512 vRight = _mm512_add_ps(r0, _mm512_sub_ps(r1, r0));
    const uint32_t readLeft = (writePos - d.delayLeft) & d.mask;
    const __m512 l0 = lineRun(d.lineLeft, readLeft, d.mask);
    const __m512 l1 = lineRun(d.lineLeft, (readLeft + 1u) & d.mask, d.mask);
    const __m512 vLeft = _mm512_add_ps(l0, _mm512_sub_ps(l1, l0));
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

int delaySendLanes16(const DelayLanes& delay, const float* send, float* mix, int n, uint32_t writePos) {
  return delayLanes16<true>(delay, send, mix, n, writePos);
}

int delayInsertLanes16(const DelayLanes& delay, const float* in, float* out, int n, uint32_t writePos) {
  return delayLanes16<false>(delay, in, out, n, writePos);
}
