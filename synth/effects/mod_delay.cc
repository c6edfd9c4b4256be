#include "synth/effects/mod_delay.h"

#include "synth/units/numeric.h"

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

// The per-frame core shared by the chorus and the global delay. The insert form mixes the delayed
// signal with the dry input in place; the send form adds only the delayed signal into the mix.
template <bool addToOutput>
void delayBlock(ModDelay& u, const float* inLeft, const float* inRight, int inStride, float* out, int frames,
                float dryGain) {
  float* const lineLeft = u.lineLeft;
  float* const lineRight = u.lineRight;
  const uint32_t mask = static_cast<uint32_t>(u.indexMask);
  const uint32_t depth = static_cast<uint32_t>(u.modDepth);
  const int32_t delayLeft = u.delayLeft, delayRight = u.delayRight;
  const uint32_t step = u.lfoStep, offset = u.lfoOffset;
  const float wet = u.wet, feedback = u.feedback;
  uint32_t phase = u.lfoPhase;
  uint32_t writePos = static_cast<uint32_t>(u.writePos);
  for (int i = 0; i < frames; ++i) {
    const float xLeft = inLeft[i * inStride];
    const float xRight = inRight[i * inStride];

    const Tap tapRight = sweep(phase + offset, depth, delayRight);
    const uint32_t readRight = (writePos - static_cast<uint32_t>(tapRight.whole) - 1u) & mask;
    const float r0 = lineRight[readRight];
    const float r1 = lineRight[(readRight + 1u) & mask];
    const float vRight = r0 + (1.0f - tapRight.fraction) * (r1 - r0);
    const float outRight = addToOutput ? vRight * wet : vRight * wet + xRight * dryGain;
    lineRight[writePos] = xRight + vRight * feedback;

    // The left read starts one slot later: its delay is one sample shorter than the right's.
    const Tap tapLeft = sweep(phase, depth, delayLeft);
    const uint32_t readLeft = (writePos - static_cast<uint32_t>(tapLeft.whole)) & mask;
    const float l0 = lineLeft[readLeft];
    const float l1 = lineLeft[(readLeft + 1u) & mask];
    const float vLeft = l0 + (1.0f - tapLeft.fraction) * (l1 - l0);
    const float outLeft = addToOutput ? vLeft * wet : vLeft * wet + xLeft * dryGain;
    lineLeft[writePos] = xLeft + vLeft * feedback;

    if (addToOutput) {
      out[2 * i] += outLeft;
      out[2 * i + 1] += outRight;
    } else {
      out[2 * i] = outLeft;
      out[2 * i + 1] = outRight;
    }
    phase += step;
    writePos = (writePos + 1u) & mask;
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
