// Cost of sequencing: every Sequencer step of the embedded song (without rendering), and the
// validation of an image from a file, which dry-runs the whole song.
#include <benchmark/benchmark.h>

#include <string>

#include "song/image_validator.h"
#include "song/sequencer.h"
#include "song/song_image.h"

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

namespace {

void sequencerStepsOfTheWholeSong(benchmark::State& state) {
  static SongDesc song;
  static Sequencer sequencer;
  parseSongImage(embeddedSongImage, song);
  int64_t steps = 0;
  for (auto _ : state) {
    sequencer.reset(song);
    for (bool last = false; !last; ++steps) last = sequencer.step().last;
  }
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(sequencerStepsOfTheWholeSong);

void validateTheEmbeddedImage(benchmark::State& state) {
  std::string message;
  for (auto _ : state) benchmark::DoNotOptimize(validateSongImage(embeddedSongImage, embeddedSongImageSize, message));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(embeddedSongImageSize));
}
BENCHMARK(validateTheEmbeddedImage);

}  // namespace
