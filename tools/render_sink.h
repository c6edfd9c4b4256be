#pragma once
// The far end of `harbor-tool render`: measuring, converting and writing the rendered frames on a
// thread of their own, so that the render itself runs at the engine's speed. The render hands over one
// request's frames at a time; up to slotCount requests wait while the sink is behind.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/threads.h"

#include "dsp/stereo_frame.h"
#include "tools/render_stats.h"
#include "tools/tool_support.h"
#include "tools/wav_writer.h"

class RenderSink {
 public:
  // Frames go to out after the header has been written; up to chunk frames per request.
  RenderSink(FILE* out, WavFormat format, uint64_t chunk, RenderStats& stats, ProgressBar& progress);
  ~RenderSink();  // finishes what was handed over
  RenderSink(const RenderSink&) = delete;
  RenderSink& operator=(const RenderSink&) = delete;

  // The buffer the next request renders into; blocks while every slot waits to be written.
  StereoFrame* next();
  // Hands over the first count frames of the buffer next returned.
  void commit(uint32_t count);
  // Waits until everything handed over is written; false when a write failed (the frames after a
  // failed write are dropped).
  bool finish();
  bool failed() const;

 private:
  static constexpr int slotCount = 4;
  struct Slot {
    std::vector<StereoFrame> frames;
    uint32_t count = 0;
  };
  static void run(void* self);
  void take(const Slot& slot);
  bool startWorker();

  FILE* out_;
  WavFormat format_;
  RenderStats& stats_;
  ProgressBar& progress_;
  std::vector<uint8_t> bytes_;
  Slot slots_[slotCount];
  // Guards the slots' bookkeeping and the flags; filledEvent_ wakes the worker, freedEvent_ the render.
  mutable PlatformLock lock_{};
  WakeEvent filledEvent_{}, freedEvent_{};
  int head_ = 0, filled_ = 0;  // the oldest waiting slot, and how many wait
  bool closing_ = false, ok_ = true;
  bool threaded_ = false;  // false where no thread could be made: each commit is taken at once
  uint64_t written_ = 0;
  PlatformThread worker_{};
};
