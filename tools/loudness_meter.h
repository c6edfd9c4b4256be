#pragma once
// Integrated loudness (ITU-R BS.1770, gated, in LUFS) and true peak of a stereo render, measured with
// libebur128 when harbor-tool is built with it (HARBOR_HAVE_EBUR128). Only harbor-tool uses this; the
// player does not measure anything.
#include <cstdint>

#include "dsp/stereo_frame.h"

class LoudnessMeter {
 public:
  LoudnessMeter();
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;

  static bool available();  // false when built without libebur128
  void add(const StereoFrame* frames, uint32_t count);
  // Integrated loudness in LUFS (minus infinity for silence or less than 400 ms) and the larger true
  // peak of the two sides as a linear level (1.0 = full scale). False when nothing could be measured.
  bool result(double& loudness, double& truePeak) const;

 private:
  void* state_;  // the library's measuring state
};
