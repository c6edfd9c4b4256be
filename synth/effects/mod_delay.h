#pragma once
#include <cstdint>

// Stereo delay with two lines, a shared triangle LFO sweeping both read positions, linear
// interpolation, feedback and a dry/wet mix. Each channel uses one as its chorus/flanger (lines of
// 2048 samples, in place); the global delay is one with lines of 32768 samples fed by the mono delay
// send, adding only its delayed signal to the mix.
struct ModDelay {
  float* lineLeft;     // indexMask + 1 samples, given at synth start
  float* lineRight;
  int32_t indexMask;   // line length - 1; lengths are powers of two
  int32_t writePos;    // slot written in the current frame
  int32_t delayLeft;   // base delays in samples
  int32_t delayRight;
  uint32_t lfoPhase;   // 2^32 is one cycle
  uint32_t lfoStep;    // per frame
  uint32_t lfoOffset;  // phase offset of the right line's sweep
  int32_t modDepth;    // sweep depth in samples, 0..1023
  float feedback;      // share of the delayed signal written back, -1..1
  float dry;           // 1 - |wet|
  float wet;           // gain of the delayed signal, -1..1; 0 bypasses the unit

  void init();                    // clears both lines and the positions
  void set(const float* params);  // amount, feedback, left delay, right delay, rate, depth, phase
  void renderInsert(float* buffer, int frames);                // interleaved, in place
  void renderSend(const float* send, float* mix, int frames);  // mono send in, adds to mix
};
