#pragma once
// The eight-lane (AVX2) and sixteen-lane (AVX-512) forms of the distortion's memoryless shapers and its
// sample-rate reducer, eight or sixteen samples at a time; each returns the samples it did (the whole
// eights or sixteens of count), and the caller does the rest with its own forms. Each lane performs
// the operations of the portable form in the same order.
#include <cstdint>

int overdriveLanes8(const float* input, float* output, int count, float inputGain, float offset, float outputGain);
int clipLanes8(const float* input, float* output, int count, float inputGain, float offset, float outputGain);
int crushLanes8(const float* input, float* output, int count, float scale, int32_t factor, int32_t pattern);

// The reducer: counter and held (the held value's bits) are those before input[0] and come back as
// those after the last sample done. The eight-lane one is not in the player's compact engine.
int reduceLanes8(const float* input, float* output, int count, uint32_t step, uint32_t& counter, uint32_t& held);

int overdriveLanes16(const float* input, float* output, int count, float inputGain, float offset, float outputGain);
int reduceLanes16(const float* input, float* output, int count, uint32_t step, uint32_t& counter, uint32_t& held);
