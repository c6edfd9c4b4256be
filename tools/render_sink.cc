/*
 * Runs four stages over each rendered buffer: converting and writing, loudness, and the true peak
 * of either side. The render loop alternates next and commit, and has to call finish before it
 * reads the shared RenderStats. The stages keep apart by touching different state: the writing
 * stage alone calls RenderStats::add, and the others feed separate parts of its loudness meter. A
 * failed write reaches the render loop through the atomic ok_.
 */
#include "tools/render_sink.h"

#include "audio/pcm16.h"

RenderSink::RenderSink(FILE* out, WavFormat format, uint32_t chunk, RenderStats& stats, ProgressBar& progress)
    : out_(out), format_(format), stats_(stats), progress_(progress), fanout_(chunk) {
  fanout_.addStage(write, this);
  fanout_.addStage(measureLoudness, &stats.loudness);
  for (int side = 0; side < LoudnessMeter::sides; ++side) {
    truePeaks_[side] = {&stats.loudness, side};
    fanout_.addStage(measureTruePeak, &truePeaks_[side]);
  }
  // Started last, as the stages use the truePeaks_ entries filled in above.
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
  // A stereo frame is two 16-bit samples or two floats, so 4096 frames take 16384 or 32768 bytes.
  // The buffer grows when needed and is then reused.
  const size_t bytes = (sink.format_ == WavFormat::Pcm16 ? 4 : 8) * static_cast<size_t>(count);
  if (sink.bytes_.size() < bytes) sink.bytes_.resize(bytes);
  // Only a 16-bit file needs the conversion; a float file only counts what it would clamp.
  if (sink.format_ == WavFormat::Pcm16) {
    sink.stats_.add(frames, count, convertToPcm16(frames, count, pcm16GainScale, sink.bytes_.data()));
  } else {
    sink.stats_.add(frames, count, countPcm16Clamps(frames, count, pcm16GainScale));
    framesToFloat32(frames, count, sink.bytes_.data());
  }
  // After a failed write the frames are measured but dropped: the render is failed anyway.
  if (sink.ok_.load(std::memory_order_relaxed) && !writeAll(sink.out_, sink.bytes_.data(), bytes)) {
    sink.ok_.store(false, std::memory_order_release);
  }
  sink.written_ += count;
  sink.progress_.update(sink.written_);
}

void RenderSink::measureLoudness(void* meter, const StereoFrame* frames, uint32_t count) {
  static_cast<LoudnessMeter*>(meter)->addLoudness(frames, count);
}

void RenderSink::measureTruePeak(void* stage, const StereoFrame* frames, uint32_t count) {
  const TruePeakStage& peak = *static_cast<TruePeakStage*>(stage);
  peak.meter->addTruePeak(peak.side, frames, count);
}
