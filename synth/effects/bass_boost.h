#pragma once
#include <cstdint>

#include "dsp/stereo_frame.h"

// Second-order low shelf at 150 Hz on a channel's stereo block, raising the low end by up to 12 dB
// (Audio EQ Cookbook, shelf slope 1). A boost that rounds to 0 switches it off.
struct BassBoost {
  int32_t enabled;  // boost rounded; 0 is off
  float a1, a2;     // feedback coefficients, divided by a0
  float b0, b1, b2; // feed-forward coefficients, divided by a0
  StereoFrame x1, x2;  // last two inputs per side
  StereoFrame y1, y2;  // last two outputs per side

  void init();             // the zero-filled storage is the start state
  void set(float boost);   // 0..128: shelf gain at 0 Hz is 2^(boost/64)
  void render(float* buffer, int frames);  // interleaved, in place
};
