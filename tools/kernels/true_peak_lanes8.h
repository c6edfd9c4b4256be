#pragma once
// The true peak's phases four frames at a time, in AVX2 (built where the build has it:
// HARBOR_HAVE_TRUE_PEAK_LANES8, and run only where the processor has it). The same operations per
// lane as truePeakPortable, so the same values.
#include <cstdint>

#include "tools/true_peak.h"

// As truePeakPortable; count is a multiple of 4.
float truePeakAvx2(const TruePeakTaps& taps, const float* samples, uint32_t count, float peak);
