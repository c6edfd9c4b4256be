/*
 * Runs one synthesizer voice: parameters and notes set its units, a tick moves the modulators and
 * envelopes on, and a render makes one mono block and adds it to a stereo mix. The block passes
 * through the three oscillators, the filters and the distortion in place, then through amplitude
 * and pan. The tick fixes the amplitude ramp that the following mix uses, so it comes before the
 * render. Each stage can also be called on its own, which allows several voices to be processed
 * together.
 */
#include "synth/voice.h"

#include <cmath>

#include "synth/block_buffers.h"
#include "dsp/lanes4.h"
#include "dsp/numeric.h"
#include "synth/kernels/voice_lanes8.h"
#include "synth/kernels/voice_lanes16.h"
#include "synth/param_schema.h"

namespace {
// Only these two values are tested by name; any other routing runs the filters in series.
enum FilterRouting : int32_t { FirstOnly = 0, Parallel = 2 };

using schema::patchPosition;
constexpr int panParam = patchPosition("pan");
constexpr int transposeParam = patchPosition("transpose");
constexpr int routingParam = patchPosition("filter.routing");
constexpr int balanceParam = patchPosition("filter.balance");
constexpr int phaseResetParam = patchPosition("phase_reset");
}  // namespace

// The order of the take calls decides which seed each unit gets, so moving one changes the noise
// of those after it.
void SynthVoice::init(NoiseSeeds& seeds) {
  osc1.init(seeds.take());
  osc2.init(seeds.take());
  osc3.init(seeds.take());
  env1.init();
  env2.init();
  filter1.init();
  filter2.init();
  lfo1.init(seeds.take());
  lfo2.init(seeds.take());
  distortion.init();
  paramsPatch = nullptr;  // the units set nothing yet: the next update sets them all
}

uint32_t SynthVoice::partsOf(int param) {
  struct Range { int first; uint32_t parts; };
  // By first parameter, ascending; each part runs to the next one's first.
  constexpr Range ranges[] = {
      {panParam, VoicePart},
      {transposeParam, VoicePart | Osc1Part | Osc2Part | Osc3Part},
      {patchPosition("osc1.mode"), Osc1Part},
      {patchPosition("osc2.mode"), Osc2Part},
      {patchPosition("osc3.mode"), Osc3Part},
      {patchPosition("filter1.mode"), Filter1Part},
      {patchPosition("filter2.mode"), Filter2Part},
      {routingParam, VoicePart},
      {patchPosition("dist.mode"), DistortionPart},
      {patchPosition("env1.attack"), Env1Part},
      {patchPosition("env2.attack"), Env2Part},
      {patchPosition("lfo1.wave"), Lfo1Part},
      {patchPosition("lfo2.wave"), Lfo2Part},
      {phaseResetParam, VoicePart},
  };
  uint32_t parts = 0;
  for (const Range& range : ranges) {
    // The last range starting at or below param wins, which is why the table must ascend. A
    // parameter between osc1.mode and osc2.mode gives Osc1Part; one before pan gives 0.
    if (param >= range.first) parts = range.parts;
  }
  return parts;
}

void SynthVoice::applyParams(const float* params, uint32_t parts) {
  if ((parts & VoicePart) != 0) {
    // The pitch of the oscillators' set follows the note and the voice transpose: these come first.
    transpose = params[transposeParam] - 64.0f;
    // The oscillators only store this note here; their increments follow in the set calls below. A
    // changed transpose therefore needs the oscillator parts in the mask as well, as partsOf
    // returns for it.
    const float base = static_cast<float>(note) + transpose;
    osc1.baseNote = base;
    osc2.baseNote = base;
    osc3.baseNote = base;
    filterRouting = dsp::roundToInt(params[routingParam]);
    phaseReset = dsp::roundToInt(params[phaseResetParam]);

    const float pan = params[panParam] * 0.0078125f;  // 0 left .. 1 right, equal power
    // At pan 64 both gains are sqrt(0.5), about 0.707, and their squares add up to 1 at each
    // position.
    panLeft = std::sqrt(1.0f - pan);
    panRight = std::sqrt(pan);

    // Balance 64 weighs both filters fully; below it fades filter 2 out, above it filter 1.
    const float balance = (params[balanceParam] - 64.0f) * 0.015625f;
    // Balance 96 gives 0.5, so filter 1 drops to 0.5 and filter 2 stays at 1; balance 32 gives
    // -0.5 and the reverse. Only parallel routing uses these gains.
    if (dsp::roundToInt(params[balanceParam] - 64.0f) >= 0) {
      filter1Gain = 1.0f - balance;
      filter2Gain = 1.0f;
    } else {
      filter1Gain = 1.0f;
      filter2Gain = 1.0f + balance;
    }
  }

  if ((parts & Osc1Part) != 0) osc1.set(params + patchPosition("osc1.mode"));
  if ((parts & Osc2Part) != 0) osc2.set(params + patchPosition("osc2.mode"));
  if ((parts & Osc3Part) != 0) osc3.set(params + patchPosition("osc3.mode"));
  if ((parts & Env1Part) != 0) env1.set(params + patchPosition("env1.attack"));
  if ((parts & Env2Part) != 0) env2.set(params + patchPosition("env2.attack"));
  if ((parts & Filter1Part) != 0) filter1.set(params + patchPosition("filter1.mode"));
  if ((parts & Filter2Part) != 0) filter2.set(params + patchPosition("filter2.mode"));
  if ((parts & Lfo1Part) != 0) lfo1.set(params + patchPosition("lfo1.wave"));
  if ((parts & Lfo2Part) != 0) lfo2.set(params + patchPosition("lfo2.wave"));
  if ((parts & DistortionPart) != 0) distortion.set(params + patchPosition("dist.mode"));
}

void SynthVoice::noteOn(int32_t key, int32_t noteVelocity) {
  note = key;
  const float base = static_cast<float>(key) + transpose;
  osc1.baseNote = base;
  osc2.baseNote = base;
  osc3.baseNote = base;
  velocity = static_cast<float>(noteVelocity);
  gate = 1;
  // The levels stay: a restarted envelope rises from where it stands.
  env1.stage = Envelope::Attack;
  env2.stage = Envelope::Attack;
  // Without the reset the phases run on from the previous note, so equal notes can start
  // differently.
  if (phaseReset != 0) {
    osc1.phase = 0;
    osc2.phase = 0;
    osc3.phase = 0;
  }
  // The pitch is derived here because no set need follow a note. baseNote has to be written first.
  osc1.updatePitch();
  osc2.updatePitch();
  osc3.updatePitch();
  lfo1.noteOn();
  lfo2.noteOn();
}

// Only the gate falls: the voice keeps sounding until its envelopes, which read the gate at the
// next tick, have run down.
void SynthVoice::noteOff() { gate = 0; }

void SynthVoice::tick() {
  lfo1.tick();
  lfo2.tick();
  tickEnvelopes();
}

// From amplitude 0 and output 128 the step is 1/128, so 128 frames reach 1 and a block of 64 gets
// halfway. The next tick aims again from wherever the amplitude stands.
void SynthVoice::tickEnvelopes() {
  env1.tick(gate);
  env2.tick(gate);
  // Reaches the envelope's target at the end of a 128-frame block, whatever the block length.
  amplitudeStep = (env1.output * 0.0078125f - amplitude) * 0.0078125f;
}

void SynthVoice::tickSeveral(SynthVoice* const* voices, int count) {
  // A voice's units tick independently of each other.
  Lfo* lfos[Lfo::maxTickedTogether];  // filled up to 2 count
  // Twice count must not exceed Lfo::maxTickedTogether, the size of the array. The LFOs go before
  // the envelopes, as in tick.
  for (int i = 0; i < count; ++i) {
    lfos[2 * i] = &voices[i]->lfo1;
    lfos[2 * i + 1] = &voices[i]->lfo2;
  }
  Lfo::tickSeveral(lfos, 2 * count);
  for (int i = 0; i < count; ++i) voices[i]->tickEnvelopes();
}

void SynthVoice::render(float* channelMix, int frames) {
  // The scratch block limits frames to maxBlockFrames.
  alignas(16) float voice[maxBlockFrames];
  renderOscillators(voice, frames);
  renderFilters(voice, frames);
  renderDistortion(voice, frames);
  mixInto(voice, channelMix, frames);
}

void SynthVoice::renderOscillators(float* voice, int frames) {
  // The oscillators add to or multiply what is there, so the block starts silent. Their order
  // matters: ring modulation in the first one multiplies zeros, while the later ones work on what
  // came before.
  for (int i = 0; i < frames; ++i) voice[i] = 0.0f;
  osc1.render(voice, frames);
  osc2.render(voice, frames);
  osc3.render(voice, frames);
}

void SynthVoice::renderFilters(float* voice, int frames) {
  if (filterRouting == Parallel) {
    alignas(16) float parallel[maxBlockFrames];  // filter 2's output
    // Filter 1 overwrites the block, so filter 2 needs a separate output and has to read the input
    // before that happens.
    VoiceFilter::renderParallel(filter1, filter2, voice, parallel, frames);  // filter 2 first, then 1
    const float gain1 = filter1Gain;
    const float gain2 = filter2Gain;
    for (int i = 0; i < frames; ++i) voice[i] = voice[i] * gain1 + parallel[i] * gain2;
  } else if (filterRouting == FirstOnly) {
    // Filter 2 is not run, so its states stay frozen until the routing changes.
    filter1.render(voice, voice, frames);
  } else {
    VoiceFilter::renderSerial(filter1, filter2, voice, frames);
  }
}

void SynthVoice::renderDistortion(float* voice, int frames) { distortion.renderMono(voice, voice, frames); }

void SynthVoice::mixInto(const float* voice, float* out, int frames) {
  const float left = panLeft;
  const float right = panRight;
  const float step = amplitudeStep;
  float gain = amplitude;
  for (int i = 0; i < frames; ++i) {
    const float y = voice[i] * gain;
    gain = gain + step;
    out[2 * i] += y * left;
    out[2 * i + 1] += y * right;
  }
  // Keeping the reached gain lets the next block's ramp start without a jump.
  amplitude = gain;
}

// The per-frame gains replace the amplitude ramp, and amplitude itself does not move here, so the
// caller has to account for it.
void SynthVoice::mixWithGains(const float* voice, const float* gains, float* out, int frames) const {
  const float left = panLeft;
  const float right = panRight;
  int i = 0;
#if defined(HARBOR_HAVE_LANES16)
  if (kernels::avx512()) return mixWithGainsLanes16(voice, gains, left, right, out, frames);
#endif
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2()) return mixWithGainsLanes8(voice, gains, left, right, out, frames);
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const __m128 leftGain = _mm_set1_ps(left), rightGain = _mm_set1_ps(right);
    for (; i + 4 <= frames; i += 4) {
      const __m128 y = _mm_mul_ps(_mm_loadu_ps(voice + i), _mm_loadu_ps(gains + i));
      const __m128 toLeft = _mm_mul_ps(y, leftGain), toRight = _mm_mul_ps(y, rightGain);
      float* frame = out + 2 * i;
      // The unpacks interleave the sides: the low one gives left 0, right 0, left 1, right 1, and
      // the high one frames 2 and 3.
      _mm_storeu_ps(frame, _mm_add_ps(_mm_loadu_ps(frame), _mm_unpacklo_ps(toLeft, toRight)));
      _mm_storeu_ps(frame + 4, _mm_add_ps(_mm_loadu_ps(frame + 4), _mm_unpackhi_ps(toLeft, toRight)));
    }
  }
#endif
  for (; i < frames; ++i) {
    const float y = voice[i] * gains[i];
    out[2 * i] += y * left;
    out[2 * i + 1] += y * right;
  }
}
