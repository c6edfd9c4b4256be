#pragma once
#include <cstdint>

// The rate every song is rendered and heard at, in frames per second. Tempos become frame counts at
// this rate, and the sound output, the WAV files and the meters all run at it.
constexpr int32_t songSampleRate = 44100;
