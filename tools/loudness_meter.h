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

// The filters' memory: the last two inputs and outputs of the shelf and the last two outputs of the
// high pass (whose inputs are the shelf's outputs), and the squares summed so far, per side.
struct KWeightingState {
  double x1[2], x2[2], y1[2], y2[2], w1[2], w2[2];
  double energy[2];
};

// Runs count frames through the filters and adds their weighted squares to state.energy. Both
// forms give the same values.
void kWeighPortable(const KWeighting& k, KWeightingState& state, const StereoFrame* frames, uint32_t count);
void kWeighSse2(const KWeighting& k, KWeightingState& state, const StereoFrame* frames, uint32_t count);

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
