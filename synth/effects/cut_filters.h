#pragma once

// The master's one-pole low cut, then its one-pole high cut, with a state per side; a high-cut
// coefficient of exactly 1 bypasses the high cut. They run on the mix ahead of the master compressor.
struct CutFilters {
  float lowCutCoef;
  float lowCutStateLeft;  // the low part the cut takes away
  float lowCutStateRight;
  float highCutCoef;
  float highCutStateLeft;  // the high cut's output of the last frame
  float highCutStateRight;

  void render(float* mix, int frames);  // interleaved, in place
  void clearState();                    // back to silence; the coefficients stay
};
