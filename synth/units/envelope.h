#pragma once
#include <cstdint>

// Control-rate envelope, one step per block: linear attack to a peak of 128, exponential decay to the
// sustain level, a sustain that may fall or rise exponentially, exponential release. A level that
// falls to 2^-13 or below ends it.
struct Envelope {
  enum Stage : int32_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

  float output;         // level * gain, 0..128
  int32_t stage;
  float level;          // 0..128
  float attackStep;     // added per step in Attack
  float decayFactor;    // multiplies the level per step in Decay
  float sustainLevel;   // end of the decay, on the level's scale
  float sustainFactor;  // multiplies the level per step in Sustain
  float releaseFactor;  // multiplies the level per step in Release
  float gain;           // output scale
  float setParams[6];   // the parameters of the last set: the same bits again map nothing again
  int32_t setOnce;      // 0 until the first set

  void init();
  void set(const float* params);  // attack, decay, sustain, sustain time, release, gain
  void tick(int32_t gate);
};
