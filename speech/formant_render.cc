#include <cstring>
#include <type_traits>

#include "speech/speech_synth.h"
#include "dsp/lanes4.h"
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

// Two one-pole high-pass stages, then the output lift, which has unity gain at 0 Hz.
inline float outputStages(BankRun& run, float x) {
  const float w1 = x - run.low1;
  run.low1 = run.low1 + dcBlockerCoef * w1;
  const float w2 = w1 - run.low2;
  run.low2 = run.low2 + dcBlockerCoef * w2;
  return resonate(run.outputStage, run.output, w2) - w2;
}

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

    const float out = outputStages(run, upper * frame.bypass - sum);
    buffer[2 * i] = out;
    buffer[2 * i + 1] = out;
  }
}

#if defined(HARBOR_HAVE_LANES4)
// The sample loop with the bank's seven resonators side by side in two four-lane registers (the
// eighth lane empty: its coefficients and states are 0). The settings go into lanes in the same
// order, the three coefficients of resonators 0..3 and 4..6, then voicing, aspiration, frication and
// bypass; each lane steps and forms (a0 x + a1 y1) + a2 y2 as the scalar loop does, and the sum over
// the resonators keeps its order, so the bits are the same.
template <bool ramp>
void filterBlockLanes(BankRun& run, float* settings, const float* delta, float* buffer, int frames) {
  constexpr int mixEntry = 3 * formantResonatorCount;  // voicing, then aspiration, frication, bypass
  alignas(16) float laneSettings[28] = {};
  alignas(16) float laneDelta[28] = {};
  alignas(16) float laneY1[8] = {}, laneY2[8] = {};
  for (int k = 0; k < formantResonatorCount; ++k) {
    for (int c = 0; c < 3; ++c) {
      laneSettings[8 * c + k] = settings[3 * k + c];
      laneDelta[8 * c + k] = delta[3 * k + c];
    }
    laneY1[k] = run.bank[k].y1;
    laneY2[k] = run.bank[k].y2;
  }
  for (int j = 0; j < 4; ++j) {
    laneSettings[24 + j] = settings[mixEntry + j];
    laneDelta[24 + j] = delta[mixEntry + j];
  }
  __m128 a0Low = _mm_load_ps(laneSettings), a0High = _mm_load_ps(laneSettings + 4);
  __m128 a1Low = _mm_load_ps(laneSettings + 8), a1High = _mm_load_ps(laneSettings + 12);
  __m128 a2Low = _mm_load_ps(laneSettings + 16), a2High = _mm_load_ps(laneSettings + 20);
  __m128 mix = _mm_load_ps(laneSettings + 24);
  __m128 y1Low = _mm_load_ps(laneY1), y1High = _mm_load_ps(laneY1 + 4);
  __m128 y2Low = _mm_load_ps(laneY2), y2High = _mm_load_ps(laneY2 + 4);
  const auto lane = [](__m128 v, auto index) {
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, decltype(index)::value)));
  };
  using I0 = std::integral_constant<int, 0>;
  using I1 = std::integral_constant<int, 1>;
  using I2 = std::integral_constant<int, 2>;
  using I3 = std::integral_constant<int, 3>;
  float voicing = lane(mix, I0{}), aspiration = lane(mix, I1{}), frication = lane(mix, I2{}), bypass = lane(mix, I3{});
  for (int i = 0; i < frames; ++i) {
    if constexpr (ramp) {
      a0Low = _mm_add_ps(a0Low, _mm_load_ps(laneDelta));
      a0High = _mm_add_ps(a0High, _mm_load_ps(laneDelta + 4));
      a1Low = _mm_add_ps(a1Low, _mm_load_ps(laneDelta + 8));
      a1High = _mm_add_ps(a1High, _mm_load_ps(laneDelta + 12));
      a2Low = _mm_add_ps(a2Low, _mm_load_ps(laneDelta + 16));
      a2High = _mm_add_ps(a2High, _mm_load_ps(laneDelta + 20));
      mix = _mm_add_ps(mix, _mm_load_ps(laneDelta + 24));
      voicing = lane(mix, I0{});
      aspiration = lane(mix, I1{});
      frication = lane(mix, I2{});
      bypass = lane(mix, I3{});
    }
    const float x = buffer[2 * i];
    const float source = x * voicing + nextNoise(run.seed, run.noise) * aspiration;
    const float upper = nextNoise(run.seed, run.noise) * frication + source - run.previous;
    run.previous = source;
    // Resonators 0 and 1 take the source, the others the upper input.
    const __m128 inLow = _mm_setr_ps(source, source, upper, upper);
    const __m128 inHigh = _mm_set1_ps(upper);
    const __m128 yLow = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0Low, inLow), _mm_mul_ps(a1Low, y1Low)), _mm_mul_ps(a2Low, y2Low));
    const __m128 yHigh =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(a0High, inHigh), _mm_mul_ps(a1High, y1High)), _mm_mul_ps(a2High, y2High));
    y2Low = y1Low;
    y2High = y1High;
    y1Low = yLow;
    y1High = yHigh;
    float sum = lane(yLow, I0{});
    sum = lane(yLow, I1{}) + sum;
    sum = lane(yLow, I2{}) - sum;
    sum = lane(yLow, I3{}) - sum;
    sum = lane(yHigh, I0{}) - sum;
    sum = lane(yHigh, I1{}) - sum;
    sum = lane(yHigh, I2{}) - sum;

    const float out = outputStages(run, upper * bypass - sum);
    buffer[2 * i] = out;
    buffer[2 * i + 1] = out;
  }
  _mm_store_ps(laneSettings, a0Low);
  _mm_store_ps(laneSettings + 4, a0High);
  _mm_store_ps(laneSettings + 8, a1Low);
  _mm_store_ps(laneSettings + 12, a1High);
  _mm_store_ps(laneSettings + 16, a2Low);
  _mm_store_ps(laneSettings + 20, a2High);
  _mm_store_ps(laneSettings + 24, mix);
  _mm_store_ps(laneY1, y1Low);
  _mm_store_ps(laneY1 + 4, y1High);
  _mm_store_ps(laneY2, y2Low);
  _mm_store_ps(laneY2 + 4, y2High);
  for (int k = 0; k < formantResonatorCount; ++k) {
    for (int c = 0; c < 3; ++c) settings[3 * k + c] = laneSettings[8 * c + k];
    run.bank[k].y1 = laneY1[k];
    run.bank[k].y2 = laneY2[k];
  }
  for (int j = 0; j < 4; ++j) settings[mixEntry + j] = laneSettings[24 + j];
}
#endif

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
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    if (moving != 0) {
      filterBlockLanes<true>(run, settings, delta, buffer, frames);
    } else {
      filterBlockLanes<false>(run, settings, delta, buffer, frames);
    }
  } else
#endif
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
