/*
 * Cuts the incoming frames into 100 ms stretches and keeps one energy for each, which the gating
 * reads when the loudness is asked for; the true peak takes the frames uncut.
 */
#include "tools/loudness_meter.h"

#include "dsp/lane_choice.h"
#include "tools/gated_loudness.h"
#include "tools/tool_support.h"

LoudnessMeter::LoudnessMeter() : filters_(designKWeighting(toolSampleRate)), stretchFrames_(toolSampleRate / 10) {
  stretchEnergies_.reserve(10 * 60 * 20);  // twenty minutes before the list grows
}

void LoudnessMeter::add(const StereoFrame* frames, uint32_t count) {
  truePeak_.add(frames, count);
  for (uint32_t done = 0; done < count;) {
    const uint32_t room = stretchFrames_ - stretchFilled_;
    // At least 1, since a full stretch is emptied at once, so the loop always advances.
    const uint32_t n = count - done < room ? count - done : room;
    if (kernels::sse2()) {
      kWeighSse2(filters_, state_, frames + done, n);
    } else {
      kWeighPortable(filters_, state_, frames + done, n);
    }
    done += n;
    stretchFilled_ += n;
    if (stretchFilled_ == stretchFrames_) {
      stretchEnergies_.push_back(state_.energy[0] + state_.energy[1]);
      // Only the sums restart; the filters' memory runs on across the boundary.
      state_.energy[0] = state_.energy[1] = 0.0;
      stretchFilled_ = 0;
    }
  }
}

double LoudnessMeter::integratedLoudness() const { return gatedLoudness(stretchEnergies_, stretchFrames_); }
