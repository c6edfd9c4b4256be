// Cost per frame of the channel strip's compressor with its bass boost, and of the master's cuts
// with its compressor, in the settings the embedded song mostly runs them in: a channel's gain held
// still below the threshold with the boost on, and the master's gain moving under a loud mix. One
// 128-frame block per iteration.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "dsp/numeric.h"
#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/cut_filters.h"

namespace {

constexpr int frames = 128;

// Two detuned saws at the given level, different on each side.
struct Block {
  float samples[2 * frames];
  explicit Block(float level) {
    for (int i = 0; i < frames; ++i) {
      samples[2 * i] = level * static_cast<float>(std::fmod(i * 0.0123, 1.0) * 2 - 1);
      samples[2 * i + 1] = level * static_cast<float>(std::fmod(i * 0.0171, 1.0) * 2 - 1);
    }
  }
};

void setCompressor(Compressor& c, float mode, float stereo, float threshold) {
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  c.init();
  const float params[9] = {mode, stereo, 1, 3, threshold, 90, 20, 50, 64};
  c.set(params);
}

// Codes: 0 peak linked, 1 RMS linked.
void BM_CompressorHeldWithBoost(benchmark::State& state) {
  setupRateConstants(44100);
  static Compressor compressor;
  setCompressor(compressor, static_cast<float>(state.range(0) + 1), 0, 100);
  BassBoost boost{};
  boost.set(100);
  const Block quiet(0.05f);
  float block[2 * frames];
  for (auto _ : state) {
    std::memcpy(block, quiet.samples, sizeof block);
    renderCompressorAndBoost(compressor, boost, block, frames);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_CompressorHeldWithBoost)->DenseRange(0, 1)->ArgName("code");

void BM_MasterCutsAndCompressor(benchmark::State& state) {
  setupRateConstants(44100);
  static Compressor compressor;
  setCompressor(compressor, 1, 1, 40);  // peak per side, the gain moving
  CutFilters cuts{};
  cuts.lowCutCoef = 0.0001f;
  cuts.highCutCoef = 0.6f;
  const Block loud(0.8f);
  float block[2 * frames];
  for (auto _ : state) {
    std::memcpy(block, loud.samples, sizeof block);
    renderCutsAndCompressor(cuts, compressor, block, frames);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_MasterCutsAndCompressor);

}  // namespace
