#include "synth/units/oscillator.h"

#include <cmath>

#include "synth/units/noise_seed.h"
#include "synth/units/numeric.h"

void Oscillator::init() {
  phase = 0;
  noiseLow = 0.0f;
  noiseBand = 0.0f;
  noiseSeed = takeNoiseSeed();
}

void Oscillator::set(const float* params) {
  mode = dsp::roundToInt(params[0]);
  ringMod = dsp::roundToInt(params[1]);
  // semitones: transpose around 64, detune of about +-0.5 semitone around 64
  pitchOffset = (params[2] - 64.0f) + (params[3] - 64.0f) * 0.0078125f;
  updatePitch();
  level = params[5] * 0.0078125f;
  const float colour = params[4] * 0.0078125f;
  // colour 128 gives round(2^31), out of range: 0x80000000 doubled wraps to 0, as colour 0
  colourThreshold = 2u * static_cast<uint32_t>(dsp::roundToInt(colour * 2147483648.0f));
  noiseDamping = 1.0f - std::sqrt(colour);
}

void Oscillator::updatePitch() {
  // the noise colour follows the oscillator's own transpose only: 2^-5 at no transpose
  noiseFreq = dsp::expScale10((pitchOffset + 64.0f) * 0.0078125f) * rateRatio;
  const float pitch = pitchOffset + baseNote;
  // 0.0833333358168602 is 1/12 as a float: one semitone per unit
  increment = dsp::roundToInt(dsp::exp2((pitch - 60.0f) * 0.0833333358168602f) * pitchIncrementBase);
}

namespace {

// The buffer update shared by every mode but phase modulation.
template <bool ring>
inline void combine(float& sample, float v) {
  if (ring) {
    sample = sample * v;
  } else {
    sample = sample + v;
  }
}

// Triangle/saw rising from -g at phase 0 to +g at the peak k and falling back to -g at the cycle end,
// averaged over the phase interval (p - d, p] that ended at each sample. The case number tells which
// corners the interval contains: bit 2 previous phase before the peak, bit 1 the cycle end crossed,
// bit 0 current phase before the peak.
template <bool ring>
void renderTriangleSaw(Oscillator& osc, float* buffer, int count) {
  const float g = osc.level;
  const uint32_t increment = static_cast<uint32_t>(osc.increment);
  const uint32_t threshold = osc.colourThreshold;
  const float d = dsp::phaseFraction(increment);
  const float k = dsp::phaseFraction(threshold);
  const float riseSlope = g / k;             // infinite for k 0, then never used
  const float fallSlope = -g / (1.0f - k);
  // A step below 2^-23 of a cycle makes d 0: the interval mean is then the value at the phase itself,
  // which cases 0 and 1 give without dividing by d.
  const uint32_t caseMask = d == 0.0f ? 1u : 7u;
  const float reciprocalStep = d == 0.0f ? 0.0f : 1.0f / d;
  uint32_t phase = osc.phase;
  for (int i = 0; i < count; ++i) {
    const uint32_t previous = phase - increment;
    const uint32_t caseNumber = ((static_cast<uint32_t>(previous < threshold) << 2) |
                                 (static_cast<uint32_t>(phase < increment) << 1) |
                                 static_cast<uint32_t>(phase < threshold)) &
                                caseMask;
    const float p = dsp::phaseFraction(phase);
    const float x = p - k;
    float v;
    switch (caseNumber) {
      case 0:
      case 6:
        v = g + fallSlope * (2.0f * x - d);
        break;
      case 1:
      case 5:
        v = g + riseSlope * (2.0f * x - d);
        break;
      case 2:
        v = g - ((1.0f - d) * (2.0f * x + 1.0f - d) * fallSlope + g) * reciprocalStep;
        break;
      case 3: {
        const float sinceEnd = 1.0f + x - d;
        v = g - (sinceEnd * sinceEnd * fallSlope - x * x * riseSlope + g) * reciprocalStep;
        break;
      }
      case 4: {
        const float beforePeak = x - d;
        v = g + (x * x * fallSlope - beforePeak * beforePeak * riseSlope) * reciprocalStep;
        break;
      }
      default:
        v = g - ((1.0f - d) * (2.0f * x + 1.0f - d) * riseSlope + g) * reciprocalStep;
        break;
    }
    combine<ring>(buffer[i], v);
    phase += increment;
  }
  osc.phase = phase;
}

// Pulse +g before the switch point k and -g after it, averaged over (p - d, p] with the same case
// number as the triangle/saw.
template <bool ring>
void renderPulse(Oscillator& osc, float* buffer, int count) {
  const float g = osc.level;
  const uint32_t increment = static_cast<uint32_t>(osc.increment);
  const uint32_t threshold = osc.colourThreshold;
  const float d = dsp::phaseFraction(increment);
  const float k = dsp::phaseFraction(threshold);
  const uint32_t caseMask = d == 0.0f ? 1u : 7u;  // as for the triangle/saw: no division by a zero step
  const float levelPerStep = d == 0.0f ? 0.0f : g / d;
  uint32_t phase = osc.phase;
  for (int i = 0; i < count; ++i) {
    const uint32_t previous = phase - increment;
    const uint32_t caseNumber = ((static_cast<uint32_t>(previous < threshold) << 2) |
                                 (static_cast<uint32_t>(phase < increment) << 1) |
                                 static_cast<uint32_t>(phase < threshold)) &
                                caseMask;
    float v;
    switch (caseNumber) {
      case 0:
      case 6:
        v = -g;
        break;
      case 1:
      case 5:
        v = g;
        break;
      case 2:
        v = 2.0f * k * levelPerStep - g;
        break;
      case 3:
        v = 2.0f * dsp::phaseFraction(phase) * levelPerStep - g;
        break;
      case 4:
        v = 2.0f * (k - dsp::phaseFraction(phase)) * levelPerStep + g;
        break;
      default:
        v = g - 2.0f * (1.0f - k) * levelPerStep;
        break;
    }
    combine<ring>(buffer[i], v);
    phase += increment;
  }
  osc.phase = phase;
}

// g sin(2 pi phase / 2^32): the phase is folded into a quarter-wave-symmetric ramp on [-pi/2, pi/2).
template <bool ring>
void renderSine(Oscillator& osc, float* buffer, int count) {
  const float g = osc.level;
  const uint32_t increment = static_cast<uint32_t>(osc.increment);
  uint32_t phase = osc.phase;
  for (int i = 0; i < count; ++i) {
    uint32_t folded = phase + 0x40000000u;
    if (folded >= 0x80000000u) folded ^= 0xFFFFFFFFu;
    const float t = static_cast<float>(folded >> 8) * 1.1920928955078125e-7f;  // 2^-23
    const float z = dsp::pi * (1.0f + t) - dsp::threeHalfPi;
    const float v = g * z * dsp::sinePolynomialFactor(z * z);
    combine<ring>(buffer[i], v);
    phase += increment;
  }
  osc.phase = phase;
}

// White noise through a state-variable filter; colour lowers the damping towards ringing.
template <bool ring>
void renderNoise(Oscillator& osc, float* buffer, int count) {
  const float g = osc.level;
  const float freq = osc.noiseFreq;
  const float damping = osc.noiseDamping;
  uint32_t seed = osc.noiseSeed;
  float low = osc.noiseLow;
  float band = osc.noiseBand;
  for (int i = 0; i < count; ++i) {
    seed = dsp::lcgNext(seed);
    const float white = dsp::noiseSample(seed);
    low = low + freq * band;
    const float high = white - damping * band - low;
    band = band + freq * high;
    const float v = g * (damping * (high + low) + band);
    combine<ring>(buffer[i], v);
  }
  osc.noiseSeed = seed;
  osc.noiseLow = low;
  osc.noiseBand = band;
}

// A sine whose phase is pushed by the buffer: one unit of buffer value is two cycles.
template <bool ring>
void renderPhaseMod(Oscillator& osc, float* buffer, int count) {
  const float g = osc.level;
  const uint32_t increment = static_cast<uint32_t>(osc.increment);
  uint32_t phase = osc.phase;
  for (int i = 0; i < count; ++i) {
    const float push = buffer[i];
    const float p = dsp::phaseFraction(phase);
    const float v = g * dsp::fastSine(dsp::twoPi * (2.0f * push + 1.0f + p));
    if (ring) {
      buffer[i] = push * v;
    } else {
      buffer[i] = v;
    }
    phase += increment;
  }
  osc.phase = phase;
}

template <bool ring>
void renderMode(Oscillator& osc, float* buffer, int count) {
  switch (osc.mode & 7) {
    case Oscillator::TriangleSaw:
      renderTriangleSaw<ring>(osc, buffer, count);
      break;
    case Oscillator::Pulse:
      renderPulse<ring>(osc, buffer, count);
      break;
    case Oscillator::Sine:
      renderSine<ring>(osc, buffer, count);
      break;
    case Oscillator::Noise:
      renderNoise<ring>(osc, buffer, count);
      break;
    case Oscillator::PhaseMod:
      renderPhaseMod<ring>(osc, buffer, count);
      break;
    default:
      break;
  }
}

}  // namespace

void Oscillator::render(float* buffer, int count) {
  if (ringMod & 1) {
    renderMode<true>(*this, buffer, count);
  } else {
    renderMode<false>(*this, buffer, count);
  }
}
