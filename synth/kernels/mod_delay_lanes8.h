#pragma once
// The eight-lane (AVX2) form of the modulated delay's sweep: read slots and interpolation weights of
// both sides, eight frames at a time, with the operations of the portable form per lane.
#include <cstdint>

struct SweepLanes {
  uint32_t phase;     // of the first frame
  uint32_t step;      // per frame
  uint32_t offset;    // of the right side's sweep
  uint32_t depth;     // in samples
  uint32_t writePos;  // slot written in the first frame
  uint32_t mask;      // line length - 1
  int32_t delayLeft, delayRight;
};

// The whole eights of n frames; returns the frames done.
int sweepTapsLanes8(const SweepLanes& sweep, int n, uint32_t* readLeft, uint32_t* readRight, float* weightLeft,
                    float* weightRight);
