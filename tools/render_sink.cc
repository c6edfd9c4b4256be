#include "tools/render_sink.h"

#include "audio/pcm16.h"

namespace {
constexpr uint32_t pollMs = 100;  // the events are sticky; the timeout only bounds a wait
}

RenderSink::RenderSink(FILE* out, WavFormat format, uint64_t chunk, RenderStats& stats, ProgressBar& progress)
    : out_(out), format_(format), stats_(stats), progress_(progress), bytes_(chunk * 8) {
  for (Slot& slot : slots_) slot.frames.resize(chunk);
  createLock(lock_);
  threaded_ = startWorker();
}

bool RenderSink::startWorker() {
  if (!createEvent(filledEvent_)) return false;
  if (createEvent(freedEvent_)) {
    if (startThread(worker_, run, this)) return true;
    destroyEvent(freedEvent_);
  }
  destroyEvent(filledEvent_);
  return false;
}

RenderSink::~RenderSink() {
  finish();
  destroyLock(lock_);
}

StereoFrame* RenderSink::next() {
  for (;;) {
    enterLock(lock_);
    const bool room = filled_ < slotCount;
    const int slot = (head_ + filled_) % slotCount;
    leaveLock(lock_);
    if (room) return slots_[slot].frames.data();
    waitEvent(freedEvent_, pollMs);
  }
}

void RenderSink::commit(uint32_t count) {
  enterLock(lock_);
  slots_[(head_ + filled_) % slotCount].count = count;
  ++filled_;
  leaveLock(lock_);
  if (threaded_) {
    signalEvent(filledEvent_);
    return;
  }
  take(slots_[head_]);
  head_ = (head_ + 1) % slotCount;
  --filled_;
}

bool RenderSink::finish() {
  if (threaded_) {
    enterLock(lock_);
    closing_ = true;
    leaveLock(lock_);
    signalEvent(filledEvent_);
    while (!joinThread(worker_, pollMs)) {
    }
    destroyEvent(filledEvent_);
    destroyEvent(freedEvent_);
    threaded_ = false;
  }
  return !failed();
}

bool RenderSink::failed() const {
  enterLock(lock_);
  const bool failed = !ok_;
  leaveLock(lock_);
  return failed;
}

void RenderSink::run(void* self) {
  RenderSink& sink = *static_cast<RenderSink*>(self);
  for (;;) {
    enterLock(sink.lock_);
    const bool waiting = sink.filled_ > 0, closing = sink.closing_, keepWriting = sink.ok_;
    const Slot& slot = sink.slots_[sink.head_];
    leaveLock(sink.lock_);
    if (!waiting) {
      if (closing) return;  // and everything handed over is written
      waitEvent(sink.filledEvent_, pollMs);
      continue;
    }
    // The render fills other slots meanwhile; this one stays the sink's until it is released.
    if (keepWriting) sink.take(slot);
    enterLock(sink.lock_);
    sink.head_ = (sink.head_ + 1) % slotCount;
    --sink.filled_;
    leaveLock(sink.lock_);
    signalEvent(sink.freedEvent_);
  }
}

void RenderSink::take(const Slot& slot) {
  const uint32_t n = slot.count;
  bool ok;
  if (format_ == WavFormat::Pcm16) {
    const uint32_t clamped = convertToPcm16(slot.frames.data(), n, pcm16GainScale, bytes_.data());
    stats_.add(slot.frames.data(), n, clamped);
    ok = writeAll(out_, bytes_.data(), 4 * static_cast<size_t>(n));
  } else {
    stats_.add(slot.frames.data(), n, countPcm16Clamps(slot.frames.data(), n, pcm16GainScale));
    framesToFloat32(slot.frames.data(), n, bytes_.data());
    ok = writeAll(out_, bytes_.data(), 8 * static_cast<size_t>(n));
  }
  written_ += n;
  progress_.update(written_);
  if (!ok) {
    enterLock(lock_);
    ok_ = false;
    leaveLock(lock_);
  }
}
