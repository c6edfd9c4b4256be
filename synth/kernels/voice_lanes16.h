#pragma once
// The sixteen-lane (AVX-512) forms of the voice lane kernels in voice_lanes.h. They live in a file of
// their own, compiled for AVX-512 without contracting multiply and add, and run only where
// kernels::avx512() says the processor has it; each lane performs the operations of the portable form
// in the same order, so the bits are the same.

struct SynthVoice;

// Up to thirty-two voices, in two sets of sixteen lanes that run in one loop (a single set alone), the
// voices' distortion filters with them: returns true, as renderVoiceFilterLanes.
bool renderVoiceFilterLanes16(SynthVoice* const* voices, float* const* mono, int laneCount, int frames);
// Up to thirty-two voices' gain ramps, sixteen chains side by side.
void rampGainLanes16(SynthVoice* const* voices, float* const* gains, int laneCount, int frames);
// SynthVoice::mixWithGains, sixteen frames at a time.
void mixWithGainsLanes16(const float* mono, const float* gains, float left, float right, float* channel, int frames);
