#pragma once
// Integrated loudness (ITU-R BS.1770, gated, in LUFS) and true peak of a stereo render, measured with
// libebur128 when harbor-tool is built with it (HARBOR_HAVE_EBUR128). Only harbor-tool uses this; the
// player does not measure anything.
//
// Three measuring states: the loudness of both sides together, and the true peak of each side alone
// (the library oversamples every channel by itself, so one side's figure does not depend on the
// other side). Each add call below touches its own state only, so that the three may run on three
// threads at once over the same frames.
#include <cstdint>
#include <vector>

#include "dsp/stereo_frame.h"

class LoudnessMeter {
 public:
  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  static bool available();  // false when built without libebur128
  static constexpr int sides = 2;

  // The same frames go to addLoudness and to addTruePeak for both sides, in the same order.
  void addLoudness(const StereoFrame* frames, uint32_t count);
  void addTruePeak(int side, const StereoFrame* frames, uint32_t count);  // side 0: left, 1: right
  // All three at once, on the calling thread.
  void add(const StereoFrame* frames, uint32_t count);

  // Integrated loudness in LUFS (minus infinity for silence or less than 400 ms) and the larger true
  // peak of the two sides as a linear level (1.0 = full scale). False when nothing could be measured.
  bool result(double& loudness, double& truePeak) const;

 private:
  // The library takes one side as a run of its own samples: they are copied out in pieces this long.
  static constexpr uint32_t sideFrames = 4096;
  void* loudnessState_;       // the library's measuring states
  void* peakStates_[sides];
  std::vector<float> sideSamples_[sides];  // each side's copy, used by its own addTruePeak only
};
