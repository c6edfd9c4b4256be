#pragma once
#include "synth/voice.h"

// Two sets of sixteen AVX-512 lanes (AVX2: two such groups of two sets of eight, SSE2 four groups of
// two sets of four).
constexpr int maxLaneVoices = 32;

// The oscillators of up to thirty-two voices, sixteen at a time slot by slot: noise oscillators of one
// slot side by side, the others (which already run several samples at a time) one voice after the
// other. mono[v] is cleared first, as SynthVoice::renderOscillators does.
void renderOscillatorLanes(SynthVoice* const* voices, float* const* mono, int laneCount, int frames);

// The filter stage of up to thirty-two voices side by side, one voice per SIMD lane. Each lane runs its
// voice's own two filters in its own routing with the operations of VoiceFilter::render, in the same
// order, so every voice gets the same bits as when it is filtered alone.
//
// mono[v] is voice v's buffer after its oscillators; on return it holds the routed filter output,
// before the distortion stage or, where this returns true, after it for the voices whose distortion
// is a filter (Distortion::filters): the widest kernels run that filter in the voice's lane as well.
bool renderVoiceFilterLanes(SynthVoice* const* voices, float* const* mono, int laneCount, int frames);

// The gain of every frame of the block for up to thirty-two voices, four or eight chains side by side: gains[v][i]
// is voice v's amplitude plus i amplitude steps, added one at a time as SynthVoice::mixInto does;
// each voice's amplitude moves on to the value after the block.
void rampGainLanes(SynthVoice* const* voices, float* const* gains, int laneCount, int frames);

// Voices with equal keys have the same filter responses and routing; grouping them lets the filter
// lanes run without per-lane selection. The routing orders first, so that the voices that use only
// filter 1 come together and their lanes skip filter 2.
int filterGroupKey(const SynthVoice& voice);
