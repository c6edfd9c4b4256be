#pragma once

// Placeholder until the distortion unit lands: passes the signal unchanged.
struct Distortion {
  void init();
  void set(const float* params);  // mode, input gain, parameter A, parameter B
  void renderMono(const float* input, float* output, int count);
  void renderStereo(const float* input, float* output, int frames);  // interleaved frames
};
