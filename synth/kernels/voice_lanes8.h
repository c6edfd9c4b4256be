#pragma once
// The eight-lane (AVX2) forms of the voice lane kernels in voice_lanes.h. They live in files of their
// own, compiled for AVX2 without FMA, and run only where kernels::avx2() says the processor has it;
// each lane performs the operations of the portable form in the same order, so the bits are the same.

struct SynthVoice;

// Up to sixteen voices, in two sets of eight lanes that run in one loop, the voices' distortion
// filters with them: returns true, as renderVoiceFilterLanes.
bool renderVoiceFilterLanes8(SynthVoice* const* voices, float* const* mono, int laneCount, int frames);
// Up to sixteen voices' gain ramps, eight chains side by side.
void rampGainLanes8(SynthVoice* const* voices, float* const* gains, int laneCount, int frames);
// SynthVoice::mixWithGains, eight frames at a time.
void mixWithGainsLanes8(const float* mono, const float* gains, float left, float right, float* channel, int frames);
