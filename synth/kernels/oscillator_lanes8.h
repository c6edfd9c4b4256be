#pragma once
// The eight-lane (AVX2) forms of the oscillator's modes, eight samples at a time; the caller renders
// what they leave (the last samples) with its own forms. Each lane performs
// the operations of the portable form in the same order, so the bits are the same.
#include <cstdint>

struct Oscillator;


// The constants of a triangle/saw or pulse with its corner cases, as the oscillator forms them.
struct CornerShapeLanes {
  float g, d, k;
  float riseSlope, fallSlope, reciprocalStep;  // triangle/saw only
  float levelPerStep;                          // pulse only
  uint32_t increment, threshold;
  uint32_t caseMask;  // 1: no corner ever (a step below the phase resolution)
};

// From buffer[0] on, every whole eight of count, corners included; returns the samples rendered.
// phase is that of buffer[0].
int renderTriangleSawLanes8(const CornerShapeLanes& shape, uint32_t phase, float* buffer, int count, bool ring);
int renderPulseLanes8(const CornerShapeLanes& shape, uint32_t phase, float* buffer, int count, bool ring);
// Every whole eight of count; returns the samples rendered.
int renderSineLanes8(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring);
int renderPhaseModLanes8(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring);
// Noise oscillators side by side, up to sixteen, in two sets of eight lanes: each one's values (before
// they are added or multiplied into a buffer) into values[j], its state advanced.
void renderNoiseValuesLanes8(Oscillator* const* oscillators, float* const* values, int count, int frames);

// How many samples from the one at phase on, up to limit, hold no change of part: their intervals
// cross neither the threshold nor the cycle end, so all of them have case 1 (before the threshold) or
// all case 0. Shared by the four- and eight-lane forms, which run such stretches without the per-lane
// cases.
int steadySamples(uint32_t phase, uint32_t increment, uint32_t threshold, int limit);
