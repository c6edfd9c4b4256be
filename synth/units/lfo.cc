#include "synth/units/lfo.h"

#include <cstring>

#include "dsp/lanes4.h"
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

namespace {

// The sine wave's angle: in [0, twoPi), so that it is its own remainder for fastSine's fold.
inline float sineAngle(uint32_t phase) { return dsp::twoPi * dsp::phaseFraction(phase); }
inline float sineWave(float sine) { return 0.5f * sine + 0.5f; }

}  // namespace

float Lfo::wave() {
  switch (mode & 7) {
    case Triangle: {
      uint32_t t = phase << 1;
      if (phase & 0x80000000u) t = ~t;
      return dsp::phaseFraction(t);
    }
    case Square:
      return (phase & 0x80000000u) ? dsp::phaseFraction(0xFFFFFFFFu) : 0.0f;
    case Sine:
      return sineWave(dsp::sineOfRemainder(sineAngle(phase)));
    case SampleAndHold:
      if (phase < lastPhase) noiseSeed = dsp::lcgNext(noiseSeed);
      lastPhase = phase;
      return dsp::phaseFraction(noiseSeed);
    default:
      return dsp::phaseFraction(phase);
  }
}

void Lfo::finishTick(float waveValue) {
  output = waveValue * amplitude + offset;
  uint32_t next = phase + rateStep;
  if (next < phase && oneShot) next = 0xFFFFFFFFu;
  phase = next;
}

void Lfo::tick() { finishTick(wave()); }

void Lfo::tickSeveral(Lfo** lfos, int count) {
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    // The sine waves are gathered and worked out four at a time; the others tick at once.
    Lfo* sines[maxTickedTogether];
    alignas(16) float values[maxTickedTogether + 3];
    int sineCount = 0;
    for (int i = 0; i < count; ++i) {
      Lfo& lfo = *lfos[i];
      if ((lfo.mode & 7) == Sine) {
        values[sineCount] = sineAngle(lfo.phase);
        sines[sineCount++] = &lfo;
      } else {
        lfo.tick();
      }
    }
    for (int j = sineCount; j % 4 != 0; ++j) values[j] = 0.0f;
    const __m128 half = _mm_set1_ps(0.5f);
    for (int j = 0; j < sineCount; j += 4) {
      const __m128 sine = lanes4::sineOfRemainder(_mm_load_ps(values + j));
      _mm_store_ps(values + j, _mm_add_ps(_mm_mul_ps(half, sine), half));
    }
    for (int j = 0; j < sineCount; ++j) sines[j]->finishTick(values[j]);
    return;
  }
#endif
  for (int i = 0; i < count; ++i) lfos[i]->tick();
}
