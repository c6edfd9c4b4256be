#pragma once
// Integrated loudness (ITU-R BS.1770-4, gated, in LUFS) and true peak of a stereo render. Only
// harbor-tool uses this; the player does not measure anything.
//
// The loudness: both sides K-weighted (in double precision, the two sides side by side in lanes),
// their squares summed per 100 ms, and the 400 ms blocks gated at the end (gated_loudness.h); both
// channels weigh 1.0. The true peak: true_peak.h.
#include <cstdint>
#include <vector>

#include "dsp/stereo_frame.h"
#include "tools/k_weighting.h"
#include "tools/true_peak.h"

class LoudnessMeter {
 public:
  LoudnessMeter();

  void add(const StereoFrame* frames, uint32_t count);

  // Minus infinity for silence, or for less than 400 ms.
  double integratedLoudness() const;
  // The larger true peak of the two sides, linear (1.0 = full scale).
  double truePeak() const { return truePeak_.result(); }

 private:
  KWeighting filters_;
  KWeightingState state_{};
  uint32_t stretchFrames_;  // 100 ms
  uint32_t stretchFilled_ = 0;
  std::vector<double> stretchEnergies_;  // both sides' squares summed, per whole 100 ms
  TruePeak truePeak_;
};
