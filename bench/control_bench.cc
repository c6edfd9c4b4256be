// The engine's control step alone: the block start's voice updates and ticks, channel updates and
// speech reader, with 32 voices on the embedded song's Patches (two per channel), without rendering.
#include <benchmark/benchmark.h>

#include "song/song_image.h"
#include "synth/synth.h"

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

namespace {

void BM_ControlSteps(benchmark::State& state) {
  static SongDesc song;
  parseSongImage(embeddedSongImage, song);
  static Synth synth;
  synth.noiseSeeds.useCounter(1);
  synth.start(song.patchMap, 44100);
  synth.patchMapBytes = song.patchMapSize;
  synth.applyGlobals(song.globals);
  synth.setSpeechTexts(song.speechTexts);
  for (int ch = 0; ch < channelCount; ++ch) {
    const uint8_t program[] = {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(ch), 0xFD};
    synth.handleMidi(program);
  }
  constexpr int blocksPerNote = 64;
  for (auto _ : state) {
    // The notes again every 64 blocks, so that the voices that end come back.
    for (int v = 0; v < voiceCount; ++v) {
      const uint8_t ch = static_cast<uint8_t>(v % channelCount);
      const uint8_t midi[] = {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(48 + v), 100, 0xFD};
      synth.handleMidi(midi);
    }
    for (int b = 0; b < blocksPerNote; ++b) synth.beginBlock();
    benchmark::DoNotOptimize(synth.voices[0].amplitudeStep);
  }
  state.SetItemsProcessed(state.iterations() * blocksPerNote);  // blocks
}
BENCHMARK(BM_ControlSteps)->Unit(benchmark::kMicrosecond);

}  // namespace
