#include "tools/frame_fanout.h"

namespace {
// A slot holds about 1.5 s of sound: the stages wake a few hundred times for a whole song.
constexpr uint32_t slotFrames = 1 << 16;
constexpr uint32_t pollMs = 100;  // the events are sticky; the timeout only bounds a wait
}  // namespace

FrameFanout::FrameFanout(uint32_t largestRequest) : largestRequest_(largestRequest) {
  const uint32_t frames = largestRequest > slotFrames ? largestRequest : slotFrames;
  for (Slot& slot : slots_) slot.frames.resize(frames);
}

FrameFanout::~FrameFanout() { finish(); }

void FrameFanout::addStage(Stage stage, void* context) {
  Worker& worker = workers_[stageCount_++];
  worker.stage = stage;
  worker.context = context;
  worker.fanout = this;
}

void FrameFanout::start() {
  if (!createEvent(freed_)) return;
  int started = 0;
  for (; started < stageCount_; ++started) {
    Worker& worker = workers_[started];
    if (!createEvent(worker.published)) break;
    if (!startThread(worker.thread, run, &worker)) {
      destroyEvent(worker.published);
      break;
    }
  }
  threaded_ = started == stageCount_;
  if (!threaded_) stopThreads(started);
}

// Ends the first count stages' threads once they are through with what was handed over.
void FrameFanout::stopThreads(int count) {
  closing_.store(true, std::memory_order_release);
  for (int i = 0; i < count; ++i) {
    signalEvent(workers_[i].published);
    while (!joinThread(workers_[i].thread, pollMs)) {
    }
    destroyEvent(workers_[i].published);
  }
  destroyEvent(freed_);
}

uint64_t FrameFanout::slowestDone() const {
  uint64_t slowest = UINT64_MAX;
  for (int i = 0; i < stageCount_; ++i) {
    const uint64_t done = workers_[i].done.load(std::memory_order_acquire);
    if (done < slowest) slowest = done;
  }
  return slowest;
}

StereoFrame* FrameFanout::next() {
  // A slot is filled again once every stage is through with what it held before.
  if (filled_ == 0 && threaded_) {
    while (slowestDone() + slotCount <= filling_) waitEvent(freed_, pollMs);
  }
  return slots_[filling_ % slotCount].frames.data() + filled_;
}

void FrameFanout::commit(uint32_t count) {
  filled_ += count;
  if (filled_ + largestRequest_ > slots_[filling_ % slotCount].frames.size()) publish();
}

void FrameFanout::publish() {
  if (filled_ == 0) return;
  Slot& slot = slots_[filling_ % slotCount];
  slot.count = filled_;
  if (threaded_) {
    published_.store(filling_ + 1, std::memory_order_release);
    for (int i = 0; i < stageCount_; ++i) signalEvent(workers_[i].published);
  } else {
    for (int i = 0; i < stageCount_; ++i) workers_[i].stage(workers_[i].context, slot.frames.data(), slot.count);
  }
  ++filling_;
  filled_ = 0;
}

void FrameFanout::finish() {
  if (finished_) return;
  finished_ = true;
  publish();
  if (threaded_) stopThreads(stageCount_);
  threaded_ = false;
}

void FrameFanout::run(void* self) {
  Worker& worker = *static_cast<Worker*>(self);
  FrameFanout& fanout = *worker.fanout;
  for (uint64_t slot = 0;;) {
    if (slot < fanout.published_.load(std::memory_order_acquire)) {
      const Slot& frames = fanout.slots_[slot % slotCount];
      worker.stage(worker.context, frames.frames.data(), frames.count);
      worker.done.store(++slot, std::memory_order_release);
      signalEvent(fanout.freed_);
      continue;
    }
    // Closing is set after the last slot is published: once it shows, so does that slot.
    if (fanout.closing_.load(std::memory_order_acquire)) {
      if (slot >= fanout.published_.load(std::memory_order_acquire)) return;
      continue;
    }
    waitEvent(worker.published, pollMs);
  }
}
