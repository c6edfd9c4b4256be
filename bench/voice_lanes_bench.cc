#include <benchmark/benchmark.h>

#include "synth/block_buffers.h"
#include "synth/voice.h"
#include "synth/voice_lanes.h"

namespace {

// A block's gain ramps of a group of voices, then each voice mixed into a channel row with them, as
// the engine does after the filters; per voice-frame.
void BM_GainRampsAndMix(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  constexpr int frames = 128;
  static SynthVoice voices[maxLaneVoices];
  static float mono[maxLaneVoices][frames], gains[maxLaneVoices][frames], row[2 * frames];
  SynthVoice* group[maxLaneVoices];
  float* gainRows[maxLaneVoices];
  for (int v = 0; v < maxLaneVoices; ++v) {
    voices[v] = SynthVoice{};
    voices[v].panLeft = 0.25f + 0.01f * v;
    voices[v].panRight = 0.75f - 0.01f * v;
    group[v] = &voices[v];
    gainRows[v] = gains[v];
    for (int i = 0; i < frames; ++i) mono[v][i] = static_cast<float>((i * 37 + v * 11) % 64) / 32.0f - 1.0f;
  }
  for (auto _ : state) {
    for (int v = 0; v < count; ++v) {  // a ramp that starts over each time, so that nothing grows
      voices[v].amplitude = 0.5f;
      voices[v].amplitudeStep = 1.0f / 4096.0f;
    }
    rampGainLanes(group, gainRows, count, frames);
    for (int v = 0; v < count; ++v) voices[v].mixWithGains(mono[v], gains[v], row, frames);
    benchmark::DoNotOptimize(row[0]);
    for (float& x : row) x = 0.0f;
  }
  state.SetItemsProcessed(state.iterations() * frames * count);
}
BENCHMARK(BM_GainRampsAndMix)->Arg(8)->Arg(16)->Arg(32);

}  // namespace
