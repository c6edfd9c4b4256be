// Compiled with -mavx2 -mno-fma; see dsp/lanes8.h for what may be called here.
#include "synth/kernels/oscillator_lanes8.h"

#include "dsp/lanes8.h"
#include "synth/block_buffers.h"
#include "synth/units/oscillator.h"

namespace {

// Renders oscillator waveforms eight floats at a time. For triangle, pulse, sine and phase
// modulation the lanes are consecutive samples of one oscillator, computed from a phase passed by
// value; these return the samples done, a multiple of eight, and the caller continues from there
// with the phase moved on to match. Noise cannot be split that way, because each sample needs the
// filter state of the one before, so there the lanes are different oscillators. Their state is
// loaded, run over all frames and written back at the end.
constexpr int lanes = 8;

// The lanes hold the phases of samples i .. i + 7.
struct PhaseLanes {
  // A phase is an unsigned 32-bit number whose overflow is the end of the cycle, so these sums and
  // products are meant to wrap. Their low 32 bits are the same for signed and unsigned operands,
  // which is why the casts to int change nothing.
  __m256i phases;
  __m256i step;  // eight increments
  PhaseLanes(uint32_t phase, uint32_t increment)
      : phases(_mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(phase)),
                                _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(increment)),
                                                   _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)))),
        step(_mm256_set1_epi32(static_cast<int>(8u * increment))) {}
  void advance() { phases = _mm256_add_epi32(phases, step); }
};

#if defined(__GNUC__)
#define HARBOR_LANES8_INLINE inline __attribute__((always_inline))
#else
#define HARBOR_LANES8_INLINE inline
#endif

// Both forms read the buffer first: with ring its contents are multiplied by the new wave,
// otherwise the wave is added to them.
template <bool ring>
inline void combine8(float* buffer, __m256 v) {
  const __m256 in = _mm256_loadu_ps(buffer);
  _mm256_storeu_ps(buffer, ring ? _mm256_mul_ps(in, v) : _mm256_add_ps(in, v));
}

// The case bits of every lane's interval (previous phase, phase], as the oscillator's corner case
// number has them: bit 2 previous phase before the threshold, bit 1 the cycle end crossed, bit 0 the
// phase before the threshold. A step below the phase resolution has cases 0 and 1 only.
struct CornerCases {
  __m256 wasBefore, wrapped, isBefore;
  int corners;  // nonzero when a lane holds a corner (cases 2, 3, 4, 7)

  HARBOR_LANES8_INLINE CornerCases(__m256i phases, __m256i increment, __m256i threshold, uint32_t caseMask) {
    const __m256i before = lanes8::unsignedLess(phases, threshold);
    isBefore = _mm256_castsi256_ps(before);
    // With this mask only isBefore counts. Clearing the other two makes pick give fall or rise,
    // and corners 0 sends the callers down their path without corners.
    if (caseMask == 1u) {
      wasBefore = wrapped = _mm256_setzero_ps();
      corners = 0;
      return;
    }
    // The previous phase is recovered by a wrapping subtraction, and a phase below the increment
    // must have passed 2^32 to get there. With threshold 0x80000000 and increment 0x10000000,
    // phase 0x05000000 came from 0xF5000000, which is case 3, and phase 0x85000000 came from
    // 0x75000000, which is case 4.
    const __m256i was = lanes8::unsignedLess(_mm256_sub_epi32(phases, increment), threshold);
    const __m256i wrap = lanes8::unsignedLess(phases, increment);
    wasBefore = _mm256_castsi256_ps(was);
    wrapped = _mm256_castsi256_ps(wrap);
    corners = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(wrap, _mm256_xor_si256(was, before))));
  }

  // Each lane's value by its case: 0 and 6 fall, 1 and 5 rise, the others their corner's own.
  HARBOR_LANES8_INLINE __m256 pick(__m256 fall, __m256 rise, __m256 case2, __m256 case3, __m256 case4,
                                   __m256 case7) const {
    // Lanes cannot branch, so all six candidates have to be computed before the call, even those
    // that no lane keeps.
    const __m256 notBefore = lanes8::select(wrapped, lanes8::select(wasBefore, fall, case2),
                                            lanes8::select(wasBefore, case4, fall));
    const __m256 before = lanes8::select(wrapped, lanes8::select(wasBefore, case7, case3), rise);
    return lanes8::select(isBefore, before, notBefore);
  }
};

// The samples to run at one part from sample i on: whole eights, zero where the next eight hold a
// change of part.
inline int steadyRun(uint32_t phase, uint32_t increment, uint32_t threshold, int i, int count) {
  return steadyStretches(phase, increment, threshold, count - i, lanes);
}

// Takes the cheapest of three paths for each stretch: one slope for a whole steady run, a slope
// chosen per lane where the eight hold no corner, or all the case formulas where they do. The loop
// stops when fewer than eight samples are left.
template <bool ring>
int triangleSaw(const CornerShape& shape, uint32_t phase, float* buffer, int count) {
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(shape.increment));
  const __m256i threshold = _mm256_set1_epi32(static_cast<int>(shape.threshold));
  const __m256 g = _mm256_set1_ps(shape.g), d = _mm256_set1_ps(shape.d), k = _mm256_set1_ps(shape.k);
  const __m256 rise = _mm256_set1_ps(shape.riseSlope), fall = _mm256_set1_ps(shape.fallSlope);
  const __m256 two = _mm256_set1_ps(2.0f), one = _mm256_set1_ps(1.0f);
  int i = 0;
  while (i + lanes <= count) {
    // Worked out afresh from i, since a steady run moves i on by more than eight; the integer
    // product wraps as repeated adding would.
    const uint32_t at = phase + static_cast<uint32_t>(i) * shape.increment;
    if (const int run = steadyRun(at, shape.increment, shape.threshold, i, count); run != 0) {
      // One part throughout: its slope, without the lanes' cases.
      const __m256 slope = at - shape.increment < shape.threshold ? rise : fall;
      // The loop below writes eight at a time up to end, so it relies on run being a multiple of
      // eight that fits in count.
      const int end = i + run;
      for (PhaseLanes steady(at, shape.increment); i < end; i += lanes, steady.advance()) {
        // The same operations in the same order as in the paths below, so a sample on a slope gets
        // the same bits whichever path renders it.
        const __m256 x = _mm256_sub_ps(lanes8::phaseFraction(steady.phases), k);
        combine8<ring>(buffer + i, _mm256_add_ps(g, _mm256_mul_ps(slope, _mm256_sub_ps(_mm256_mul_ps(two, x), d))));
      }
      continue;
    }
    // The variable shares its name with the namespace; before :: the language looks up only
    // namespaces, types and templates, so lanes8::phaseFraction still finds the function.
    const PhaseLanes lanes8(at, shape.increment);
    const CornerCases cases(lanes8.phases, increment, threshold, shape.caseMask);
    const __m256 x = _mm256_sub_ps(lanes8::phaseFraction(lanes8.phases), k);
    const __m256 centred = _mm256_sub_ps(_mm256_mul_ps(two, x), d);
    // Moved on before the paths divide, so that neither can forget it; the writes below therefore
    // go to buffer + i - lanes.
    i += lanes;
    if (cases.corners == 0) {
      const __m256 slope = lanes8::select(cases.isBefore, rise, fall);
      combine8<ring>(buffer + i - lanes, _mm256_add_ps(g, _mm256_mul_ps(slope, centred)));
      continue;
    }
    // Every case's value in every lane, each lane then keeping its own; the operations of the
    // oscillator's per-sample form, in its order.
    const __m256 r = _mm256_set1_ps(shape.reciprocalStep);
    const __m256 rest = _mm256_sub_ps(one, d);
    // Cases 2 and 7 share this factor and differ only in the slope they multiply it by.
    const __m256 span = _mm256_mul_ps(rest, _mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(two, x), one), d));
    const __m256 case2 = _mm256_sub_ps(g, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(span, fall), g), r));
    const __m256 case7 = _mm256_sub_ps(g, _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(span, rise), g), r));
    const __m256 sinceEnd = _mm256_sub_ps(_mm256_add_ps(one, x), d);
    const __m256 xx = _mm256_mul_ps(x, x);
    const __m256 case3 = _mm256_sub_ps(
        g, _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(sinceEnd, sinceEnd), fall),
                                                     _mm256_mul_ps(xx, rise)),
                                       g),
                         r));
    // With x 0.25, d 0.5, rise 1, fall -1, g 0 and r 2, case4 comes to (-0.0625 - 0.0625) * 2 =
    // -0.25.
    const __m256 beforePeak = _mm256_sub_ps(x, d);
    const __m256 case4 = _mm256_add_ps(
        g, _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(xx, fall), _mm256_mul_ps(_mm256_mul_ps(beforePeak, beforePeak), rise)),
                         r));
    const __m256 falling = _mm256_add_ps(g, _mm256_mul_ps(fall, centred));
    const __m256 rising = _mm256_add_ps(g, _mm256_mul_ps(rise, centred));
    combine8<ring>(buffer + i - lanes, cases.pick(falling, rising, case2, case3, case4, case7));
  }
  return i;
}

// Follows the same three paths as triangleSaw, with a constant level in place of a slope, so only
// the corner path needs the phases as fractions.
template <bool ring>
int pulse(const CornerShape& shape, uint32_t phase, float* buffer, int count) {
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(shape.increment));
  const __m256i threshold = _mm256_set1_epi32(static_cast<int>(shape.threshold));
  const __m256 high = _mm256_set1_ps(shape.g), low = _mm256_set1_ps(-shape.g);
  const __m256 two = _mm256_set1_ps(2.0f);
  int i = 0;
  while (i + lanes <= count) {
    const uint32_t at = phase + static_cast<uint32_t>(i) * shape.increment;
    if (const int run = steadyRun(at, shape.increment, shape.threshold, i, count); run != 0) {
      const __m256 level = at - shape.increment < shape.threshold ? high : low;  // one part throughout
      for (const int end = i + run; i < end; i += lanes) combine8<ring>(buffer + i, level);
      continue;
    }
    const PhaseLanes lanes8(at, shape.increment);
    const CornerCases cases(lanes8.phases, increment, threshold, shape.caseMask);
    i += lanes;
    if (cases.corners == 0) {
      combine8<ring>(buffer + i - lanes, lanes8::select(cases.isBefore, high, low));
      continue;
    }
    const __m256 perStep = _mm256_set1_ps(shape.levelPerStep), k = _mm256_set1_ps(shape.k);
    const __m256 p = lanes8::phaseFraction(lanes8.phases);
    const __m256 case2 = _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(two, k), perStep), high);
    const __m256 case3 = _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(two, p), perStep), high);
    // The corner values blend the two levels by how much of the step lies on each side. With g 1,
    // levelPerStep 10, k 0.5 and p 0.53, case4 is 2 * -0.03 * 10 + 1 = 0.4: seven tenths of the
    // step high and three tenths low.
    const __m256 case4 = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(two, _mm256_sub_ps(k, p)), perStep), high);
    const __m256 case7 =
        _mm256_sub_ps(high, _mm256_mul_ps(_mm256_mul_ps(two, _mm256_sub_ps(_mm256_set1_ps(1.0f), k)), perStep));
    combine8<ring>(buffer + i - lanes, cases.pick(low, high, case2, case3, case4, case7));
  }
  return i;
}

// Folds the cycle onto the half turn from -pi/2 to pi/2, where one odd polynomial in z gives the
// sine, so no lane needs a case of its own.
template <bool ring>
int sine(float g, uint32_t increment, uint32_t phase, float* buffer, int count) {
  PhaseLanes lanes8(phase, increment);
  const __m256 gain = _mm256_set1_ps(g);
  const __m256 one = _mm256_set1_ps(1.0f);
  int i = 0;
  for (; i + lanes <= count; i += lanes, lanes8.advance()) {
    // The quarter turn added here puts the fold at the sine's peak. Phase 0 becomes 0x40000000, so
    // t is 0.5 and z about 0; phase 0x40000000 becomes 0x80000000, is inverted to 0x7FFFFFFF, and
    // z ends just under pi/2. After the shift by 8 the value is below 2^23, which a float holds
    // exactly.
    __m256i folded = _mm256_add_epi32(lanes8.phases, _mm256_set1_epi32(0x40000000));
    folded = _mm256_xor_si256(folded, _mm256_srai_epi32(folded, 31));  // from 2^31 on, all bits inverted
    const __m256 t =
        _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(folded, 8)), _mm256_set1_ps(1.1920928955078125e-7f));
    const __m256 z =
        _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(dsp::pi), _mm256_add_ps(one, t)), _mm256_set1_ps(dsp::threeHalfPi));
    const __m256 v = _mm256_mul_ps(_mm256_mul_ps(gain, z), lanes8::sinePolynomialFactor(_mm256_mul_ps(z, z)));
    combine8<ring>(buffer + i, v);
  }
  return i;
}

// The buffer is the modulator on entry and the result on return. Without ring the new wave
// replaces it instead of being added, so combine8 does not fit here.
template <bool ring>
int phaseMod(float g, uint32_t increment, uint32_t phase, float* buffer, int count) {
  PhaseLanes lanes8(phase, increment);
  const __m256 gain = _mm256_set1_ps(g);
  int i = 0;
  for (; i + lanes <= count; i += lanes, lanes8.advance()) {
    const __m256 push = _mm256_loadu_ps(buffer + i);
    // Counted in turns: a push of 0.25 moves the phase by half a turn, and the constant 1 is a
    // whole turn, which leaves the angle's sine as it was.
    const __m256 turns = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), push), _mm256_set1_ps(1.0f)),
                                       lanes8::phaseFraction(lanes8.phases));
    const __m256 v = _mm256_mul_ps(gain, lanes8::fastSine(_mm256_mul_ps(_mm256_set1_ps(dsp::twoPi), turns)));
    _mm256_storeu_ps(buffer + i, ring ? _mm256_mul_ps(push, v) : v);
  }
  return i;
}

// Up to eight noise oscillators, one per lane: the white noise through the state-variable filter.
struct NoiseLanes {
  __m256 g, f, q, low, band;
  __m256i seeds;

  // Count may be at most eight. Lanes beyond it stay zero and still run through next, but are not
  // stored. The arrays are aligned because _mm256_load_ps requires 32 bytes.
  void load(Oscillator* const* oscillators, int count) {
    alignas(32) float gain[lanes] = {}, freq[lanes] = {}, damping[lanes] = {}, l[lanes] = {}, b[lanes] = {};
    alignas(32) uint32_t seed[lanes] = {};
    for (int j = 0; j < count; ++j) {
      const Oscillator& osc = *oscillators[j];
      gain[j] = osc.level;
      freq[j] = osc.noiseFreq;
      damping[j] = osc.noiseDamping;
      l[j] = osc.noiseLow;
      b[j] = osc.noiseBand;
      seed[j] = osc.noiseSeed;
    }
    g = _mm256_load_ps(gain);
    f = _mm256_load_ps(freq);
    q = _mm256_load_ps(damping);
    low = _mm256_load_ps(l);
    band = _mm256_load_ps(b);
    seeds = _mm256_load_si256(reinterpret_cast<const __m256i*>(seed));
  }

  // Writes back just what next changes. An oscillator listed twice would run as two separate
  // copies, and the later lane's state would remain.
  void store(Oscillator* const* oscillators, int count) const {
    alignas(32) float l[lanes], b[lanes];
    alignas(32) uint32_t seed[lanes];
    _mm256_store_ps(l, low);
    _mm256_store_ps(b, band);
    _mm256_store_si256(reinterpret_cast<__m256i*>(seed), seeds);
    for (int j = 0; j < count; ++j) {
      Oscillator& osc = *oscillators[j];
      osc.noiseLow = l[j];
      osc.noiseBand = b[j];
      osc.noiseSeed = seed[j];
    }
  }

  // One sample of every lane, as the oscillator's noise mode has it.
  HARBOR_LANES8_INLINE __m256 next() {
    seeds = lanes8::lcgNext(seeds);
    const __m256 white = lanes8::noiseSample(seeds);
    // The order matters: low takes the old band, high takes the new low and the old band, and band
    // then takes the new high. Swapping any two changes the filter.
    low = _mm256_add_ps(low, _mm256_mul_ps(f, band));
    const __m256 high = _mm256_sub_ps(_mm256_sub_ps(white, _mm256_mul_ps(q, band)), low);
    band = _mm256_add_ps(band, _mm256_mul_ps(f, high));
    return _mm256_mul_ps(g, _mm256_add_ps(_mm256_mul_ps(q, _mm256_add_ps(high, low)), band));
  }
};

// Eight samples of every lane (columns) written as the lanes' rows from sample i on.
HARBOR_LANES8_INLINE void storeRows(__m256* c, float* const* rows, int count, int i) {
  // Before this c[k] is sample k of all lanes, afterwards c[j] is eight samples of lane j; the
  // columns are overwritten.
  lanes8::transpose8(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
  for (int j = 0; j < count; ++j) _mm256_storeu_ps(rows[j] + i, c[j]);
}

HARBOR_LANES8_INLINE void storeSample(__m256 column, float* const* rows, int count, int i) {
  alignas(32) float v[lanes];
  _mm256_store_ps(v, column);
  for (int j = 0; j < count; ++j) rows[j][i] = v[j];
}

}  // namespace

// Overwrites each oscillator's row in values with its noise, level included, for exactly frames
// samples. Count may be at most 16, as there are two sets of eight lanes: 11 oscillators give 8
// and 3.
void renderNoiseValuesLanes8(Oscillator* const* oscillators, float* const* values, int count, int frames) {
  // Two sets in one loop, so that their recurrences overlap.
  const int lowCount = count < lanes ? count : lanes;
  const int highCount = count - lowCount;
  NoiseLanes low{}, high{};
  low.load(oscillators, lowCount);
  high.load(oscillators + lanes, highCount);
  int i = 0;
  if (highCount == 0) {
    for (; i + lanes <= frames; i += lanes) {
      __m256 c[lanes];
      for (int k = 0; k < lanes; ++k) c[k] = low.next();
      storeRows(c, values, lowCount, i);
    }
    // The recurrence goes on one sample at a time for the last frames, so the stored state is the
    // one after exactly that many samples.
    for (; i < frames; ++i) storeSample(low.next(), values, lowCount, i);
  } else {
    for (; i + lanes <= frames; i += lanes) {
      __m256 c[lanes], d[lanes];
      for (int k = 0; k < lanes; ++k) {
        c[k] = low.next();
        d[k] = high.next();
      }
      storeRows(c, values, lowCount, i);
      storeRows(d, values + lanes, highCount, i);
    }
    for (; i < frames; ++i) {
      storeSample(low.next(), values, lowCount, i);
      storeSample(high.next(), values + lanes, highCount, i);
    }
  }
  low.store(oscillators, lowCount);
  high.store(oscillators + lanes, highCount);
}

// Ring is settled once here, so the loops carry no test of it.
int renderTriangleSawLanes8(const CornerShape& shape, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? triangleSaw<true>(shape, phase, buffer, count) : triangleSaw<false>(shape, phase, buffer, count);
}

int renderPulseLanes8(const CornerShape& shape, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? pulse<true>(shape, phase, buffer, count) : pulse<false>(shape, phase, buffer, count);
}

int renderSineLanes8(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? sine<true>(g, increment, phase, buffer, count) : sine<false>(g, increment, phase, buffer, count);
}

// The buffer must hold the modulator whichever way ring is set, since both forms read it.
int renderPhaseModLanes8(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring) {
  return ring ? phaseMod<true>(g, increment, phase, buffer, count) : phaseMod<false>(g, increment, phase, buffer, count);
}
