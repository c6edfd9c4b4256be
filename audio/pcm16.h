#pragma once
#include <cstdint>

#include "dsp/stereo_frame.h"

// The output's float-to-16-bit conversion, shared by the sound output's feeder and by offline renders,
// so that a rendered file holds exactly what the sound card would get. For each sample f (left, then
// right): x = f * volumeFactor in double precision, rounded to the nearest integer with halves to even,
// clamped to -32600..32600 (NaN and values beyond 32 bits count as -32600), stored as 16-bit little-endian.
// volumeFactor is the volume times pcm16GainScale. Writes 4 bytes per frame; returns the number of
// samples that were clamped.
constexpr float pcm16GainScale = 32768.0f;
constexpr int32_t pcm16Limit = 32600;

uint32_t convertToPcm16(const StereoFrame* frames, uint32_t frameCount, float volumeFactor, uint8_t* out);

// The number of samples convertToPcm16 would clamp, without converting: for a render that is kept as
// floats but reports what the sound card would have clipped.
uint32_t countPcm16Clamps(const StereoFrame* frames, uint32_t frameCount, float volumeFactor);
