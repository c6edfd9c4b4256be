#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "dsp/noise_seed.h"
#include "dsp/numeric.h"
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

// The filter stage of a group of voices of several patches, as the song has them: each lane its own
// responses and routing (only filter 1, serial, parallel), so that the lanes select per lane; per
// voice-sample.
void BM_VoiceFilterLanesMixed(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  constexpr int frames = 128;
  setupRateConstants(44100);
  static SynthVoice voices[maxLaneVoices];
  static float buffers[maxLaneVoices][frames], inputs[maxLaneVoices][frames];
  SynthVoice* group[maxLaneVoices];
  float* mono[maxLaneVoices];
  for (int v = 0; v < maxLaneVoices; ++v) {
    voices[v] = SynthVoice{};
    voices[v].init(standaloneNoiseSeeds());
    const float first[3] = {static_cast<float>(1 + v % 5), 40.0f + 2.0f * v, 20.0f + v};
    const float second[3] = {static_cast<float>(1 + (v + 2) % 5), 90.0f - v, 30.0f};
    voices[v].filter1.set(first);
    voices[v].filter2.set(second);
    voices[v].filterRouting = v % 3;
    voices[v].filter1Gain = 0.75f;
    voices[v].filter2Gain = 0.5f;
    group[v] = &voices[v];
    mono[v] = buffers[v];
    for (int i = 0; i < frames; ++i) inputs[v][i] = static_cast<float>((i * 37 + v * 11) % 64) / 32.0f - 1.0f;
  }
  // In the engine's order: by filter group key.
  std::stable_sort(group, group + count,
                   [](const SynthVoice* a, const SynthVoice* b) { return filterGroupKey(*a) < filterGroupKey(*b); });
  for (auto _ : state) {
    std::memcpy(buffers, inputs, sizeof buffers);  // fresh input each time, so that nothing decays or grows
    renderVoiceFilterLanes(group, mono, count, frames);
    benchmark::DoNotOptimize(buffers[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * frames * count);
}
BENCHMARK(BM_VoiceFilterLanesMixed)->Arg(12)->Arg(24)->Arg(32);

}  // namespace
