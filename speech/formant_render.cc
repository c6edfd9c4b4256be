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

// Filters the voices' left channel through the bank, ramping the settings from current to target
// across the block, and writes the result to both sides.
void SpeechSynth::render(float* buffer, int frames) {
  float settings[formantFrameFloats];
  float goal[formantFrameFloats];
  float delta[formantFrameFloats];
  std::memcpy(settings, &current, sizeof settings);
  std::memcpy(goal, &target, sizeof goal);
  const float frameCount = static_cast<float>(frames);
  for (int j = 0; j < formantFrameFloats; ++j) delta[j] = (goal[j] - settings[j]) / frameCount;

  FormantFrame frame;
  ResonatorState bank[formantResonatorCount];
  std::memcpy(bank, resonators, sizeof bank);
  ResonatorState output = outputResonator;
  const Resonator outputStage = this->settings.formant.outputCoefs;
  uint32_t seed = noiseSeed;
  float noise = noiseState;
  float previous = prevSource;
  float low1 = dcLow1;
  float low2 = dcLow2;

  for (int i = 0; i < frames; ++i) {
    // The ramp comes first, so that the last frame runs with the target itself (up to rounding).
    for (int j = 0; j < formantFrameFloats; ++j) settings[j] = settings[j] + delta[j];
    std::memcpy(&frame, settings, sizeof frame);

    const float x = buffer[2 * i];
    const float source = x * frame.voicing + nextNoise(seed, noise) * frame.aspiration;
    float sum = resonate(frame.coefs[0], bank[0], source);
    sum = resonate(frame.coefs[1], bank[1], source) + sum;
    // The upper formants take the voiced source as its first difference, plus frication noise.
    const float upper = nextNoise(seed, noise) * frame.frication + source - previous;
    previous = source;
    for (int k = 2; k < formantResonatorCount; ++k) sum = resonate(frame.coefs[k], bank[k], upper) - sum;

    // Two one-pole high-pass stages, then the output lift, which has unity gain at 0 Hz.
    const float w1 = upper * frame.bypass - sum - low1;
    low1 = low1 + dcBlockerCoef * w1;
    const float w2 = w1 - low2;
    low2 = low2 + dcBlockerCoef * w2;
    const float out = resonate(outputStage, output, w2) - w2;
    buffer[2 * i] = out;
    buffer[2 * i + 1] = out;
  }

  std::memcpy(&current, settings, sizeof settings);
  std::memcpy(resonators, bank, sizeof bank);
  outputResonator = output;
  noiseSeed = seed;
  noiseState = noise;
  prevSource = previous;
  dcLow1 = low1;
  dcLow2 = low2;
}
