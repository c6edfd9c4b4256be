// The engine alone on several threads, as `harbor-tool render --threads N` runs it, without the
// writing and metering: the embedded song from play to its last event in 4096-frame requests.
// real_time_x is seconds of audio per second of wall time, as in BM_EmbeddedSong.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "song/song_renderer.h"
#include "tools/render_threads.h"

extern const uint8_t embeddedSongImage[];

namespace {

void BM_EmbeddedSongThreads(benchmark::State& state) {
  static std::vector<StereoFrame> buffer(4096);
  const auto renderer = std::make_unique<SongRenderer>();
  RenderThreads threads(renderer->engine, static_cast<int>(state.range(0)));
  uint64_t frames = 0;
  for (auto _ : state) {
    renderer->engine.noiseSeeds.useCounter(1);
    renderer->open(embeddedSongImage);
    renderer->play();
    // A guard of one hour in case the song never ends.
    for (uint64_t done = 0; renderer->playing && done < 44100ull * 3600; done += buffer.size()) {
      renderer->render(buffer.data(), static_cast<uint32_t>(buffer.size()));
      frames += buffer.size();
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["real_time_x"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbeddedSongThreads)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
