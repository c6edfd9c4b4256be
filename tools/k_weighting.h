#pragma once
// The K-weighting of ITU-R BS.1770: the head's high shelf followed by the revised low-frequency B
// curve (a high pass), each a biquad designed for the sample rate from the recommendation's analogue
// parameters by the bilinear transform, so that rates other than 48 kHz weigh as 48 kHz does.

struct Biquad {
  // y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
  double b0, b1, b2, a1, a2;
};

struct KWeighting {
  Biquad shelf;
  Biquad highPass;  // its feed-forward part is 1, -2, 1
};

KWeighting designKWeighting(double sampleRate);
