#pragma once
// The gating of ITU-R BS.1770's integrated loudness: from the energy of each 100 ms stretch, the
// loudness of the 400 ms blocks that overlap by 75 % and pass both gates (absolute -70 LUFS, then
// relative: 10 LU under the loudness of the blocks that passed the first).
#include <cstdint>
#include <vector>

// stretchEnergies: per 100 ms, the sum over its frames of the channels' weighted squares (K-weighted
// samples); stretchFrames: frames in 100 ms. Minus infinity where no block passes the gates (silence,
// or less than 400 ms).
double gatedLoudness(const std::vector<double>& stretchEnergies, uint32_t stretchFrames);
