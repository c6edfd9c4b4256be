#pragma once
// Rendered frames handed to several stages (writing, and each meter), every stage on a thread of its
// own and seeing every frame, in order. The render fills large slots in requests of its own size and
// hands a slot over when it can take no further request, so that the stages wake rarely and the render
// waits only when every slot is still being worked on. The slots' bookkeeping is lock-free: the render
// alone publishes slots, each stage alone counts the slots it is done with.
#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/threads.h"

#include "dsp/stereo_frame.h"

class FrameFanout {
 public:
  // One stage's work on frames handed over; called with the frames of one slot at a time.
  using Stage = void (*)(void* context, const StereoFrame* frames, uint32_t count);
  static constexpr int maxStages = 4;

  // Requests of up to largestRequest frames.
  explicit FrameFanout(uint32_t largestRequest);
  ~FrameFanout();  // finishes what was handed over
  FrameFanout(const FrameFanout&) = delete;
  FrameFanout& operator=(const FrameFanout&) = delete;

  // Before the first request: up to maxStages stages. Then start runs each on a thread of its own;
  // where not every thread could be made, the stages run one after the other on the render's thread
  // as each slot is handed over.
  void addStage(Stage stage, void* context);
  void start();

  // Room for the next request of up to largestRequest frames; waits while every slot is in use.
  StereoFrame* next();
  // The first count frames of the room next returned are rendered.
  void commit(uint32_t count);
  // Hands over what is left and waits until every stage is done with everything.
  void finish();

 private:
  static constexpr int slotCount = 4;
  struct Slot {
    std::vector<StereoFrame> frames;
    uint32_t count = 0;  // set before the slot is published, read by the stages after
  };
  struct Worker {
    Stage stage = nullptr;
    void* context = nullptr;
    FrameFanout* fanout = nullptr;
    std::atomic<uint64_t> done{0};  // slots this stage is through with
    WakeEvent published{};          // a slot was handed over, or the fanout closes
    PlatformThread thread{};
  };
  static void run(void* worker);
  void publish();
  uint64_t slowestDone() const;
  void stopThreads(int started);

  uint32_t largestRequest_;
  Slot slots_[slotCount];
  Worker workers_[maxStages];
  int stageCount_ = 0;
  bool threaded_ = false, finished_ = false;
  // The render's own: the slot being filled, counted from the first, and the frames in it so far.
  uint64_t filling_ = 0;
  uint32_t filled_ = 0;
  std::atomic<uint64_t> published_{0};  // slots handed over
  std::atomic<bool> closing_{false};    // nothing more will be handed over
  WakeEvent freed_{};                   // a stage is through with a slot
};
