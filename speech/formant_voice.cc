/*
 * Turns a blend of two speech elements into one frame of resonator coefficients and gains. For
 * each resonator, setTarget blends frequency, bandwidth and level, then takes its poles from the
 * caller's cache or has setResonator compute them. Both routes end in setPoles, which fits a0 to
 * the current gain. The cache is the only state carried between calls, and the rate factors in
 * settings must be set first.
 */
#include "speech/formant_voice.h"

#include "dsp/precise_math.h"
#include "dsp/numeric.h"

namespace {

void setPoles(Resonator& resonator, float a1, float a2, float gain) {
  resonator.a0 = gain * (1.0f - a1 - a2);  // from the stored a1 and a2, so that the gain at 0 Hz is g
  resonator.a1 = a1;
  resonator.a2 = a2;
}

}  // namespace

void setResonator(Resonator& resonator, float frequency, float bandwidth, float gain, const FormantSettings& settings) {
  // A positive bandwidth keeps the radius below 1, so the resonator decays: 100 Hz at 44.1 kHz
  // gives about 0.993.
  const double radius = precise::exp(settings.minusPiOverRate * bandwidth);  // the pole radius
  const float a2 = static_cast<float>(-(radius * radius));
  const float a1 = static_cast<float>(2.0 * radius * precise::cos(settings.twoPiOverRate * frequency));
  setPoles(resonator, a1, a2, gain);
}

float dbToAmp(float a, float b, float t) {
  // Blending levels makes amplitudes move geometrically: halfway from 70 to 58 is 64, so 2^(-6/6)
  // = 0.5.
  const float level = a + (b - a) * t - 70.0f;
  return dsp::exp2(static_cast<float>(level * 0.16666666666666666));
}

namespace {

struct ResonatorSource {
  float frequency, bandwidth, gain;
};

}  // namespace

void setTarget(FormantFrame& frame, ResonatorPoles (&poles)[formantResonatorCount], const SpeechElement& a,
               const SpeechElement& b, float t, const FormantSettings& settings) {
  // Resonators 4..6 have fixed frequencies and bandwidths; resonator 0 a fixed bandwidth.
  const ResonatorSource fromA[formantResonatorCount] = {
      {a.fNasal, 100.0f, a.nasalDb}, {a.f1, a.bw1, a.a1Db},     {a.f2, a.bw2, a.a2Db},
      {a.f3, a.bw3, a.a3Db},         {3200.0f, 200.0f, a.a4Db}, {4000.0f, 500.0f, a.a56Db},
      {6000.0f, 800.0f, a.a56Db}};
  const ResonatorSource fromB[formantResonatorCount] = {
      {b.fNasal, 100.0f, b.nasalDb}, {b.f1, b.bw1, b.a1Db},     {b.f2, b.bw2, b.a2Db},
      {b.f3, b.bw3, b.a3Db},         {3200.0f, 200.0f, b.a4Db}, {4000.0f, 500.0f, b.a56Db},
      {6000.0f, 800.0f, b.a56Db}};
  for (int k = 0; k < formantResonatorCount; ++k) {
    const ResonatorSource& ra = fromA[k];
    const ResonatorSource& rb = fromB[k];
    // Frequencies and bandwidths blend linearly in Hz, gains linearly in level units.
    const float bandwidth = ra.bandwidth + (rb.bandwidth - ra.bandwidth) * t;
    const float frequency = ra.frequency + (rb.frequency - ra.frequency) * t;
    const float gain = dbToAmp(ra.gain, rb.gain, t);
    const float scaled = frequency * settings.scale;
    ResonatorPoles& kept = poles[k];
    // Exact comparison works because equal endpoints blend to the same value for every t. Gain is
    // not compared, since setPoles recomputes a0 anyway; a changed scale shows up in the scaled
    // frequency.
    if (kept.filled != 0 && kept.twoPiOverRate == settings.twoPiOverRate && kept.frequency == scaled &&
        kept.bandwidth == bandwidth) {
      setPoles(frame.coefs[k], kept.a1, kept.a2, gain);
    } else {
      setResonator(frame.coefs[k], scaled, bandwidth, gain, settings);
      kept = {1, scaled, bandwidth, settings.twoPiOverRate, frame.coefs[k].a1, frame.coefs[k].a2};
    }
  }
  frame.voicing = dbToAmp(a.voicingDb, b.voicingDb, t);
  frame.aspiration = dbToAmp(a.aspirationDb, b.aspirationDb, t);
  frame.frication = dbToAmp(a.fricationDb, b.fricationDb, t);
  frame.bypass = dbToAmp(a.bypassDb, b.bypassDb, t);
}
