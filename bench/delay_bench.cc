// Cost of the global delay per frame in the settings that take their own paths: no sweep with the
// embedded song's delays, and every setting at 0 (a full line with the right side reading the slot
// written the frame before, as the held-voices load has it). One 128-frame block per iteration.
#include <benchmark/benchmark.h>

#include <cmath>

#include "dsp/numeric.h"
#include "synth/effects/mod_delay.h"

namespace {

constexpr int frames = 128;

void globalDelay(benchmark::State& state, const float (&params)[7]) {
  setupRateConstants(44100);
  static float left[32768], right[32768];
  ModDelay delay{};
  delay.lineLeft = left;
  delay.lineRight = right;
  delay.indexMask = 32767;
  delay.init();
  delay.set(params);
  float send[frames], mix[2 * frames] = {};
  for (int i = 0; i < frames; ++i) send[i] = static_cast<float>(std::fmod(i * 0.0123, 1.0) * 1.2 - 0.6);
  for (auto _ : state) {
    delay.renderSend(send, mix, frames);
    benchmark::DoNotOptimize(mix);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}

void BM_GlobalDelayUnswept(benchmark::State& state) { globalDelay(state, {92, 94, 74, 49, 0, 0, 64}); }
BENCHMARK(BM_GlobalDelayUnswept);

void BM_GlobalDelayAllZero(benchmark::State& state) { globalDelay(state, {0, 0, 0, 0, 0, 0, 0}); }
BENCHMARK(BM_GlobalDelayAllZero);

}  // namespace
