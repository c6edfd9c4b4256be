#include <cstring>

#include "speech/speech_synth.h"
#include "dsp/numeric.h"

namespace {

constexpr float dcBlockerCoef = 0.012f;  // one-pole low-pass share per sample, about 85 Hz at 44.1 kHz

// Low-passed white noise with unity gain at 0 Hz.
inline float nextNoise(uint32_t& seed, float& lowPass) {
  seed = dsp::lcgNext(seed);
  lowPass = dsp::noiseSample(seed) + 0.75f * lowPass;
  return 0.25f * lowPass;
}

}  // namespace

float SpeechSynth::speechNoise() { return nextNoise(noiseSeed, noiseState); }

namespace {

// The bank's running state in locals for the block.
struct BankRun {
  ResonatorState bank[formantResonatorCount];
  ResonatorState output;
  Resonator outputStage;
  uint32_t seed;
  float noise, previous, low1, low2;
};

// The sample loop; with ramp false the settings hold still (every step of the ramp would add +0 to
// them and leave each bit as it is), so that the frame is read once instead of formed per sample.
template <bool ramp>
void filterBlock(BankRun& run, float* settings, const float* delta, float* buffer, int frames) {
  FormantFrame frame;
  std::memcpy(&frame, settings, sizeof frame);
  for (int i = 0; i < frames; ++i) {
    // The ramp comes first, so that the last frame runs with the target itself (up to rounding).
    if constexpr (ramp) {
      for (int j = 0; j < formantFrameFloats; ++j) settings[j] = settings[j] + delta[j];
      std::memcpy(&frame, settings, sizeof frame);
    }

    const float x = buffer[2 * i];
    const float source = x * frame.voicing + nextNoise(run.seed, run.noise) * frame.aspiration;
    float sum = resonate(frame.coefs[0], run.bank[0], source);
    sum = resonate(frame.coefs[1], run.bank[1], source) + sum;
    // The upper formants take the voiced source as its first difference, plus frication noise.
    const float upper = nextNoise(run.seed, run.noise) * frame.frication + source - run.previous;
    run.previous = source;
    for (int k = 2; k < formantResonatorCount; ++k) sum = resonate(frame.coefs[k], run.bank[k], upper) - sum;

    // Two one-pole high-pass stages, then the output lift, which has unity gain at 0 Hz.
    const float w1 = upper * frame.bypass - sum - run.low1;
    run.low1 = run.low1 + dcBlockerCoef * w1;
    const float w2 = w1 - run.low2;
    run.low2 = run.low2 + dcBlockerCoef * w2;
    const float out = resonate(run.outputStage, run.output, w2) - w2;
    buffer[2 * i] = out;
    buffer[2 * i + 1] = out;
  }
}

}  // namespace

// Filters the voices' left channel through the bank, ramping the settings from current to target
// across the block, and writes the result to both sides.
void SpeechSynth::render(float* buffer, int frames) {
  float settings[formantFrameFloats];
  float goal[formantFrameFloats];
  float delta[formantFrameFloats];
  std::memcpy(settings, &current, sizeof settings);
  std::memcpy(goal, &target, sizeof goal);
  const float frameCount = static_cast<float>(frames);
  // The settings hold when every step is +0 and no setting is -0, which adding +0 would turn to +0.
  uint32_t moving = 0;
  for (int j = 0; j < formantFrameFloats; ++j) {
    delta[j] = (goal[j] - settings[j]) / frameCount;
    moving |= dsp::floatToBits(delta[j]) | (dsp::floatToBits(settings[j]) == 0x80000000u);
  }

  BankRun run;
  std::memcpy(run.bank, resonators, sizeof run.bank);
  run.output = outputResonator;
  run.outputStage = this->settings.formant.outputCoefs;
  run.seed = noiseSeed;
  run.noise = noiseState;
  run.previous = prevSource;
  run.low1 = dcLow1;
  run.low2 = dcLow2;
  if (moving != 0) {
    filterBlock<true>(run, settings, delta, buffer, frames);
  } else {
    filterBlock<false>(run, settings, delta, buffer, frames);
  }

  std::memcpy(&current, settings, sizeof settings);
  std::memcpy(resonators, run.bank, sizeof run.bank);
  outputResonator = run.output;
  noiseSeed = run.seed;
  noiseState = run.noise;
  prevSource = run.previous;
  dcLow1 = run.low1;
  dcLow2 = run.low2;
}
