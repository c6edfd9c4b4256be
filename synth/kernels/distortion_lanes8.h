#pragma once
// The eight-lane (AVX2) forms of the distortion's memoryless shapers, eight samples at a time; each
// returns the samples it shaped (the whole eights of count), and the caller shapes the rest with its
// own forms. Each lane performs the operations of the portable form in the same order.
#include <cstdint>

int overdriveLanes8(const float* input, float* output, int count, float inputGain, float offset, float outputGain);
int clipLanes8(const float* input, float* output, int count, float inputGain, float offset, float outputGain);
int crushLanes8(const float* input, float* output, int count, float scale, int32_t factor, int32_t pattern);
