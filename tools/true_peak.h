#pragma once
// The true peak of a stereo render (ITU-R BS.1770): the largest absolute value of the signal
// oversampled four times, each side by itself, the samples themselves included. The oversampling is
// a 49-tap Hann-windowed sinc in four phases; the phase on the samples is the samples, the other
// three have 12 taps each. Stretches whose samples are too low for any value between them to reach
// the peak found so far are passed over, which leaves the figure as it is.
#include <cstdint>
#include <vector>

#include "dsp/stereo_frame.h"

// The three phases between the samples, for frame n on x[n-11..n]. The middle phase is
// symmetric and the outer two mirror each other, so each is taken on pairs of samples the same
// distance from the middle: s_k = x[n-k] + x[n-11+k] and d_k = x[n-k] - x[n-11+k], k = 0..5. The
// middle phase is the sum of middle[k] s_k; of the outer two, the larger in size is
// |sum outerSum[k] s_k| + |sum outerDifference[k] d_k| (their half sum and half difference).
struct TruePeakTaps {
  static constexpr int pairs = 6;
  static constexpr int reach = 2 * pairs - 1;  // frames before the current one that a phase reads
  float middle[pairs];
  float outerSum[pairs];
  float outerDifference[pairs];
  // The largest absolute value any of the phases, as computed, can give from samples no larger than
  // 1 in size, with room for its rounding.
  float gain;
};

const TruePeakTaps& truePeakTaps();

// The largest of peak and the absolute values of the three phases for frames [0, count) of
// interleaved stereo floats at samples (reading back to frame -reach), both sides. Every form gives
// the same values.
float truePeakPortable(const TruePeakTaps& taps, const float* samples, uint32_t count, float peak);
float truePeakSse2(const TruePeakTaps& taps, const float* samples, uint32_t count, float peak);

class TruePeak {
 public:
  void add(const StereoFrame* frames, uint32_t count);
  // The larger of the two sides' true peaks, linear (1.0 = full scale).
  double result() const { return peak_; }

 private:
  static constexpr uint32_t stretchFrames = 64;  // the stretches passed over or not as a whole
  float run(const float* samples, uint32_t count, float peak) const;

  StereoFrame history_[TruePeakTaps::reach]{};  // the frames before the next add's first
  float peak_ = 0.0f;
  std::vector<float> stretchPeaks_;  // of the current add
};
