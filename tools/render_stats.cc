/*
 * Gathers the sample peak, the frame count and the first frame that is not finite, and turns them,
 * with the loudness meter's results, into one line of text. Finite blocks take the short way
 * through largestSample; others are walked frame by frame. The meter, the clamp count and the
 * render time are not fed by add, so the summary belongs after those are complete too.
 */
#include "tools/render_stats.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/sample_peak.h"
#include "tools/tool_support.h"

float RenderStats::add(const StereoFrame* delivered, uint32_t count) {
  bool finite;
  float largest = largestSample(delivered, count, finite);
  if (finite) {
    peak = largest > peak ? largest : peak;
    frames += count;
    return largest;
  }
  // Rare, and the render fails: frame by frame, to find the first that is not finite.
  largest = peak;
  for (uint32_t i = 0; i < count; ++i) {
    const float l = std::fabs(delivered[i].left), r = std::fabs(delivered[i].right);
    // NaN counts as full scale, so that a broken render cannot look quiet.
    if (!(l <= largest)) largest = std::isnan(l) ? std::fmax(largest, 1.0f) : l;
    if (!(r <= largest)) largest = std::isnan(r) ? std::fmax(largest, 1.0f) : r;
    // frames still excludes this block, so with 1000 frames before it, i = 5 is recorded as 1005;
    // later hits leave that value alone.
    if (firstNonFiniteFrame == UINT64_MAX && !(std::isfinite(l) && std::isfinite(r))) {
      firstNonFiniteFrame = frames + i;
    }
  }
  peak = largest;
  frames += count;
  return INFINITY;
}

namespace {

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

std::string renderSummary(const RenderStats& stats) {
  const double seconds = static_cast<double>(stats.frames) / toolSampleRate;
  std::vector<std::string> fields;
  fields.push_back(std::to_string(stats.frames) + " frames");
  fields.push_back(format("%.3f s", seconds));
  fields.push_back(stats.peak > 0 ? format("peak %.4f", stats.peak) + format(" (%.2f dBFS)", 20 * std::log10(stats.peak))
                                  : std::string("peak 0 (silence)"));
  const double lufs = stats.loudness.integratedLoudness(), truePeak = stats.loudness.truePeak();
  fields.push_back(std::isfinite(lufs) ? format("loudness %.2f LUFS", lufs) : std::string("loudness -inf LUFS"));
  fields.push_back(truePeak > 0 ? format("true peak %.2f dBTP", 20 * std::log10(truePeak)) : std::string("true peak -inf dBTP"));
  fields.push_back(std::to_string(stats.clampedSamples) + " clamped samples");
  // Left out when no time was recorded, which also avoids dividing by zero.
  if (stats.renderSeconds > 0) fields.push_back(format("%.1fx real time", seconds / stats.renderSeconds));
  std::string line;
  for (const std::string& field : fields) line += (line.empty() ? "" : ", ") + field;
  return line;
}
