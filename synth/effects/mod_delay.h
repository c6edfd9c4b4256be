#pragma once
#include <cstdint>

// Placeholder until the modulated delay lands: the chorus passes, the global delay adds nothing.
struct ModDelay {
  float* lineLeft;
  float* lineRight;
  int32_t indexMask;

  void init();
  void set(const float* params);  // seven parameters
  void renderInsert(float* buffer, int frames);                   // interleaved, in place
  void renderSend(const float* send, float* mix, int frames);     // mono send in, adds to mix
};
