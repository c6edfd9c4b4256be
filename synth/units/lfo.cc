#include "synth/units/lfo.h"

#include <cstring>

#include "dsp/numeric.h"

void Lfo::init(uint32_t seed) {
  setOnce = 0;  // the next set maps its parameters, whatever the storage held
  phase = 0;
  lastPhase = 0;
  noiseSeed = seed;
}

void Lfo::set(const float* params) {
  if (setOnce && std::memcmp(setParams, params, sizeof setParams) == 0) return;
  std::memcpy(setParams, params, sizeof setParams);
  setOnce = 1;
  mode = dsp::roundToInt(params[0]);
  keySync = dsp::roundToInt(params[1]);
  oneShot = dsp::roundToInt(params[2]);
  // 2^20 (4096 steps per cycle) at rate 0 up to 2^30 (4 steps per cycle) at rate 128
  rateStep = static_cast<uint32_t>(
      dsp::roundToInt(dsp::expScale10(params[3] * 0.0078125f) * 2147483648.0f * 0.5f));
  // 128 gives round(2^31), out of range: 0x80000000 doubled wraps to 0, as start phase 0
  startPhase = 2u * static_cast<uint32_t>(dsp::roundToInt(params[4] * 0.0078125f * 2147483648.0f));
  const int32_t polarity = dsp::roundToInt(params[5]);  // 0 positive, 1 negative, 2 bipolar
  const float amount = params[6];
  amplitude = polarity == 1 ? -amount : amount;
  offset = polarity == 2 ? -amount * 0.5f : 0.0f;
}

void Lfo::noteOn() {
  if (keySync) {
    phase = startPhase;
    lastPhase = 0xFFFFFFFFu;  // sample and hold draws at the first step
  }
}

void Lfo::tick() {
  float wave;
  switch (mode & 7) {
    case Triangle: {
      uint32_t t = phase << 1;
      if (phase & 0x80000000u) t = ~t;
      wave = dsp::phaseFraction(t);
      break;
    }
    case Square:
      wave = (phase & 0x80000000u) ? dsp::phaseFraction(0xFFFFFFFFu) : 0.0f;
      break;
    case Sine:
      // The angle lies in [0, twoPi): fastSine's remainder would be the angle itself.
      wave = 0.5f * dsp::sineOfRemainder(dsp::twoPi * dsp::phaseFraction(phase)) + 0.5f;
      break;
    case SampleAndHold:
      if (phase < lastPhase) noiseSeed = dsp::lcgNext(noiseSeed);
      lastPhase = phase;
      wave = dsp::phaseFraction(noiseSeed);
      break;
    default:
      wave = dsp::phaseFraction(phase);
      break;
  }
  output = wave * amplitude + offset;
  uint32_t next = phase + rateStep;
  if (next < phase && oneShot) next = 0xFFFFFFFFu;
  phase = next;
}
