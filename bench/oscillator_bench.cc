#include <benchmark/benchmark.h>

#include "dsp/numeric.h"
#include "synth/units/oscillator.h"

namespace {

// One oscillator's 128-frame block in each mode, added into a buffer of sound (phase modulation is
// pushed by it), at 55, 440 and 1760 Hz (notes 33, 69 and 93) with colour 40: the triangle/saw and pulse
// meet a corner about every 400, 50 and 12 samples; per sample. Compare the kernel levels with
// HARBOR_KERNELS.
void BM_OscillatorBlock(benchmark::State& state) {
  setupRateConstants(44100);
  constexpr int frames = 128;
  Oscillator osc{};
  osc.init(1);
  osc.baseNote = static_cast<float>(state.range(1));
  const float params[6] = {static_cast<float>(state.range(0)), 0.0f, 64.0f, 64.0f, 40.0f, 100.0f};
  osc.set(params);
  alignas(64) float input[frames], buffer[frames];
  for (int i = 0; i < frames; ++i) input[i] = 0.25f * static_cast<float>((i * 37) % 64) / 32.0f - 0.25f;
  for (auto _ : state) {
    for (int i = 0; i < frames; ++i) buffer[i] = input[i];
    osc.render(buffer, frames);
    benchmark::DoNotOptimize(buffer[0]);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_OscillatorBlock)
    ->ArgNames({"mode", "note"})
    ->ArgsProduct({{Oscillator::TriangleSaw, Oscillator::Pulse}, {33, 69, 93}})
    ->Args({Oscillator::Sine, 69})
    ->Args({Oscillator::PhaseMod, 69});

}  // namespace
