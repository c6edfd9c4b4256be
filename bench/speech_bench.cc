#include <benchmark/benchmark.h>

#include <cmath>

#include "speech/speech_synth.h"

namespace {

// One control block of the speech channel: the reader's step and the formant voice over 128 frames
// of a saw voice. Reported per frame.
void BM_SpeechSynthBlock(benchmark::State& state) {
  static const char* texts[256] = {"nayn laamz ahndax kwayaxt haabax!_"};
  static SpeechSynth speechSynth;
  speechSynth.setSampleRate(44100);
  speechSynth.init();
  speechSynth.setTexts(texts);
  constexpr int frames = 128;
  static float block[2 * frames];
  static float voice[2 * frames];
  for (int i = 0; i < frames; ++i) {
    voice[2 * i] = voice[2 * i + 1] = static_cast<float>(std::fmod(i * 110.0 / 44100.0 * 2.0, 2.0) - 1.0);
  }
  int blocks = 0;
  for (auto _ : state) {
    for (int i = 0; i < 2 * frames; ++i) block[i] = voice[i];
    if (++blocks % 200 == 0) {
      speechSynth.noteOn();
      speechSynth.noteOff();
    }
    speechSynth.tick();
    speechSynth.render(block, frames);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_SpeechSynthBlock);

}  // namespace
