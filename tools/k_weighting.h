#pragma once
// The K-weighting of ITU-R BS.1770: the head's high shelf followed by the revised low-frequency B
// curve (a high pass), each a biquad designed for the sample rate from the recommendation's analogue
// parameters by the bilinear transform, so that rates other than 48 kHz weigh as 48 kHz does.
#include <cstdint>

#include "dsp/stereo_frame.h"

struct Biquad {
  // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
  double b0, b1, b2, a1, a2;
};

struct KWeighting {
  Biquad shelf;
  Biquad highPass;  // its feed-forward part is 1, -2, 1
};

KWeighting designKWeighting(double sampleRate);

// The filters' memory: the last two inputs and outputs of the shelf and the last two outputs of the
// high pass (whose inputs are the shelf's outputs), and the squares summed so far, per side.
struct KWeightingState {
  double x1[2], x2[2], y1[2], y2[2], w1[2], w2[2];
  double energy[2];
};

// Runs count frames through the filters and adds their weighted squares to state.energy. Both
// forms give the same values.
void kWeighPortable(const KWeighting& k, KWeightingState& state, const StereoFrame* frames, uint32_t count);
void kWeighSse2(const KWeighting& k, KWeightingState& state, const StereoFrame* frames, uint32_t count);
