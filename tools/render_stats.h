#pragma once
// What `harbor-tool render` measures while it renders, and the summary line made from it at the end.
// To report more, add the measure here, feed it in add, and add its field in renderSummary.
#include <cstdint>
#include <string>

#include "dsp/stereo_frame.h"
#include "tools/loudness_meter.h"

struct RenderStats {
  uint64_t frames = 0;
  float peak = 0.0f;            // largest absolute sample as delivered, 1.0 = full scale
  uint64_t clampedSamples = 0;  // samples the 16-bit conversion clamped at volume 1.0
  double renderSeconds = 0.0;   // time spent in the transport's render calls
  LoudnessMeter loudness;       // integrated loudness and true peak, fed apart from add
  // The first frame with an infinite or NaN sample, which fails the render; UINT64_MAX when none.
  uint64_t firstNonFiniteFrame = UINT64_MAX;

  // Frames as the transport delivered them (the loudness meter takes the same frames apart from
  // this); returns their largest absolute sample, infinity where one is not finite, by which the
  // caller can tell whether any could clamp. The clamped samples are counted apart too.
  float add(const StereoFrame* delivered, uint32_t count);
};

// "N frames, S s, peak P (D dBFS), loudness L LUFS, true peak T dBTP, C clamped samples, X× real time"
std::string renderSummary(const RenderStats& stats);
