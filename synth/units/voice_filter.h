#pragma once

// Placeholder until the voice filter lands: passes the signal unchanged.
struct VoiceFilter {
  int stride;

  void init();
  void set(const float* params);  // mode, cutoff, resonance
  void render(const float* input, float* output, int count);
};
