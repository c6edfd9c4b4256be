#pragma once
// WAV files of 44100 Hz stereo: 16-bit PCM or 32-bit IEEE float.
#include <cstdint>
#include <vector>

#include "dsp/stereo_frame.h"

enum class WavFormat { Pcm16, Float32 };

// The header for frameCount frames, written before the data; false when the data would not fit
// the 32-bit sizes of the format.
bool wavHeader(WavFormat format, uint64_t frameCount, std::vector<uint8_t>& header);

// Float frames as little-endian IEEE words, 8 bytes per frame.
void framesToFloat32(const StereoFrame* frames, uint32_t count, uint8_t* out);
