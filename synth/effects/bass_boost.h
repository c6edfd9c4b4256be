#pragma once

// Placeholder until the bass boost lands: passes the signal unchanged.
struct BassBoost {
  void init();
  void set(float boost);
  void render(float* buffer, int frames);  // interleaved, in place
};
