#include "synth/effects/mod_delay.h"

#include "dsp/lanes4.h"
#include "dsp/numeric.h"
#if defined(HARBOR_HAVE_LANES8)
#include "synth/kernels/mod_delay_lanes8.h"
#endif
// The frames eight at a time and the chained form are left out of the player's compact engine, for
// its size: the embedded song has no base delay of 0, and its unswept delay is a small share.
#if defined(HARBOR_HAVE_LANES4) && !defined(HARBOR_COMPACT_LANES)
#define HARBOR_DELAY_CHAINED 1
#endif
#if defined(HARBOR_HAVE_LANES8) && !defined(HARBOR_COMPACT_LANES)
#define HARBOR_DELAY_EIGHTS 1
#endif

void ModDelay::init() {
  writePos = 0;
  lfoPhase = 0;
  for (int32_t i = 0; i <= indexMask; ++i) {
    lineLeft[i] = 0.0f;
    lineRight[i] = 0.0f;
  }
}

void ModDelay::set(const float* params) {
  wet = (params[0] - 64.0f) / 64.0f;
  dry = 1.0f - (wet < 0.0f ? -wet : wet);
  feedback = (params[1] - 64.0f) / 64.0f;
  // The longest base delay plus the full depth stays inside the line: 8 samples per unit on a
  // channel's line, 248 on the global delay's.
  const float delayStep = static_cast<float>(indexMask - 1023) / 128.0f;
  delayLeft = dsp::roundToInt(params[2] * delayStep);
  delayRight = dsp::roundToInt(params[3] * delayStep);
  // 1973915.5 per frame is 20.268 Hz at 44100 Hz; the sweep rate does not depend on the sample rate.
  lfoStep = static_cast<uint32_t>(dsp::roundToInt(dsp::expScale10(params[4] / 128.0f) * 1973915.5f * rateRatio));
  modDepth = dsp::roundToInt(params[5] / 128.0f * 1023.0f);
  lfoOffset = 2u * static_cast<uint32_t>(dsp::roundToInt((params[6] - 64.0f) / 128.0f * 2147483648.0f));
}

namespace {

// Rises from 0 at phase 0 to 2^32 - 1 at half a cycle and falls back.
inline uint32_t triangle(uint32_t phase) {
  const uint32_t t = phase << 1;
  return (phase & 0x80000000u) ? ~t : t;
}

struct Tap {
  int32_t whole;   // whole samples of the swept delay
  float fraction;  // 23-bit fraction of the next sample
};

inline Tap sweep(uint32_t phase, uint32_t depth, int32_t baseDelay) {
  const uint64_t m = static_cast<uint64_t>(triangle(phase)) * depth;
  return {static_cast<int32_t>(static_cast<uint32_t>(m >> 32)) + baseDelay,
          dsp::phaseFraction(static_cast<uint32_t>(m))};
}

// Frames per pass: the size of the tap scratch.
constexpr int passFrames = 64;

// Read slots and interpolation weights (one minus the fraction) of both sides for n frames from the
// given phase and write slot. The sweep needs no line value, so it runs ahead of the frame loop.
struct Taps {
  uint32_t readLeft[passFrames], readRight[passFrames];
  float weightLeft[passFrames], weightRight[passFrames];
};

void sweepTaps(const ModDelay& u, uint32_t phase, uint32_t writePos, int n, Taps& taps) {
  const uint32_t mask = static_cast<uint32_t>(u.indexMask);
  const uint32_t depth = static_cast<uint32_t>(u.modDepth);
  const uint32_t step = u.lfoStep, offset = u.lfoOffset;
  int i = 0;
#if defined(HARBOR_HAVE_LANES16)
  if (kernels::avx512()) {
    i = sweepTapsLanes16({phase, step, offset, depth, writePos, mask, u.delayLeft, u.delayRight}, n, taps.readLeft,
                         taps.readRight, taps.weightLeft, taps.weightRight);
    phase += static_cast<uint32_t>(i) * step;
    writePos += static_cast<uint32_t>(i);
  }
#endif
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2()) {
    const int done = sweepTapsLanes8({phase, step, offset, depth, writePos, mask, u.delayLeft, u.delayRight}, n - i,
                                     taps.readLeft + i, taps.readRight + i, taps.weightLeft + i, taps.weightRight + i);
    phase += static_cast<uint32_t>(done) * step;
    writePos += static_cast<uint32_t>(done);
    i += done;
  }
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const int start = i;
    // Four frames side by side; the 32 x 32 bit products from two 64-bit products of the even and
    // odd lanes.
    const __m128i depths = _mm_set1_epi32(static_cast<int>(depth));
    const __m128i masks = _mm_set1_epi32(static_cast<int>(mask));
    const __m128i one = _mm_set1_epi32(1);
    const __m128 oneF = _mm_set1_ps(1.0f);
    const __m128i steps = _mm_set1_epi32(static_cast<int>(4u * step));
    const __m128i fours = _mm_set1_epi32(4);
    __m128i phases = _mm_setr_epi32(static_cast<int>(phase), static_cast<int>(phase + step),
                                    static_cast<int>(phase + 2u * step), static_cast<int>(phase + 3u * step));
    __m128i slots = _mm_setr_epi32(static_cast<int>(writePos), static_cast<int>(writePos + 1u),
                                   static_cast<int>(writePos + 2u), static_cast<int>(writePos + 3u));
    const __m128i offsets = _mm_set1_epi32(static_cast<int>(offset));
    const __m128i baseLeft = _mm_set1_epi32(u.delayLeft), baseRight = _mm_set1_epi32(u.delayRight);
    auto sweep4 = [&](__m128i p, __m128i base, __m128* weight) {
      const __m128i doubled = _mm_slli_epi32(p, 1);
      const __m128i tri = _mm_xor_si128(doubled, _mm_srai_epi32(p, 31));  // falling half: all bits inverted
      const __m128i even = _mm_mul_epu32(tri, depths);
      const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(tri, 32), depths);
      const __m128i high = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(3, 1, 3, 1)),
                                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(3, 1, 3, 1)));
      const __m128i low = _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(2, 0, 2, 0)),
                                             _mm_shuffle_epi32(odd, _MM_SHUFFLE(2, 0, 2, 0)));
      *weight = _mm_sub_ps(oneF, lanes4::phaseFraction(low));
      return _mm_add_epi32(high, base);
    };
    for (; i + 4 <= n; i += 4) {
      __m128 weight;
      const __m128i wholeRight = sweep4(_mm_add_epi32(phases, offsets), baseRight, &weight);
      _mm_storeu_ps(taps.weightRight + i, weight);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.readRight + i),
                       _mm_and_si128(_mm_sub_epi32(_mm_sub_epi32(slots, wholeRight), one), masks));
      const __m128i wholeLeft = sweep4(phases, baseLeft, &weight);
      _mm_storeu_ps(taps.weightLeft + i, weight);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.readLeft + i), _mm_and_si128(_mm_sub_epi32(slots, wholeLeft), masks));
      phases = _mm_add_epi32(phases, steps);
      slots = _mm_add_epi32(slots, fours);
    }
    phase += static_cast<uint32_t>(i - start) * step;
    writePos += static_cast<uint32_t>(i - start);
  }
#endif
  for (; i < n; ++i) {
    const Tap tapRight = sweep(phase + offset, depth, u.delayRight);
    taps.readRight[i] = (writePos - static_cast<uint32_t>(tapRight.whole) - 1u) & mask;
    taps.weightRight[i] = 1.0f - tapRight.fraction;
    // The left read starts one slot later: its delay is one sample shorter than the right's.
    const Tap tapLeft = sweep(phase, depth, u.delayLeft);
    taps.readLeft[i] = (writePos - static_cast<uint32_t>(tapLeft.whole)) & mask;
    taps.weightLeft[i] = 1.0f - tapLeft.fraction;
    phase += step;
    writePos += 1u;
  }
}

#if defined(HARBOR_HAVE_LANES4)
// Four samples of a line at the given slots, and at the slots after them.
inline __m128 lineAt(const float* line, const uint32_t* slots) {
  return _mm_setr_ps(line[slots[0]], line[slots[1]], line[slots[2]], line[slots[3]]);
}
inline __m128 lineAfter(const float* line, const uint32_t* slots, uint32_t mask) {
  return _mm_setr_ps(line[(slots[0] + 1u) & mask], line[(slots[1] + 1u) & mask], line[(slots[2] + 1u) & mask],
                     line[(slots[3] + 1u) & mask]);
}
inline void storeLine(float* line, uint32_t writePos, uint32_t mask, __m128 v) {
  if (writePos + 4u <= mask + 1u) {
    _mm_storeu_ps(line + writePos, v);
    return;
  }
  alignas(16) float values[4];
  _mm_store_ps(values, v);
  for (uint32_t k = 0; k < 4; ++k) line[(writePos + k) & mask] = values[k];
}

// delayBlock's frames four at a time from start on, as many whole fours as n holds; returns where
// they end. Every read of the four comes before their writes, which the caller has checked changes
// nothing. The input is the mono send (addToOutput) or the interleaved block.
template <bool addToOutput>
int delayFours(ModDelay& u, const Taps& taps, const float* in, float* out, int start, int n,
               uint32_t writePos, float dryGain) {
  float* const lineLeft = u.lineLeft;
  float* const lineRight = u.lineRight;
  const uint32_t mask = static_cast<uint32_t>(u.indexMask);
  const __m128 wet = _mm_set1_ps(u.wet), feedback = _mm_set1_ps(u.feedback), dry = _mm_set1_ps(dryGain);
  int j = start;
  for (; j + 4 <= n; j += 4) {
    __m128 xLeft, xRight;
    if (addToOutput) {  // the mono send
      xLeft = xRight = _mm_loadu_ps(in + j);
    } else {  // interleaved frames
      const __m128 first = _mm_loadu_ps(in + 2 * j), second = _mm_loadu_ps(in + 2 * j + 4);
      xLeft = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
      xRight = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
    }
    const __m128 r0 = lineAt(lineRight, taps.readRight + j);
    const __m128 r1 = lineAfter(lineRight, taps.readRight + j, mask);
    const __m128 vRight = _mm_add_ps(r0, _mm_mul_ps(_mm_loadu_ps(taps.weightRight + j), _mm_sub_ps(r1, r0)));
    const __m128 l0 = lineAt(lineLeft, taps.readLeft + j);
    const __m128 l1 = lineAfter(lineLeft, taps.readLeft + j, mask);
    const __m128 vLeft = _mm_add_ps(l0, _mm_mul_ps(_mm_loadu_ps(taps.weightLeft + j), _mm_sub_ps(l1, l0)));
    storeLine(lineRight, writePos, mask, _mm_add_ps(xRight, _mm_mul_ps(vRight, feedback)));
    storeLine(lineLeft, writePos, mask, _mm_add_ps(xLeft, _mm_mul_ps(vLeft, feedback)));
    writePos = (writePos + 4u) & mask;
    __m128 outLeft = _mm_mul_ps(vLeft, wet), outRight = _mm_mul_ps(vRight, wet);
    if (!addToOutput) {
      outLeft = _mm_add_ps(outLeft, _mm_mul_ps(xLeft, dry));
      outRight = _mm_add_ps(outRight, _mm_mul_ps(xRight, dry));
    }
    const __m128 first = _mm_unpacklo_ps(outLeft, outRight), second = _mm_unpackhi_ps(outLeft, outRight);
    float* frame = out + 2 * j;
    if (addToOutput) {
      _mm_storeu_ps(frame, _mm_add_ps(_mm_loadu_ps(frame), first));
      _mm_storeu_ps(frame + 4, _mm_add_ps(_mm_loadu_ps(frame + 4), second));
    } else {
      _mm_storeu_ps(frame, first);
      _mm_storeu_ps(frame + 4, second);
    }
  }
  return j;
}

#endif

#if defined(HARBOR_DELAY_CHAINED)
// delayBlock's frames one at a time with both sides in two lanes, where the right side reads the
// slot written the frame before (a base delay of 0 and no sweep, the value written a full line
// earlier weighed in whole): that value comes from the register it was computed in instead of
// through the line, so that the chain from one frame to the next is the arithmetic alone. Without a
// sweep every read is at the base delay and its weight is 1 - 0 = 1 exactly; a product with 1 is its
// other factor exactly, so the weighing is left out, which shortens the chain by a multiplication.
template <bool addToOutput>
void delayChained(ModDelay& u, const float* in, float* out, int n, uint32_t writePos, float dryGain) {
  float* const lineLeft = u.lineLeft;
  float* const lineRight = u.lineRight;
  const uint32_t mask = static_cast<uint32_t>(u.indexMask);
  const uint32_t delayLeft = static_cast<uint32_t>(u.delayLeft);
  const __m128 wet = _mm_set1_ps(u.wet), feedback = _mm_set1_ps(u.feedback), dry = _mm_set1_ps(dryGain);
  // Lane 1 of written: the right slot written the frame before; lanes 2 and 3 stay 0.
  __m128 written = _mm_setr_ps(0.0f, lineRight[(writePos - 1u) & mask], 0.0f, 0.0f);
  for (int j = 0; j < n; ++j) {
    const __m128 x = addToOutput ? _mm_unpacklo_ps(_mm_load_ss(in + j), _mm_load_ss(in + j))
                                 : _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(in + 2 * j));
    const uint32_t readLeft = (writePos - delayLeft) & mask;
    const __m128 first = _mm_move_ss(written, _mm_load_ss(lineLeft + readLeft));
    const __m128 second = _mm_unpacklo_ps(_mm_load_ss(lineLeft + ((readLeft + 1u) & mask)), _mm_load_ss(lineRight + writePos));
    const __m128 v = _mm_add_ps(first, _mm_sub_ps(second, first));
    __m128 result = _mm_mul_ps(v, wet);
    if (!addToOutput) result = _mm_add_ps(result, _mm_mul_ps(x, dry));
    written = _mm_add_ps(x, _mm_mul_ps(v, feedback));
    _mm_store_ss(lineLeft + writePos, written);
    _mm_store_ss(lineRight + writePos, _mm_shuffle_ps(written, written, _MM_SHUFFLE(1, 1, 1, 1)));
    __m64* frame = reinterpret_cast<__m64*>(out + 2 * j);
    if (addToOutput) result = _mm_add_ps(_mm_loadl_pi(_mm_setzero_ps(), frame), result);
    _mm_storel_pi(frame, result);
    writePos = (writePos + 1u) & mask;
  }
}
#endif

// The per-frame core shared by the chorus and the global delay. The insert form mixes the delayed
// signal with the dry input in place; the send form adds only the delayed signal into the mix.
template <bool addToOutput>
void delayBlock(ModDelay& u, const float* inLeft, const float* inRight, int inStride, float* out, int frames,
                float dryGain) {
  float* const lineLeft = u.lineLeft;
  float* const lineRight = u.lineRight;
  const uint32_t mask = static_cast<uint32_t>(u.indexMask);
  const uint32_t step = u.lfoStep;
  const float wet = u.wet, feedback = u.feedback;
  uint32_t phase = u.lfoPhase;
  uint32_t writePos = static_cast<uint32_t>(u.writePos);
  Taps taps;
#if defined(HARBOR_HAVE_LANES4)
  // Four frames at a time need reads that no write of the same four reaches: the shortest swept
  // delay (the base) of at least 4 samples on the right and 5 on the left, whose read starts a slot
  // later.
  const bool fours = kernels::sse2() && u.delayRight >= 4 && u.delayLeft >= 5;
#endif
#if defined(HARBOR_DELAY_CHAINED)
  const bool chained = kernels::sse2() && u.delayRight == 0 && u.modDepth == 0;
#endif
#if defined(HARBOR_DELAY_EIGHTS)
  // Eight at a time by the same reasoning: at least 8 on the right and 9 on the left.
  const bool eights = kernels::avx2() && u.delayRight >= 8 && u.delayLeft >= 9;
  const bool unswept = u.modDepth == 0;
#if defined(HARBOR_HAVE_LANES16)
  // Sixteen at a time: at least 16 on the right and 17 on the left.
  const bool sixteens = kernels::avx512() && u.delayRight >= 16 && u.delayLeft >= 17;
#endif
  const DelayLanes lanes{lineLeft,  lineRight, mask, static_cast<uint32_t>(u.delayLeft), static_cast<uint32_t>(u.delayRight),
                         wet, feedback, dryGain};
#endif
  for (int done = 0; done < frames;) {
    const int n = frames - done < passFrames ? frames - done : passFrames;
    // The forms without a sweep need no taps; the others take them from the pass's first frame.
    const uint32_t passStart = writePos;
    int j = 0;
#if defined(HARBOR_DELAY_EIGHTS)
    if (eights && unswept) {
      const float* in = inLeft + done * inStride;
#if defined(HARBOR_HAVE_LANES16)
      if (sixteens) {
        j = addToOutput ? delaySendLanes16(lanes, in, out + 2 * done, n, writePos)
                        : delayInsertLanes16(lanes, in, out + 2 * done, n, writePos);
        writePos = (writePos + static_cast<uint32_t>(j)) & mask;
      }
#endif
      const float* rest = in + j * inStride;
      const int k = addToOutput ? delaySendLanes8(lanes, rest, out + 2 * (done + j), n - j, writePos)
                                : delayInsertLanes8(lanes, rest, out + 2 * (done + j), n - j, writePos);
      writePos = (writePos + static_cast<uint32_t>(k)) & mask;
      j += k;
    }
#endif
#if defined(HARBOR_DELAY_CHAINED)
    if (chained) {
      delayChained<addToOutput>(u, inLeft + done * inStride, out + 2 * done, n, writePos, dryGain);
      writePos = (writePos + static_cast<uint32_t>(n)) & mask;
      j = n;
    }
#endif
    if (j < n) sweepTaps(u, phase, passStart, n, taps);
#if defined(HARBOR_DELAY_EIGHTS)
    if (eights && !unswept) {
      const float* in = inLeft + done * inStride;
#if defined(HARBOR_HAVE_LANES16)
      if (sixteens) {
        j = addToOutput ? delaySweptSendLanes16(lanes, taps.readLeft, taps.readRight, taps.weightLeft,
                                                taps.weightRight, in, out + 2 * done, n, writePos)
                        : delaySweptInsertLanes16(lanes, taps.readLeft, taps.readRight, taps.weightLeft,
                                                  taps.weightRight, in, out + 2 * done, n, writePos);
        writePos = (writePos + static_cast<uint32_t>(j)) & mask;
      }
#endif
      const float* rest = in + j * inStride;
      const int k = addToOutput ? delaySweptSendLanes8(lanes, taps.readLeft + j, taps.readRight + j, taps.weightLeft + j,
                                                       taps.weightRight + j, rest, out + 2 * (done + j), n - j, writePos)
                                : delaySweptInsertLanes8(lanes, taps.readLeft + j, taps.readRight + j,
                                                         taps.weightLeft + j, taps.weightRight + j, rest,
                                                         out + 2 * (done + j), n - j, writePos);
      writePos = (writePos + static_cast<uint32_t>(k)) & mask;
      j += k;
    }
#endif
#if defined(HARBOR_HAVE_LANES4)
    if (fours) {
      const int start = j;
      j = delayFours<addToOutput>(u, taps, inLeft + done * inStride, out + 2 * done, start, n, writePos, dryGain);
      writePos = (writePos + static_cast<uint32_t>(j - start)) & mask;
    }
#endif
    for (; j < n; ++j) {
      const int i = done + j;
      const float xLeft = inLeft[i * inStride];
      const float xRight = inRight[i * inStride];

      const uint32_t readRight = taps.readRight[j];
      const float r0 = lineRight[readRight];
      const float r1 = lineRight[(readRight + 1u) & mask];
      const float vRight = r0 + taps.weightRight[j] * (r1 - r0);
      const float outRight = addToOutput ? vRight * wet : vRight * wet + xRight * dryGain;
      lineRight[writePos] = xRight + vRight * feedback;

      const uint32_t readLeft = taps.readLeft[j];
      const float l0 = lineLeft[readLeft];
      const float l1 = lineLeft[(readLeft + 1u) & mask];
      const float vLeft = l0 + taps.weightLeft[j] * (l1 - l0);
      const float outLeft = addToOutput ? vLeft * wet : vLeft * wet + xLeft * dryGain;
      lineLeft[writePos] = xLeft + vLeft * feedback;

      if (addToOutput) {
        out[2 * i] += outLeft;
        out[2 * i + 1] += outRight;
      } else {
        out[2 * i] = outLeft;
        out[2 * i + 1] = outRight;
      }
      writePos = (writePos + 1u) & mask;
    }
    phase += static_cast<uint32_t>(n) * step;
    done += n;
  }
  u.lfoPhase = phase;
  u.writePos = static_cast<int32_t>(writePos);
}

}  // namespace

void ModDelay::renderInsert(float* buffer, int frames) {
  if (wet == 0.0f) return;  // amount 64: bypassed, the state stands still
  delayBlock<false>(*this, buffer, buffer + 1, 2, buffer, frames, dry);
}

void ModDelay::renderSend(const float* send, float* mix, int frames) {
  if (wet == 0.0f) return;
  delayBlock<true>(*this, send, send, 1, mix, frames, 0.0f);
}
