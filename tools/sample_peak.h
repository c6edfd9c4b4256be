#pragma once
// The largest absolute sample of a run of stereo frames, both sides: the render's peak, and the
// true peak's test of which stretches could reach the peak found so far.
#include <cstdint>

#include "dsp/stereo_frame.h"

// finite is false where a sample is infinite or NaN; the largest value then means nothing.
float largestSample(const StereoFrame* frames, uint32_t count, bool& finite);
