// The far end of harbor-tool render: what writing and metering cost beside the engine. real_time_x is
// seconds of audio per second of wall time, as in BM_EmbeddedSong.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "song/song_renderer.h"
#include "tools/render_sink.h"
#include "tools/render_stats.h"
#include "tools/tool_support.h"

extern const uint8_t embeddedSongImage[];

namespace {

constexpr uint32_t requestFrames = 4096;  // harbor-tool render's default request

// Renders the embedded song from play to its last event, in harbor-tool render's requests, into sink
// or, without one, onto the end of whole; returns the frames rendered.
uint64_t renderSong(SongRenderer& renderer, RenderSink* sink, std::vector<StereoFrame>* whole) {
  static std::vector<StereoFrame> buffer(requestFrames);
  renderer.engine.noiseSeeds.useCounter(1);
  renderer.open(embeddedSongImage);
  renderer.play();
  uint64_t frames = 0;
  // A guard of one hour in case the song never ends.
  while (renderer.playing && frames < 44100ull * 3600) {
    StereoFrame* room = sink != nullptr ? sink->next() : buffer.data();
    renderer.render(room, requestFrames);
    if (sink != nullptr) sink->commit(requestFrames);
    if (whole != nullptr) whole->insert(whole->end(), buffer.begin(), buffer.end());
    frames += requestFrames;
  }
  return frames;
}

// Runs feed (which hands frames to the sink and returns how many) once per iteration, into a 32-bit
// float file on the null device, the writing and metering finished within the iteration.
template <typename Feed>
void renderToNull(benchmark::State& state, Feed feed) {
  FILE* out = std::fopen("/dev/null", "wb");
  uint64_t frames = 0;
  for (auto _ : state) {
    RenderStats stats;
    ProgressBar progress{};
    RenderSink sink(out, WavFormat::Float32, requestFrames, stats, progress);
    frames += feed(sink);
    sink.finish();
  }
  std::fclose(out);
  state.counters["real_time_x"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}

// The writing and metering alone: the song rendered once beforehand, then handed over as fast as
// the sink takes it. The engine may render this fast before the far end holds it back.
void BM_RenderOutput(benchmark::State& state) {
  static SongRenderer renderer;
  static std::vector<StereoFrame> song;
  if (song.empty()) renderSong(renderer, nullptr, &song);
  renderToNull(state, [](RenderSink& sink) {
    for (size_t done = 0; done < song.size(); done += requestFrames) {
      std::memcpy(sink.next(), &song[done], sizeof(StereoFrame) * requestFrames);
      sink.commit(requestFrames);
    }
    return static_cast<uint64_t>(song.size());
  });
}
BENCHMARK(BM_RenderOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole of harbor-tool render --format f32: the engine, and the far end on its threads beside
// it; against BM_EmbeddedSong it shows what the far end adds.
void BM_EmbeddedSongRender(benchmark::State& state) {
  static SongRenderer renderer;
  renderToNull(state, [](RenderSink& sink) { return renderSong(renderer, &sink, nullptr); });
}
BENCHMARK(BM_EmbeddedSongRender)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
