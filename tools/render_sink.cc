#include "tools/render_sink.h"

#include <bit>

#include "audio/pcm16.h"

namespace {
// A sample clamps where its 16-bit value would pass the limit: beyond this, as the conversion rounds.
constexpr double clampLevel = (pcm16Limit + 0.5) / pcm16GainScale;
}  // namespace

RenderSink::RenderSink(FILE* out, WavFormat format, uint32_t chunk, RenderStats& stats, ProgressBar& progress)
    : out_(out), format_(format), stats_(stats), progress_(progress), fanout_(chunk) {
  fanout_.addStage(write, this);
  fanout_.addStage(measure, &stats.loudness);
  fanout_.start();
}

RenderSink::~RenderSink() { finish(); }

StereoFrame* RenderSink::next() { return fanout_.next(); }

void RenderSink::commit(uint32_t count) { fanout_.commit(count); }

bool RenderSink::finish() {
  fanout_.finish();
  return !failed();
}

bool RenderSink::failed() const { return !ok_.load(std::memory_order_acquire); }

void RenderSink::write(void* self, const StereoFrame* frames, uint32_t count) {
  RenderSink& sink = *static_cast<RenderSink*>(self);
  const float largest = sink.stats_.add(frames, count);
  const size_t bytes = (sink.format_ == WavFormat::Pcm16 ? 4 : 8) * static_cast<size_t>(count);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(frames);
  // Only a 16-bit file needs the conversion; a float file only counts what it would clamp, and only
  // where a sample could; a little-endian machine writes the floats as they are.
  if (sink.format_ == WavFormat::Pcm16 || std::endian::native != std::endian::little) {
    if (sink.bytes_.size() < bytes) sink.bytes_.resize(bytes);
    data = sink.bytes_.data();
  }
  if (sink.format_ == WavFormat::Pcm16) {
    sink.stats_.clampedSamples += convertToPcm16(frames, count, pcm16GainScale, sink.bytes_.data());
  } else {
    if (largest > clampLevel) sink.stats_.clampedSamples += countPcm16Clamps(frames, count, pcm16GainScale);
    if constexpr (std::endian::native != std::endian::little) framesToFloat32(frames, count, sink.bytes_.data());
  }
  // After a failed write the frames are measured but dropped: the render is failed anyway.
  if (sink.ok_.load(std::memory_order_relaxed) && !writeAll(sink.out_, data, bytes)) {
    sink.ok_.store(false, std::memory_order_release);
  }
  sink.written_ += count;
  sink.progress_.update(sink.written_);
}

void RenderSink::measure(void* meter, const StereoFrame* frames, uint32_t count) {
  static_cast<LoudnessMeter*>(meter)->add(frames, count);
}
