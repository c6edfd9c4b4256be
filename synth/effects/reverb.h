#pragma once

// Placeholder until the reverb lands: adds nothing.
struct Reverb {
  void init();
  void set(const float* params);  // four parameters
  void render(const float* send, float* mix, int frames);  // mono send in, adds to mix
  void clearState();
};
