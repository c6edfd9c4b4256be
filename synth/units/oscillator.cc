/*
 * Turns six parameters and a note into a block of samples that is added to a mono buffer,
 * multiplied into it or, in phase modulation, written over it. Mapping the parameters comes first
 * and leaves an increment, a level and a colour threshold; rendering reads these and carries the
 * phase, or the noise seed and filter states, from block to block. The phase-driven modes pass
 * from the widest lanes to narrower ones and end in a per-sample loop, each taking over at the
 * phase the last reached. Noise can also run for several oscillators at once.
 */
#include "synth/units/oscillator.h"

#include <cmath>
#include <cstring>

#include "synth/block_buffers.h"
#include "synth/kernels/oscillator_lanes16.h"
#include "synth/kernels/oscillator_lanes8.h"
#include "dsp/lanes4.h"
#include "dsp/numeric.h"

// Mode, level, pitch and colour are not set here, so set has to run before the first render.
// Clearing both flags forces the first set and the first cornerShape to compute, since their
// stored copies mean nothing yet.
void Oscillator::init(uint32_t seed) {
  setOnce = 0;  // the next set maps its parameters, whatever the storage held
  cornersOnce = 0;
  phase = 0;
  noiseLow = 0.0f;
  noiseBand = 0.0f;
  noiseSeed = seed;
}

void Oscillator::set(const float* params) {
  // Bits are compared, not float values, so a NaN parameter still matches itself and does not
  // force a new mapping every block. The note takes part because the increment depends on it;
  // setOnce is tested first so that copies never filled are not trusted.
  if (setOnce && std::memcmp(setParams, params, sizeof setParams) == 0 &&
      std::memcmp(&setBaseNote, &baseNote, sizeof baseNote) == 0) {
    return;
  }
  std::memcpy(setParams, params, sizeof setParams);
  setBaseNote = baseNote;
  setOnce = 1;
  mode = dsp::roundToInt(params[0]);
  ringMod = dsp::roundToInt(params[1]);
  // semitones: transpose around 64, detune of about +-0.5 semitone around 64
  pitchOffset = (params[2] - 64.0f) + (params[3] - 64.0f) * 0.0078125f;
  updatePitch();
  level = params[5] * 0.0078125f;
  // Colour 64 gives 0.5, which rounds to 2^30 and doubles to 2^31, half a cycle. Doubling after
  // the rounding keeps the rounded value within a signed int for colours below 128.
  const float colour = params[4] * 0.0078125f;
  // colour 128 gives round(2^31), out of range: 0x80000000 doubled wraps to 0, as colour 0
  colourThreshold = 2u * static_cast<uint32_t>(dsp::roundToInt(colour * 2147483648.0f));
  // Colour 0 gives damping 1, colour 32 gives 1 - sqrt(0.25) = 0.5 and colour 128 gives 0.
  noiseDamping = 1.0f - std::sqrt(colour);
}

// Works from pitchOffset and baseNote alone, so a new note can retune the oscillator without a
// set. Both have to be current before the call.
void Oscillator::updatePitch() {
  // the noise colour follows the oscillator's own transpose only: 2^-5 at no transpose
  noiseFreq = dsp::expScale10((pitchOffset + 64.0f) * 0.0078125f) * rateRatio;
  // Pitch 60 gives exactly pitchIncrementBase before rounding, and 12 more doubles it: at pitch 72
  // the exponent is 1 and the factor 2.
  const float pitch = pitchOffset + baseNote;
  // 0.0833333358168602 is 1/12 as a float: one semitone per unit
  increment = dsp::roundToInt(dsp::exp2((pitch - 60.0f) * 0.0833333358168602f) * pitchIncrementBase);
}

// The returned reference points at the member, so a later call that finds a changed level,
// increment or threshold rewrites what an earlier caller still holds. The renderers call it once
// per block and change only the phase and the buffer while they use it.
const CornerShape& Oscillator::cornerShape() {
  const uint32_t step = static_cast<uint32_t>(increment);
  if (cornersOnce && corners.increment == step && corners.threshold == colourThreshold &&
      std::memcmp(&corners.g, &level, sizeof level) == 0) {
    return corners;
  }
  cornersOnce = 1;
  CornerShape& c = corners;
  c.g = level;
  c.d = dsp::phaseFraction(step);
  c.k = dsp::phaseFraction(colourThreshold);
  // Both slopes are half the true ones, because the formulas multiply them by 2x - d, twice the
  // distance from the peak to the interval's middle. The rise covers 2g over k, which makes g / k
  // here. At threshold 0 this divides by zero, but no phase lies below 0, so only cases 0 and 2
  // occur and neither reads riseSlope.
  c.riseSlope = c.g / c.k;
  c.fallSlope = -c.g / (1.0f - c.k);
  // With d 0 the two quotients are set to 0 rather than infinity; the case mask below then keeps
  // the formulas that use them from being chosen.
  c.reciprocalStep = c.d == 0.0f ? 0.0f : 1.0f / c.d;
  c.levelPerStep = c.d == 0.0f ? 0.0f : c.g / c.d;
  c.increment = step;
  c.threshold = colourThreshold;
  // A step below 2^-23 of a cycle makes d 0: the interval mean is then the value at the phase
  // itself, which cases 0 and 1 give without dividing by d.
  c.caseMask = c.d == 0.0f ? 1u : 7u;
  return c;
}

namespace {

// The buffer update shared by every mode but phase modulation.
template <bool ring>
inline void combine(float& sample, float v) {
  // The flag is a template constant, so the choice is settled at compile time and not repeated for
  // each sample.
  if (ring) {
    sample = sample * v;
  } else {
    sample = sample + v;
  }
}

// Corner case number of the interval (previous phase, phase]: bit 2 previous phase before the
// threshold, bit 1 the cycle end crossed, bit 0 current phase before the threshold.
inline uint32_t cornerCase(uint32_t phase, uint32_t increment, uint32_t threshold) {
  // The subtraction wraps like the phase itself, and a phase smaller than the increment means the
  // cycle end was passed. With threshold 2^31, phase 10 and increment 30, previous is 2^32 - 20:
  // not before the threshold, end crossed, now before it, so the case is 3.
  const uint32_t previous = phase - increment;
  return (static_cast<uint32_t>(previous < threshold) << 2) | (static_cast<uint32_t>(phase < increment) << 1) |
         static_cast<uint32_t>(phase < threshold);
}

// Triangle/saw rising from -g at phase 0 to +g at the peak k and falling back to -g at the cycle end,
// averaged over the phase interval (p - d, p] that ended at each sample.
inline float triangleSawAt(const CornerShape& c, uint32_t phase) {
  const float g = c.g, d = c.d;
  // x is the signed distance from the peak, negative on the rise and positive on the fall.
  const float x = dsp::phaseFraction(phase) - c.k;
  // Cases 1 and 6 contradict themselves for a full case number: without a wrap the phase cannot
  // move from after the threshold to before it, nor with one from before to after. Case 1 does
  // arise when the mask is 1, which folds 3, 5 and 7 onto it and 2, 4 and 6 onto 0.
  switch (cornerCase(phase, c.increment, c.threshold) & c.caseMask) {
    case 0:
    case 6:
      return g + c.fallSlope * (2.0f * x - d);
    case 1:
    case 5:
      return g + c.riseSlope * (2.0f * x - d);
    case 2:
      // The interval holds the whole rise, so it is measured by what it leaves out. A full cycle
      // averages 0, hence the integral over d is minus that over the missing 1 - d, which lies
      // entirely on the fall; dividing by d gives this form.
      return g - ((1.0f - d) * (2.0f * x + 1.0f - d) * c.fallSlope + g) * c.reciprocalStep;
    case 3: {
      // This is how far past the peak the previous sample stood, one cycle back. The interval runs
      // down the rest of the fall and then up the rise to x, and the integrals of the two pieces
      // are summed.
      const float sinceEnd = 1.0f + x - d;
      return g - (sinceEnd * sinceEnd * c.fallSlope - x * x * c.riseSlope + g) * c.reciprocalStep;
    }
    case 4: {
      // Negative or zero: the previous sample's distance from the peak. The rise contributes the
      // square of this distance and the fall the square of x, each times its half slope.
      const float beforePeak = x - d;
      return g + (x * x * c.fallSlope - beforePeak * beforePeak * c.riseSlope) * c.reciprocalStep;
    }
    default:
      // Case 7, the mirror of case 2: the interval holds the whole fall, and the missing 1 - d
      // lies on the rise.
      return g - ((1.0f - d) * (2.0f * x + 1.0f - d) * c.riseSlope + g) * c.reciprocalStep;
  }
}

// Pulse +g before the switch point k and -g after it, averaged over (p - d, p].
inline float pulseAt(const CornerShape& c, uint32_t phase) {
  const float g = c.g, k = c.k;
  // Each corner case weighs the high and low shares of the interval. With d 0.1, k 0.5 and p 0.52
  // in case 4, 0.08 of the 0.1 is high, so the mean is 0.8g - 0.2g = 0.6g; the formula gives 2 *
  // (-0.02) * 10g + g, the same.
  switch (cornerCase(phase, c.increment, c.threshold) & c.caseMask) {
    case 0:
    case 6:
      return -g;
    case 1:
    case 5:
      return g;
    case 2:
      // The whole high part, of length k, lies inside the interval; the rest of it is low.
      return 2.0f * k * c.levelPerStep - g;
    case 3:
      return 2.0f * dsp::phaseFraction(phase) * c.levelPerStep - g;
    case 4:
      return 2.0f * (k - dsp::phaseFraction(phase)) * c.levelPerStep + g;
    default:
      // Here the whole low part, of length 1 - k, lies inside the interval and is taken off twice:
      // once for the missing high, once for the low itself.
      return g - 2.0f * (1.0f - k) * c.levelPerStep;
  }
}

inline float sineAt(float g, uint32_t phase) {
  // g sin(2 pi phase / 2^32): the phase folded into a ramp on [-pi/2, pi/2)
  uint32_t folded = phase + 0x40000000u;
  // Inverting the bits turns the upper half of the range into a descending ramp. Phase 0 gives
  // folded 2^30, t 0.5 and z 0; phase 2^30 gives folded 2^31, inverted to 2^31 - 1, so t is just
  // under 1 and z just under pi/2.
  if (folded >= 0x80000000u) folded ^= 0xFFFFFFFFu;
  // Dropping eight bits leaves 23, which a float holds exactly, so the conversion does not round.
  const float t = static_cast<float>(folded >> 8) * 1.1920928955078125e-7f;  // 2^-23
  const float z = dsp::pi * (1.0f + t) - dsp::threeHalfPi;
  return g * z * dsp::sinePolynomialFactor(z * z);
}

// A sine whose phase is pushed by the buffer value: one unit is two cycles.
inline float phaseModAt(float g, uint32_t phase, float push) {
  // The added 1 is a whole turn: it leaves the sine's value alone and keeps the argument from
  // going negative for pushes down to -0.5.
  return g * dsp::fastSine(dsp::twoPi * (2.0f * push + 1.0f + dsp::phaseFraction(phase)));
}

#if defined(HARBOR_HAVE_LANES4)
// Four samples side by side: the lanes hold the phases of samples i .. i + 3.
struct PhaseLanes {
  __m128i phases;
  __m128i step;  // four increments
  PhaseLanes(uint32_t phase, uint32_t increment)
      : phases(_mm_setr_epi32(static_cast<int>(phase), static_cast<int>(phase + increment),
                              static_cast<int>(phase + 2u * increment), static_cast<int>(phase + 3u * increment))),
        step(_mm_set1_epi32(static_cast<int>(4u * increment))) {}
  // Lane additions wrap at 2^32 just as the per-sample phase does, so no correction is needed at
  // the cycle end.
  void advance() { phases = _mm_add_epi32(phases, step); }
};

template <bool ring>
HARBOR_LANES_INLINE void combine4(float* buffer, __m128 v) {
  const __m128 in = _mm_loadu_ps(buffer);
  _mm_storeu_ps(buffer, ring ? _mm_mul_ps(in, v) : _mm_add_ps(in, v));
}

// The samples to run at one part from sample i on: whole fours, zero where the next four hold a
// change of part.
inline int steadyRun4(uint32_t phase, uint32_t increment, uint32_t threshold, int i, int count) {
  return steadyStretches(phase, increment, threshold, count - i, 4);
}

// The case bits of every lane's interval, as cornerCase has them; a step below the phase resolution
// has cases 0 and 1 only.
struct CornerCases {
  __m128 wasBefore, wrapped, isBefore;
  int corners;  // nonzero when a lane holds a corner (cases 2, 3, 4, 7)

  HARBOR_LANES_INLINE CornerCases(__m128i phases, __m128i increment, __m128i threshold, uint32_t caseMask) {
    const __m128i before = lanes4::unsignedLess(phases, threshold);
    isBefore = _mm_castsi128_ps(before);
    // With so small a step the corner formulas have no usable d. Clearing both masks makes pick
    // choose by isBefore alone, and corners 0 sends the caller down its cornerless path.
    if (caseMask == 1u) {
      wasBefore = wrapped = _mm_setzero_ps();
      corners = 0;
      return;
    }
    const __m128i was = lanes4::unsignedLess(_mm_sub_epi32(phases, increment), threshold);
    const __m128i wrap = lanes4::unsignedLess(phases, increment);
    wasBefore = _mm_castsi128_ps(was);
    wrapped = _mm_castsi128_ps(wrap);
    // A lane holds a corner when its interval wraps or when its two ends lie on different sides of
    // the threshold. movemask gathers the four sign bits, so one test covers all lanes.
    corners = _mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(wrap, _mm_xor_si128(was, before))));
  }

  // Each lane's value by its case: 0 and 6 fall, 1 and 5 rise, the others their corner's own.
  HARBOR_LANES_INLINE __m128 pick(__m128 fall, __m128 rise, __m128 case2, __m128 case3, __m128 case4,
                                  __m128 case7) const {
    // Read as a decision tree on the three case bits: this line settles the even cases 6, 2, 4 and
    // 0, the next the odd ones 7, 3 and 1 or 5.
    const __m128 notBefore = lanes4::select(wrapped, lanes4::select(wasBefore, fall, case2),
                                            lanes4::select(wasBefore, case4, fall));
    const __m128 before = lanes4::select(wrapped, lanes4::select(wasBefore, case7, case3), rise);
    return lanes4::select(isBefore, before, notBefore);
  }
};

// TriangleSawShape::at for four phases side by side: every case's value in every lane, each lane
// then keeping its own, with the operations of the per-sample form in its order.
HARBOR_LANES_INLINE __m128 triangleSawCorners(const CornerShape& shape, const CornerCases& cases, __m128 x,
                                              __m128 centred) {
  const __m128 g = _mm_set1_ps(shape.g), d = _mm_set1_ps(shape.d), r = _mm_set1_ps(shape.reciprocalStep);
  const __m128 rise = _mm_set1_ps(shape.riseSlope), fall = _mm_set1_ps(shape.fallSlope);
  const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
  // Shared by cases 2 and 7, which differ only in the slope of the stretch their interval leaves
  // out. Lanes in another case compute it too, and pick discards the result, including infinities
  // from a zero threshold.
  const __m128 span = _mm_mul_ps(_mm_sub_ps(one, d), _mm_sub_ps(_mm_add_ps(_mm_mul_ps(two, x), one), d));
  const __m128 case2 = _mm_sub_ps(g, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(span, fall), g), r));
  const __m128 case7 = _mm_sub_ps(g, _mm_mul_ps(_mm_add_ps(_mm_mul_ps(span, rise), g), r));
  const __m128 sinceEnd = _mm_sub_ps(_mm_add_ps(one, x), d);
  const __m128 xx = _mm_mul_ps(x, x);
  const __m128 case3 = _mm_sub_ps(
      g, _mm_mul_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_mul_ps(sinceEnd, sinceEnd), fall), _mm_mul_ps(xx, rise)), g), r));
  const __m128 beforePeak = _mm_sub_ps(x, d);
  const __m128 case4 =
      _mm_add_ps(g, _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(xx, fall), _mm_mul_ps(_mm_mul_ps(beforePeak, beforePeak), rise)), r));
  const __m128 falling = _mm_add_ps(g, _mm_mul_ps(fall, centred));
  const __m128 rising = _mm_add_ps(g, _mm_mul_ps(rise, centred));
  return cases.pick(falling, rising, case2, case3, case4, case7);
}

// PulseShape::at for four phases side by side, in the same way.
HARBOR_LANES_INLINE __m128 pulseCorners(const CornerShape& shape, const CornerCases& cases, __m128i phases) {
  // Keep each expression grouped as in pulseAt: float rounding depends on the order, and a block's
  // tail is computed by that function.
  const __m128 high = _mm_set1_ps(shape.g), low = _mm_set1_ps(-shape.g);
  const __m128 perStep = _mm_set1_ps(shape.levelPerStep), k = _mm_set1_ps(shape.k), two = _mm_set1_ps(2.0f);
  const __m128 p = lanes4::phaseFraction(phases);
  const __m128 case2 = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(two, k), perStep), high);
  const __m128 case3 = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(two, p), perStep), high);
  const __m128 case4 = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(two, _mm_sub_ps(k, p)), perStep), high);
  const __m128 case7 = _mm_sub_ps(high, _mm_mul_ps(_mm_mul_ps(two, _mm_sub_ps(_mm_set1_ps(1.0f), k)), perStep));
  return cases.pick(low, high, case2, case3, case4, case7);
}
#endif

template <bool ring>
void renderTriangleSaw(Oscillator& osc, float* buffer, int count) {
  const CornerShape& shape = osc.cornerShape();
  uint32_t phase = osc.phase;
  int i = 0;
#if defined(HARBOR_HAVE_LANES16)
  // The kernel reports how many samples it wrote. Multiplying that count by the increment modulo
  // 2^32 lands on the same phase as adding the increment once per sample.
  if (kernels::avx512()) {
    i = renderTriangleSawLanes16(shape, phase, buffer, count, ring);
    phase += static_cast<uint32_t>(i) * shape.increment;
  }
#endif
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2() && i + 8 <= count) {  // what the sixteens left, if an eight
    const int done = renderTriangleSawLanes8(shape, phase, buffer + i, count - i, ring);
    i += done;
    phase += static_cast<uint32_t>(done) * shape.increment;
  }
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    // phase stays at the first four's start throughout the loop, and each position is worked out
    // from i - first. Both branches move i, by a whole run or by four, so neither has to keep a
    // running phase.
    const int first = i;
    const __m128i increment = _mm_set1_epi32(static_cast<int>(shape.increment));
    const __m128i threshold = _mm_set1_epi32(static_cast<int>(shape.threshold));
    const __m128 g = _mm_set1_ps(shape.g), d = _mm_set1_ps(shape.d), k = _mm_set1_ps(shape.k);
    const __m128 rise = _mm_set1_ps(shape.riseSlope), fall = _mm_set1_ps(shape.fallSlope);
    while (i + 4 <= count) {
      const uint32_t at = phase + static_cast<uint32_t>(i - first) * shape.increment;
      // A nonzero run promises that no corner falls within it, so one slope chosen from the first
      // interval's start serves the whole stretch. Zero falls through to the lanes below, which
      // advance by four and so get past the corner.
      if (const int run = steadyRun4(at, shape.increment, shape.threshold, i, count); run != 0) {
        // One part throughout: its slope, without the lanes' cases.
        const __m128 slope = at - shape.increment < shape.threshold ? rise : fall;
        const int end = i + run;
        for (PhaseLanes steady(at, shape.increment); i < end; i += 4, steady.advance()) {
          const __m128 x = _mm_sub_ps(lanes4::phaseFraction(steady.phases), k);
          combine4<ring>(buffer + i, _mm_add_ps(g, _mm_mul_ps(slope, _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), x), d))));
        }
        continue;
      }
      const PhaseLanes lanes(at, shape.increment);
      const CornerCases cases(lanes.phases, increment, threshold, shape.caseMask);
      i += 4;
      const __m128 x = _mm_sub_ps(lanes4::phaseFraction(lanes.phases), k);
      const __m128 centred = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(2.0f), x), d);
      // The corner formulas are costly and needed only around the peak and the cycle end, so fours
      // without a corner skip them.
      if (cases.corners != 0) {
        combine4<ring>(buffer + i - 4, triangleSawCorners(shape, cases, x, centred));
        continue;
      }
      // Without corners the lanes share one part of the wave, except at a step too small for d,
      // where corners is forced to 0 and the threshold may still fall between two lanes. Selecting
      // per lane covers both.
      const __m128 slope = lanes4::select(cases.isBefore, rise, fall);
      combine4<ring>(buffer + i - 4, _mm_add_ps(g, _mm_mul_ps(slope, centred)));
    }
    phase += static_cast<uint32_t>(i - first) * shape.increment;
  }
#endif
  // Takes up to three samples after the fours, or the whole block when no lanes ran.
  for (; i < count; ++i) {
    combine<ring>(buffer[i], triangleSawAt(shape, phase));
    phase += shape.increment;
  }
  osc.phase = phase;
}

// Follows renderTriangleSaw step for step, with flat levels in place of slopes, so a change to the
// hand-over of i and phase in one belongs in the other too.
template <bool ring>
void renderPulse(Oscillator& osc, float* buffer, int count) {
  const CornerShape& shape = osc.cornerShape();
  uint32_t phase = osc.phase;
  int i = 0;
#if defined(HARBOR_HAVE_LANES16)
  if (kernels::avx512()) {
    i = renderPulseLanes16(shape, phase, buffer, count, ring);
    phase += static_cast<uint32_t>(i) * shape.increment;
  }
#endif
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2() && i + 8 <= count) {  // what the sixteens left, if an eight
    const int done = renderPulseLanes8(shape, phase, buffer + i, count - i, ring);
    i += done;
    phase += static_cast<uint32_t>(done) * shape.increment;
  }
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const int first = i;
    const __m128i increment = _mm_set1_epi32(static_cast<int>(shape.increment));
    const __m128i threshold = _mm_set1_epi32(static_cast<int>(shape.threshold));
    const __m128 high = _mm_set1_ps(shape.g), low = _mm_set1_ps(-shape.g);
    while (i + 4 <= count) {
      const uint32_t at = phase + static_cast<uint32_t>(i - first) * shape.increment;
      if (const int run = steadyRun4(at, shape.increment, shape.threshold, i, count); run != 0) {
        // The first interval's start decides the level for the run, since no switch point or cycle
        // end lies inside it.
        const __m128 level = at - shape.increment < shape.threshold ? high : low;  // one part throughout
        for (const int end = i + run; i < end; i += 4) combine4<ring>(buffer + i, level);
        continue;
      }
      const PhaseLanes lanes(at, shape.increment);
      const CornerCases cases(lanes.phases, increment, threshold, shape.caseMask);
      i += 4;
      if (cases.corners != 0) {
        combine4<ring>(buffer + i - 4, pulseCorners(shape, cases, lanes.phases));
        continue;
      }
      combine4<ring>(buffer + i - 4, lanes4::select(cases.isBefore, high, low));
    }
    phase += static_cast<uint32_t>(i - first) * shape.increment;
  }
#endif
  for (; i < count; ++i) {
    combine<ring>(buffer[i], pulseAt(shape, phase));
    phase += shape.increment;
  }
  osc.phase = phase;
}

// A sine has no corners to average, so this reads level and increment directly and needs no corner
// shape.
template <bool ring>
void renderSine(Oscillator& osc, float* buffer, int count) {
  const float g = osc.level;
  const uint32_t increment = static_cast<uint32_t>(osc.increment);
  uint32_t phase = osc.phase;
  int i = 0;
#if defined(HARBOR_HAVE_LANES16)
  if (kernels::avx512()) {
    i = renderSineLanes16(g, increment, phase, buffer, count, ring);
    phase += static_cast<uint32_t>(i) * increment;
  }
#endif
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2() && i + 8 <= count) {  // what the sixteens left, if an eight
    const int done = renderSineLanes8(g, increment, phase, buffer + i, count - i, ring);
    i += done;
    phase += static_cast<uint32_t>(done) * increment;
  }
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const int first = i;
    PhaseLanes lanes(phase, increment);
    const __m128 gain = _mm_set1_ps(g);
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= count; i += 4, lanes.advance()) {
      __m128i folded = _mm_add_epi32(lanes.phases, _mm_set1_epi32(0x40000000));
      folded = _mm_xor_si128(folded, _mm_srai_epi32(folded, 31));  // from 2^31 on, all bits inverted
      const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(folded, 8)), _mm_set1_ps(1.1920928955078125e-7f));
      const __m128 z = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(dsp::pi), _mm_add_ps(one, t)), _mm_set1_ps(dsp::threeHalfPi));
      // Gain times z first, then the polynomial, as sineAt multiplies them, so lanes and tail
      // round alike.
      const __m128 v = _mm_mul_ps(_mm_mul_ps(gain, z), lanes4::sinePolynomialFactor(_mm_mul_ps(z, z)));
      combine4<ring>(buffer + i, v);
    }
    phase += static_cast<uint32_t>(i - first) * increment;
  }
#endif
  for (; i < count; ++i) {
    combine<ring>(buffer[i], sineAt(g, phase));
    phase += increment;
  }
  osc.phase = phase;
}

// White noise through a state-variable filter (noiseValues), added or multiplied in.
void noiseValues(Oscillator& osc, float* values, int frames);

template <bool ring>
void renderNoise(Oscillator& osc, float* buffer, int count) {
  // The scratch array holds maxBlockFrames values, so longer requests go in pieces. Seed and
  // filter states return to the oscillator after each piece, which lets the next continue without
  // a seam.
  for (int first = 0; first < count; first += maxBlockFrames) {
    const int n = count - first < maxBlockFrames ? count - first : maxBlockFrames;
    alignas(16) float values[maxBlockFrames];
    noiseValues(osc, values, n);
    for (int i = 0; i < n; ++i) combine<ring>(buffer[first + i], values[i]);
  }
}

// The buffer is input as well as output: each sample's old value is the push and has to be read
// before it is overwritten. Without ring the sine replaces it, which is why the shared combine
// helpers are not used here.
template <bool ring>
void renderPhaseMod(Oscillator& osc, float* buffer, int count) {
  const float g = osc.level;
  const uint32_t increment = static_cast<uint32_t>(osc.increment);
  uint32_t phase = osc.phase;
  int i = 0;
#if defined(HARBOR_HAVE_LANES16)
  if (kernels::avx512()) {
    i = renderPhaseModLanes16(g, increment, phase, buffer, count, ring);
    phase += static_cast<uint32_t>(i) * increment;
  }
#endif
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2() && i + 8 <= count) {  // what the sixteens left, if an eight
    const int done = renderPhaseModLanes8(g, increment, phase, buffer + i, count - i, ring);
    i += done;
    phase += static_cast<uint32_t>(done) * increment;
  }
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const int first = i;
    PhaseLanes lanes(phase, increment);
    const __m128 gain = _mm_set1_ps(g);
    for (; i + 4 <= count; i += 4, lanes.advance()) {
      const __m128 push = _mm_loadu_ps(buffer + i);
      const __m128 turns = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.0f), push), _mm_set1_ps(1.0f)),
                                      lanes4::phaseFraction(lanes.phases));
      const __m128 v = _mm_mul_ps(gain, lanes4::fastSine(_mm_mul_ps(_mm_set1_ps(dsp::twoPi), turns)));
      _mm_storeu_ps(buffer + i, ring ? _mm_mul_ps(push, v) : v);
    }
    phase += static_cast<uint32_t>(i - first) * increment;
  }
#endif
  for (; i < count; ++i) {
    const float push = buffer[i];
    const float v = phaseModAt(g, phase, push);
    buffer[i] = ring ? push * v : v;
    phase += increment;
  }
  osc.phase = phase;
}

template <bool ring>
void renderMode(Oscillator& osc, float* buffer, int count) {
  // Only three bits count, so a mode of 9 renders as 1.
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
    // Modes 0, 6 and 7 leave the buffer as it is, even with ring modulation on, and the phase does
    // not move.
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

namespace {

// The noise mode's values of one oscillator, one sample at a time; colour lowers the damping towards
// ringing.
void noiseValues(Oscillator& osc, float* values, int frames) {
  const float g = osc.level;
  const float freq = osc.noiseFreq;
  const float damping = osc.noiseDamping;
  uint32_t seed = osc.noiseSeed;
  float low = osc.noiseLow;
  float band = osc.noiseBand;
  for (int i = 0; i < frames; ++i) {
    // The seed advances before it is used, so the stored seed is the one behind the last sample
    // written.
    seed = dsp::lcgNext(seed);
    const float white = dsp::noiseSample(seed);
    // The order matters: low takes the old band, high takes the new low, and band takes the new
    // high. Exchanging two of these steps makes a different filter and breaks the match with
    // NoiseLanes::next.
    low = low + freq * band;
    const float high = white - damping * band - low;
    band = band + freq * high;
    // high + low equals white minus damping times the old band. At damping 1 the output is
    // therefore g * (white + freq * high), close to plain white for a small freq; at damping 0
    // only the band-pass state remains.
    values[i] = g * (damping * (high + low) + band);
  }
  osc.noiseSeed = seed;
  osc.noiseLow = low;
  osc.noiseBand = band;
}

#if defined(HARBOR_HAVE_LANES4)
// Up to four noise oscillators, one per lane.
struct NoiseLanes {
  __m128 g, f, q, low, band;
  __m128i seeds;

  void load(Oscillator* const* oscillators, int count) {
    // Lanes beyond count start with zero gain, coefficients and states, so they compute along
    // without effect, and store leaves them out. A count of 0 is allowed.
    alignas(16) float gain[4] = {}, freq[4] = {}, damping[4] = {}, l[4] = {}, b[4] = {};
    alignas(16) uint32_t seed[4] = {};
    for (int j = 0; j < count; ++j) {
      const Oscillator& osc = *oscillators[j];
      gain[j] = osc.level;
      freq[j] = osc.noiseFreq;
      damping[j] = osc.noiseDamping;
      l[j] = osc.noiseLow;
      b[j] = osc.noiseBand;
      seed[j] = osc.noiseSeed;
    }
    g = _mm_load_ps(gain);
    f = _mm_load_ps(freq);
    q = _mm_load_ps(damping);
    low = _mm_load_ps(l);
    band = _mm_load_ps(b);
    seeds = _mm_load_si128(reinterpret_cast<const __m128i*>(seed));
  }

  void store(Oscillator* const* oscillators, int count) const {
    alignas(16) float l[4], b[4];
    alignas(16) uint32_t seed[4];
    _mm_store_ps(l, low);
    _mm_store_ps(b, band);
    _mm_store_si128(reinterpret_cast<__m128i*>(seed), seeds);
    for (int j = 0; j < count; ++j) {
      Oscillator& osc = *oscillators[j];
      osc.noiseLow = l[j];
      osc.noiseBand = b[j];
      osc.noiseSeed = seed[j];
    }
  }

  // Each line mirrors one step of noiseValues with the same grouping, which keeps the results
  // bit-identical whichever form renders a block.
  HARBOR_LANES_INLINE __m128 next() {
    seeds = lanes4::lcgNext(seeds);
    const __m128 white = lanes4::noiseSample(seeds);
    low = _mm_add_ps(low, _mm_mul_ps(f, band));
    const __m128 high = _mm_sub_ps(_mm_sub_ps(white, _mm_mul_ps(q, band)), low);
    band = _mm_add_ps(band, _mm_mul_ps(f, high));
    return _mm_mul_ps(g, _mm_add_ps(_mm_mul_ps(q, _mm_add_ps(high, low)), band));
  }
};

// Four samples of every lane (columns) written as the lanes' rows from sample i on.
HARBOR_LANES_INLINE void storeRows(__m128 c0, __m128 c1, __m128 c2, __m128 c3, float* const* rows, int count, int i) {
  // Before the transpose a register holds one moment of four oscillators; after it, four
  // successive samples of one oscillator. Only the first count rows are written, as the others
  // have no destination.
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  const __m128 r[4] = {c0, c1, c2, c3};
  for (int j = 0; j < count; ++j) _mm_storeu_ps(rows[j] + i, r[j]);
}

HARBOR_LANES_INLINE void storeSample(__m128 column, float* const* rows, int count, int i) {
  alignas(16) float v[4];
  _mm_store_ps(v, column);
  for (int j = 0; j < count; ++j) rows[j][i] = v[j];
}

// Up to eight noise oscillators in two sets of four lanes, in one loop so that their recurrences overlap.
void noiseValuesLanes4(Oscillator* const* oscillators, float* const* values, int count, int frames) {
  const int lowCount = count < 4 ? count : 4;
  const int highCount = count - lowCount;
  NoiseLanes low{}, high{};
  low.load(oscillators, lowCount);
  high.load(oscillators + 4, highCount);
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 a0 = low.next(), b0 = high.next();
    const __m128 a1 = low.next(), b1 = high.next();
    const __m128 a2 = low.next(), b2 = high.next();
    const __m128 a3 = low.next(), b3 = high.next();
    storeRows(a0, a1, a2, a3, values, lowCount, i);
    storeRows(b0, b1, b2, b3, values + 4, highCount, i);
  }
  for (; i < frames; ++i) {
    storeSample(low.next(), values, lowCount, i);
    storeSample(high.next(), values + 4, highCount, i);
  }
  low.store(oscillators, lowCount);
  high.store(oscillators + 4, highCount);
}
#endif

}  // namespace

void Oscillator::renderNoiseValues(Oscillator* const* oscillators, float* const* values, int count, int frames) {
  int first = 0;
#if defined(HARBOR_HAVE_LANES8)
  if (kernels::avx2()) {
    // A batch may be partly filled, so this loop takes every oscillator. first can end above
    // count, for example 32 for 20 oscillators, and the later loops then do not start.
    for (; first < count; first += 16) {
      const int n = count - first < 16 ? count - first : 16;
      renderNoiseValuesLanes8(oscillators + first, values + first, n, frames);
    }
  }
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    // At least two must remain to be worth a set of lanes. Nine oscillators run as eight here and
    // one in the loop below; ten run as eight and two.
    for (; first + 1 < count; first += 8) {
      const int n = count - first < 8 ? count - first : 8;
      noiseValuesLanes4(oscillators + first, values + first, n, frames);
    }
  }
#endif
  for (; first < count; ++first) noiseValues(*oscillators[first], values[first], frames);
}

// The values already carry the level, so only the add or multiply is left. This fits noise but not
// phase modulation, which would need the buffer before its values are known.
void Oscillator::combineValues(const float* values, float* buffer, int frames) const {
  if (ringMod & 1) {
    for (int i = 0; i < frames; ++i) buffer[i] = buffer[i] * values[i];
  } else {
    for (int i = 0; i < frames; ++i) buffer[i] = buffer[i] + values[i];
  }
}
