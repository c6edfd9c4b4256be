#pragma once
// The far end of `harbor-tool render`: measuring, converting and writing the rendered frames on
// threads of their own, so that the render itself runs at the engine's speed. One thread converts and
// writes the frames and takes the render's own measures (RenderStats); one measures the loudness and
// the true peak.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dsp/stereo_frame.h"
#include "tools/frame_fanout.h"
#include "tools/render_stats.h"
#include "tools/tool_support.h"
#include "tools/wav_writer.h"

class RenderSink {
 public:
  // Frames go to out after the header has been written; up to chunk frames per request.
  RenderSink(FILE* out, WavFormat format, uint32_t chunk, RenderStats& stats, ProgressBar& progress);
  ~RenderSink();  // finishes what was handed over
  RenderSink(const RenderSink&) = delete;
  RenderSink& operator=(const RenderSink&) = delete;

  // The buffer the next request renders into, room for chunk frames; waits while the sink is behind.
  StereoFrame* next();
  // Hands over the first count frames of the buffer next returned.
  void commit(uint32_t count);
  // Waits until everything handed over is written and measured; false when a write failed (the
  // frames after a failed write are dropped).
  bool finish();
  bool failed() const;

 private:
  static void write(void* self, const StereoFrame* frames, uint32_t count);
  static void measure(void* meter, const StereoFrame* frames, uint32_t count);

  FILE* out_;
  WavFormat format_;
  RenderStats& stats_;
  ProgressBar& progress_;
  std::vector<uint8_t> bytes_;  // the writing stage's own
  uint64_t written_ = 0;        // the writing stage's own
  std::atomic<bool> ok_{true};  // cleared by the writing stage when a write fails
  FrameFanout fanout_;  // last: its threads end before the rest goes
};
