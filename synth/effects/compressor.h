#pragma once

// Placeholder until the compressor lands: passes the signal unchanged.
struct Compressor {
  void init();
  void set(const float* params);  // nine parameters
  void render(float* buffer, int frames);  // interleaved, in place
};
