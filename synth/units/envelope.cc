#include "synth/units/envelope.h"

#include <cstring>

#include "dsp/numeric.h"

namespace {
constexpr float peakLevel = 128.0f;
constexpr float endLevel = 0.0001220703125f;  // 2^-13: a level at or below it has ended
}  // namespace

void Envelope::init() {
  stage = Idle;
  setOnce = 0;  // the next set maps its parameters, whatever the storage held
}

void Envelope::set(const float* params) {
  if (setOnce && std::memcmp(setParams, params, sizeof setParams) == 0) return;
  std::memcpy(setParams, params, sizeof setParams);
  setOnce = 1;
  // attack 0 reaches the peak in one step, 64 in 64 steps, 127 in 3838 steps
  attackStep = dsp::exp2(7.0f - 0.09375f * params[0]);
  decayFactor = 1.0f - dsp::expScale11(1.0f - params[1] * 0.0078125f);
  sustainLevel = params[2];
  // 64 holds; 0.0019374999683350325 is 0.0019375 as a float: about +-12 % per step at the ends
  sustainFactor = dsp::exp2((params[3] - 64.0f) * 0.0019374999683350325f);
  releaseFactor = 1.0f - dsp::expScale11(1.0f - params[4] * 0.0078125f);
  gain = params[5] * 0.0078125f;
}

void Envelope::tick(int32_t gate) {
  // A stage change caused by the gate runs the new stage's step in the same tick (continue).
  for (;;) {
    switch (stage) {
      case Idle:
        if (gate) {
          stage = Attack;
          continue;
        }
        level = 0.0f;
        break;
      case Attack:
        if (!gate) {
          stage = Release;
          continue;
        }
        level = level + attackStep;
        if (level >= peakLevel) {
          level = peakLevel;
          stage = Decay;
        }
        break;
      case Decay:
        if (!gate) {
          stage = Release;
          continue;
        }
        level = level * decayFactor;
        if (level <= sustainLevel) {
          level = sustainLevel;
          stage = Sustain;
        }
        break;
      case Sustain:
        if (!gate) {
          stage = Release;
          continue;
        }
        level = level * sustainFactor;
        if (level <= endLevel) {
          level = 0.0f;
          stage = Idle;
        } else if (level >= peakLevel) {
          level = peakLevel;
        }
        break;
      case Release:
        if (gate) {
          stage = Attack;
          continue;
        }
        level = level * releaseFactor;
        if (level <= endLevel) {
          level = 0.0f;
          stage = Idle;
        }
        break;
      default:
        break;
    }
    break;
  }
  output = level * gain;
}
