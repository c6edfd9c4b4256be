#pragma once
// The eight-lane (AVX2) forms of the oscillator's modes, eight samples at a time; the caller renders
// what they leave (the last samples) with its own forms. Each lane performs
// the operations of the portable form in the same order, so the bits are the same.
#include <cstdint>

struct Oscillator;

// The constants of the triangle/saw and pulse modes with their corner cases, worked out from an
// oscillator's level, step and threshold.
struct CornerShape {
  float g, d, k;         // level, step and threshold as fractions of a cycle
  float riseSlope;       // g / k, infinite for k 0 and then never used
  float fallSlope;       // -g / (1 - k)
  float reciprocalStep;  // 1 / d
  float levelPerStep;    // g / d (pulse)
  uint32_t increment, threshold;
  uint32_t caseMask;     // 1: no corner ever (a step below the phase resolution), else 7
};

// From buffer[0] on, every whole eight of count, corners included; returns the samples rendered.
// phase is that of buffer[0].
int renderTriangleSawLanes8(const CornerShape& shape, uint32_t phase, float* buffer, int count, bool ring);
int renderPulseLanes8(const CornerShape& shape, uint32_t phase, float* buffer, int count, bool ring);
// Every whole eight of count; returns the samples rendered.
int renderSineLanes8(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring);
int renderPhaseModLanes8(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring);
// Noise oscillators side by side, up to sixteen, in two sets of eight lanes: each one's values (before
// they are added or multiplied into a buffer) into values[j], its state advanced.
void renderNoiseValuesLanes8(Oscillator* const* oscillators, float* const* values, int count, int frames);

// How many samples from the one at phase on, in whole stretches of lanes (a power of two) up to limit,
// hold no change of part: their intervals cross neither the threshold nor the cycle end, so all of
// them have case 1 (before the threshold) or all case 0. Shared by the four-, eight- and sixteen-lane
// forms, which run such stretches without the per-lane cases; each file has its own copy (static), so
// that none built for wider lanes stands in for another.
static inline int steadyStretches(uint32_t phase, uint32_t increment, uint32_t threshold, int limit, int lanes) {
  // Worked from the previous phase, before any wrap: the first sample whose phase reaches the
  // threshold (from before it) or the cycle end (from after it) is the first change. The span to it
  // is below 2^32, so only a change beyond the next stretch and within the limit needs a division,
  // and a 32-bit one.
  const uint32_t previous = phase - increment;
  const uint32_t span = (previous < threshold ? threshold : 0u) - previous - 1u;
  const int whole = limit & -lanes;
  if (span >= static_cast<uint64_t>(whole) * increment) return whole;
  if (span < static_cast<uint64_t>(lanes) * increment) return 0;
  return static_cast<int>(span / increment) & -lanes;
}
