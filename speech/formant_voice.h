#pragma once
#include <cstdint>

#include "speech/element_table.h"

// The resonator bank of the speech synthesizer and the control-rate work that sets it up.

constexpr int formantResonatorCount = 7;  // 0 nasal, 1..3 formants, 4..6 fixed upper formants
constexpr int formantFrameFloats = 25;

// y[n] = a0 x[n] + a1 y[n-1] + a2 y[n-2]
struct Resonator {
  float a0, a1, a2;
};

// The running state of one resonator: its last two outputs. Resonator k of the bank uses coefficient
// set k of the frame in use; the output resonator uses FormantSettings::outputCoefs.
struct ResonatorState {
  float y1, y2;
};

// One setting of the whole bank; the per-sample ramp treats it as 25 floats in this order.
struct FormantFrame {
  Resonator coefs[formantResonatorCount];
  float voicing;     // gain on the voices' signal
  float aspiration;  // noise added to the voiced source
  float frication;   // noise added to the input of the upper formants
  float bypass;      // gain of the direct path
};
static_assert(sizeof(FormantFrame) == formantFrameFloats * sizeof(float));

// What the resonator bank is set up with: the rate it runs at and the frequency scale in use.
struct FormantSettings {
  int32_t sampleRate;     // Hz
  float twoPiOverRate;    // 2 pi / sampleRate
  float minusPiOverRate;  // -pi / sampleRate
  float scale;            // factor on every resonator frequency, 1 = as in the table
  Resonator outputCoefs;  // the output stage's lift around 12 kHz
};

// Two-pole resonator of centre frequency and bandwidth in Hz, with gain g at 0 Hz.
void setResonator(Resonator& resonator, float frequency, float bandwidth, float gain, const FormantSettings& settings);

// The poles a resonator was last given, kept so that a block whose frequency and bandwidth are those
// of the block before (the fixed upper formants always, the others while an element holds still)
// reuses them instead of working out the exponential and cosine again. Zeroed storage is empty.
struct ResonatorPoles {
  int32_t filled;              // nonzero once a1 and a2 are set
  float frequency, bandwidth;  // Hz, as passed to setResonator
  float twoPiOverRate;         // the rate they were made for
  float a1, a2;
};

inline float resonate(const Resonator& coefs, ResonatorState& state, float x) {
  const float y = coefs.a0 * x + coefs.a1 * state.y1 + coefs.a2 * state.y2;
  state.y2 = state.y1;
  state.y1 = y;
  return y;
}

// Amplitude of a level blended from a to b by t, in units where 70 is unity and 6 double it.
float dbToAmp(float a, float b, float t);

// Fills frame from the element a blended towards b by t: t = 0 gives a, t = 1 gives b; frequencies
// scaled by settings.scale. poles holds what each resonator was last given, and is brought up to date.
void setTarget(FormantFrame& frame, ResonatorPoles (&poles)[formantResonatorCount], const SpeechElement& a,
               const SpeechElement& b, float t, const FormantSettings& settings);
