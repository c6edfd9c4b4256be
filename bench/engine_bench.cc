#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "song/song_renderer.h"
#include "synth/block_buffers.h"
#include "synth/param_schema.h"
#include "synth/synth.h"
#include "dsp/noise_seed.h"
#include "dsp/numeric.h"
#include "synth/voice.h"
#include "synth/voice_lanes.h"

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

namespace {

// Voice parameters of a voice with the three oscillators in their dearest modes: triangle/saw with
// its corner cases, filtered noise, and phase modulation (a fast sine per sample) on top; both
// filters in low-pass, serial; no distortion.
void dearVoiceParams(float* params) {
  using schema::patchPosition;
  for (int i = 0; i < schema::voiceParamCount; ++i) params[i] = 0.0f;
  params[patchPosition("pan")] = 64.0f;
  params[patchPosition("transpose")] = 64.0f;
  // mode, ring, transpose, detune, colour, level
  const float oscillators[3][6] = {{1, 0, 64, 64, 40, 100}, {4, 0, 76, 64, 90, 60}, {5, 0, 64, 70, 0, 110}};
  const int oscillatorStarts[3] = {patchPosition("osc1.mode"), patchPosition("osc2.mode"), patchPosition("osc3.mode")};
  for (int o = 0; o < 3; ++o) {
    for (int k = 0; k < 6; ++k) params[oscillatorStarts[o] + k] = oscillators[o][k];
  }
  const float filters[2][3] = {{1, 90, 40}, {1, 110, 20}};  // mode, cutoff, resonance
  for (int k = 0; k < 3; ++k) {
    params[patchPosition("filter1.mode") + k] = filters[0][k];
    params[patchPosition("filter2.mode") + k] = filters[1][k];
  }
  params[patchPosition("filter.routing")] = 1.0f;  // serial
  params[patchPosition("filter.balance")] = 64.0f;
  const float envelope[6] = {10, 64, 100, 64, 64, 120};
  for (int k = 0; k < 6; ++k) params[patchPosition("env1.attack") + k] = params[patchPosition("env2.attack") + k] = envelope[k];
  const float lfo[7] = {3, 0, 0, 64, 0, 2, 20};
  for (int k = 0; k < 7; ++k) params[patchPosition("lfo1.wave") + k] = params[patchPosition("lfo2.wave") + k] = lfo[k];
}

// One voice through a control block: parameters applied, one control step, one block rendered.
// Reported per voice-sample.
void BM_VoiceThreeOscillators(benchmark::State& state) {
  setupRateConstants(44100);
  useSeedCounter(1);
  static SynthVoice voice;
  voice = SynthVoice{};
  voice.init(standaloneNoiseSeeds());
  float params[schema::voiceParamCount];
  dearVoiceParams(params);
  voice.applyParams(params);
  voice.noteOn(57, 100);
  constexpr int frames = 128;
  static float channelMix[2 * frames];
  for (auto _ : state) {
    voice.applyParams(params);
    voice.tick();
    for (int i = 0; i < 2 * frames; ++i) channelMix[i] = 0.0f;
    voice.render(channelMix, frames);
    benchmark::DoNotOptimize(channelMix[0]);
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["ns_per_voice_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * frames) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceThreeOscillators);

// The embedded song from play to its last event, rendered offline in 4096-frame requests as
// harbor-tool render does. real_time_x is seconds of audio per second of rendering.
void BM_EmbeddedSong(benchmark::State& state) {
  static std::vector<StereoFrame> buffer(4096);
  static SongRenderer renderer;
  uint64_t frames = 0;
  for (auto _ : state) {
    renderer.engine.noiseSeeds.useCounter(1);
    renderer.open(embeddedSongImage);
    renderer.play();
    // A guard of one hour in case the song never ends.
    for (uint64_t done = 0; renderer.playing && done < 44100ull * 3600; done += buffer.size()) {
      renderer.render(buffer.data(), static_cast<uint32_t>(buffer.size()));
      frames += buffer.size();
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["real_time_x"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
  state.counters["song_seconds"] =
      static_cast<double>(frames) / 44100.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EmbeddedSong)->Unit(benchmark::kMillisecond);

// The whole engine with a number of voices held on separate channels, each with the dear voice.
// real_time_x as above.
void BM_SynthHeldVoices(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  // A PatchMap of one Patch: the dear voice, channel volume 100, chorus dry, polyphony 32.
  static uint8_t patchMap[4 + schema::routesPosition];
  patchMap[0] = 4;
  uint8_t* const patch = patchMap + 4;
  float params[schema::voiceParamCount];
  dearVoiceParams(params);
  for (int i = 0; i < schema::voiceParamCount; ++i) patch[i] = static_cast<uint8_t>(params[i]);
  patch[schema::patchPosition("volume")] = 100;
  patch[schema::patchPosition("chorus.amount")] = 64;
  patch[schema::polyphonyPosition] = 32;
  static Synth synth;
  synth.noiseSeeds.useCounter(1);
  synth.start(patchMap, 44100);
  uint8_t globals[schema::globalParamCount] = {};
  globals[schema::globalPosition("master.high_cut")] = 127;
  synth.applyGlobals(globals);
  for (int v = 0; v < voices; ++v) {
    const uint8_t midi[] = {static_cast<uint8_t>(0x90 | (v % 16)), static_cast<uint8_t>(40 + v), 100, 0xFD};
    synth.handleMidi(midi);
  }
  static StereoFrame out[4096];
  for (auto _ : state) {
    synth.render(out, 4096);
    benchmark::DoNotOptimize(out[0]);
  }
  state.counters["real_time_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 4096.0 / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynthHeldVoices)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The filter stage of a group of voices side by side (both filters low-pass, serial), per
// voice-sample.
void BM_VoiceFilterLanes(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  setupRateConstants(44100);
  static SynthVoice voices[maxLaneVoices];
  static float buffers[maxLaneVoices][128];
  SynthVoice* group[maxLaneVoices];
  float* mono[maxLaneVoices];
  float params[schema::voiceParamCount];
  dearVoiceParams(params);
  for (int v = 0; v < maxLaneVoices; ++v) {
    voices[v] = SynthVoice{};
    voices[v].init(standaloneNoiseSeeds());
    voices[v].applyParams(params);
    group[v] = &voices[v];
    mono[v] = buffers[v];
    for (int i = 0; i < 128; ++i) buffers[v][i] = static_cast<float>((i * 37 + v * 11) % 64) / 32.0f - 1.0f;
  }
  for (auto _ : state) {
    renderVoiceFilterLanes(group, mono, count, 128);
    benchmark::DoNotOptimize(buffers[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * 128 * count);
}
BENCHMARK(BM_VoiceFilterLanes)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

}  // namespace
