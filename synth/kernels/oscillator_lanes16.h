#pragma once
// The sixteen-lane (AVX-512) forms of the oscillator's modes, sixteen samples at a time; the caller
// renders what they leave (the last samples) with its narrower forms. They live in a file of their own,
// compiled for AVX-512 without contracting multiply and add, and run only where kernels::avx512() says
// the processor has it. Each lane performs the operations of the portable form in the same order, so
// the bits are the same.
#include <cstdint>

#include "synth/kernels/oscillator_lanes8.h"  // CornerShape

// From buffer[0] on, every whole sixteen of count, corners included; returns the samples rendered.
// phase is that of buffer[0].
int renderTriangleSawLanes16(const CornerShape& shape, uint32_t phase, float* buffer, int count, bool ring);
int renderPulseLanes16(const CornerShape& shape, uint32_t phase, float* buffer, int count, bool ring);
int renderSineLanes16(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring);
int renderPhaseModLanes16(float g, uint32_t increment, uint32_t phase, float* buffer, int count, bool ring);
