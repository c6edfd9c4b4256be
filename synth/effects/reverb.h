#pragma once
#include <cstdint>

// The global reverberator on the mono reverb send: per side four parallel damped combs, two
// all-passes in series and a one-pole low cut. Both sides share the input and the coefficients and
// differ only in their line lengths. Adds a stereo tail to the mix.
struct Reverb {
  // Lines in this order: left combs 1..4, left all-passes 1..2, right combs 1..4, right all-passes.
  static constexpr int lineCount = 12;
  static constexpr int32_t lineLengths[lineCount] = {1309, 1635, 1811, 1926, 220, 74,
                                                     1327, 1631, 1833, 1901, 205, 77};
  // Where each line starts in lines.
  static constexpr int32_t lineStarts[lineCount] = {0,    1309, 2944, 4755,  6681,  6901,
                                                    6975, 8302, 9933, 11766, 13667, 13872};
  static constexpr int32_t totalLineSamples = 13949;

  float combGain[4];     // feedback gain of combs 1..4, both sides
  float allpassGain[2];  // all-passes 1 and 2, both sides
  float inputGain;       // applied to the send
  float damping;         // one-pole low-pass inside every comb loop; 1 is transparent
  float lowCut;          // output low cut; 1 removes everything
  int32_t linePos[lineCount];
  float combState[8];    // left combs 1..4, right combs 1..4
  float lowCutState[2];  // left, right
  float lines[totalLineSamples];  // the twelve lines back to back, in line order

  void init();                    // everything zero, coefficients included
  void set(const float* params);  // reverb time, high cut, low cut, volume
  void render(const float* send, float* mix, int frames);  // mono send in, adds to the mix
  void clearState();              // positions, states and lines to zero; the coefficients stay
};
