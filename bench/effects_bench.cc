// Cost of the filters and effects per frame, one 128-frame block per iteration, and the speed of
// rendering the embedded song with every effect in the chain.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "song/song_renderer.h"
#include "synth/param_schema.h"
#include "synth/block_buffers.h"
#include "synth/effects/bass_boost.h"
#include "synth/effects/channel_strip.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/units/distortion.h"
#include "dsp/numeric.h"
#include "synth/units/voice_filter.h"

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

namespace {

// Both the block length passed to the render calls and the number of items counted per iteration,
// so the two must stay the same.
constexpr int frames = 128;

// A block of busy interleaved stereo: two detuned saws, different on each side.
struct TestSignal {
  float samples[2 * frames];
  TestSignal() {
    for (int i = 0; i < frames; ++i) {
      // The left saw advances 0.0123 of a cycle per frame, so it wraps about every 81 frames and
      // runs from -0.6 up to 0.6; the right one wraps about every 58 frames within 0.55 either
      // way.
      samples[2 * i] = static_cast<float>(std::fmod(i * 0.0123, 1.0) * 1.2 - 0.6);
      samples[2 * i + 1] = static_cast<float>(std::fmod(i * 0.0171, 1.0) * 1.1 - 0.55);
    }
  }
};
// Const because the benchmarks share it: those that render in place work on a copy.
const TestSignal signal;

// Counts frames as items, so the reported items per second are frames per second. It is called
// after the timing loop, when the iteration count is final.
void reportFrames(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * frames); }

void BM_VoiceFilter(benchmark::State& state) {
  setupRateConstants(44100);
  VoiceFilter filter{};
  filter.init();
  const float params[3] = {static_cast<float>(state.range(0)), 70, 100};
  filter.set(params);
  float block[frames];
  for (auto _ : state) {
    // The filter writes its output over its input, so the block is refilled each time; otherwise
    // an iteration would filter the previous one's result. The copy is part of the measured time.
    // A mono block takes the first 128 floats of the signal, which are the interleaved samples of
    // its first 64 frames.
    std::memcpy(block, signal.samples, sizeof block);
    filter.render(block, block, frames);
    // Makes the compiler treat the block as used, so that it can't drop the rendering as dead
    // work.
    benchmark::DoNotOptimize(block);
  }
  reportFrames(state);
}
BENCHMARK(BM_VoiceFilter)->Arg(1)->Arg(5)->ArgName("response");

// A voice's two filters in series in one loop (low-pass into high-pass).
void BM_VoiceFilterSerialPair(benchmark::State& state) {
  setupRateConstants(44100);
  VoiceFilter first{}, second{};
  first.init();
  second.init();
  const float params1[3] = {1, 70, 100}, params2[3] = {3, 30, 20};
  first.set(params1);
  second.set(params2);
  float block[frames];
  for (auto _ : state) {
    std::memcpy(block, signal.samples, sizeof block);
    // Both filters run inside one call on the same block, so the time per frame covers the pair.
    VoiceFilter::renderSerial(first, second, block, frames);
    benchmark::DoNotOptimize(block);
  }
  reportFrames(state);
}
BENCHMARK(BM_VoiceFilterSerialPair);

void BM_DistortionMono(benchmark::State& state) {
  setupRateConstants(44100);
  Distortion distortion{};
  distortion.init();
  const float params[4] = {static_cast<float>(state.range(0)), 60, 100, 70};
  distortion.set(params);
  float block[frames];
  for (auto _ : state) {
    std::memcpy(block, signal.samples, sizeof block);
    distortion.renderMono(block, block, frames);
    benchmark::DoNotOptimize(block);
  }
  reportFrames(state);
}
// DenseRange includes both ends, so this registers five runs, one for each mode from 1 to 5.
BENCHMARK(BM_DistortionMono)->DenseRange(1, 5)->ArgName("mode");

void BM_DistortionStereo(benchmark::State& state) {
  setupRateConstants(44100);
  Distortion distortion{};
  distortion.init();
  const float params[4] = {static_cast<float>(state.range(0)), 60, 100, 70};
  distortion.set(params);
  // Twice the mono size, so the whole signal is copied. An item is still one frame, here a left
  // and right pair, which matters when comparing these figures with the mono ones.
  float block[2 * frames];
  for (auto _ : state) {
    std::memcpy(block, signal.samples, sizeof block);
    distortion.renderStereo(block, block, frames);
    benchmark::DoNotOptimize(block);
  }
  reportFrames(state);
}
BENCHMARK(BM_DistortionStereo)->Arg(1)->Arg(3)->Arg(5)->ArgName("mode");

void BM_BassBoost(benchmark::State& state) {
  setupRateConstants(44100);
  BassBoost boost{};
  boost.set(100);
  float block[2 * frames];
  for (auto _ : state) {
    std::memcpy(block, signal.samples, sizeof block);
    boost.set(100);  // the strip recomputes the coefficients every block
    boost.render(block, frames);
    benchmark::DoNotOptimize(block);
  }
  reportFrames(state);
}
BENCHMARK(BM_BassBoost);

void BM_Chorus(benchmark::State& state) {
  setupRateConstants(44100);
  static float left[2048], right[2048];
  ModDelay chorus{};
  chorus.lineLeft = left;
  chorus.lineRight = right;
  // One less than the line length: with 2048 samples, a power of two, masking an index with 2047
  // wraps it to the start. The arrays and the mask have to change together.
  chorus.indexMask = 2047;
  chorus.init();
  const float params[7] = {90, 80, 20, 24, 70, 60, 0};
  chorus.set(params);
  float block[2 * frames];
  for (auto _ : state) {
    std::memcpy(block, signal.samples, sizeof block);
    chorus.renderInsert(block, frames);
    benchmark::DoNotOptimize(block);
  }
  reportFrames(state);
}
BENCHMARK(BM_Chorus);

void BM_GlobalDelay(benchmark::State& state) {
  setupRateConstants(44100);
  static float left[32768], right[32768];
  ModDelay delay{};
  delay.lineLeft = left;
  delay.lineRight = right;
  delay.indexMask = 32767;
  delay.init();
  const float params[7] = {100, 90, 40, 52, 20, 10, 0};
  delay.set(params);
  float mix[2 * frames] = {};
  for (auto _ : state) {
    // The input is only read and the output goes to a separate mix buffer, so no copy of the
    // signal is needed in the loop.
    delay.renderSend(signal.samples, mix, frames);
    benchmark::DoNotOptimize(mix);
  }
  reportFrames(state);
}
BENCHMARK(BM_GlobalDelay);

void BM_Compressor(benchmark::State& state) {
  setupRateConstants(44100);
  static Compressor compressor;
  // The library may call this function several times, for the different codes and while it settles
  // on an iteration count, and a static object keeps its state between calls. Clearing it before
  // init starts each run from the same state.
  std::memset(static_cast<void*>(&compressor), 0, sizeof compressor);
  compressor.init();
  // Bit 0 of the code picks the mode and bit 1 the stereo setting: code 2 gives mode 1 with stereo
  // 1, and code 3 gives mode 2 with stereo 1.
  const float mode = static_cast<float>(state.range(0) & 1 ? 2 : 1);
  const float stereo = static_cast<float>(state.range(0) >> 1);
  const float params[9] = {mode, stereo, 1, 5, 50, 90, 20, 50, 64};
  compressor.set(params);
  float block[2 * frames];
  for (auto _ : state) {
    std::memcpy(block, signal.samples, sizeof block);
    compressor.render(block, frames);
    benchmark::DoNotOptimize(block);
  }
  reportFrames(state);
}
// Codes: 0 peak linked, 1 RMS linked, 2 peak per side, 3 RMS per side.
BENCHMARK(BM_Compressor)->DenseRange(0, 3)->ArgName("code");

void BM_Reverb(benchmark::State& state) {
  setupRateConstants(44100);
  static Reverb reverb;
  reverb.init();
  const float params[4] = {80, 90, 20, 100};
  reverb.set(params);
  float send[frames];
  // The send is mono, so only the left samples, at the even positions, are taken. This happens
  // once, outside the timed loop.
  for (int i = 0; i < frames; ++i) send[i] = signal.samples[2 * i];
  float mix[2 * frames] = {};
  for (auto _ : state) {
    reverb.render(send, mix, frames);
    benchmark::DoNotOptimize(mix);
  }
  reportFrames(state);
}
BENCHMARK(BM_Reverb);

// One channel's whole strip with every unit on: its per-block update and its processing.
void BM_ChannelStrip(benchmark::State& state) {
  setupRateConstants(44100);
  static float left[2048], right[2048];
  static SynthChannel channel;
  std::memset(static_cast<void*>(&channel), 0, sizeof channel);
  channel.chorus.lineLeft = left;
  channel.chorus.lineRight = right;
  channel.chorus.indexMask = 2047;
  initChannel(channel);
  // Zero-filled and just long enough to hold one route after the fixed part; a second route would
  // need a longer vector.
  std::vector<uint8_t> patch(schema::routesPosition + schema::routeSize, 0);
  const uint8_t channelBytes[schema::channelParamCount] = {100, 50, 40, 0, 60, 1, 50, 110, 64, 90, 70, 3, 4,
                                                           60, 40, 0, 2, 1, 1, 3, 60, 90, 20, 40, 64};
  std::memcpy(&patch[schema::channelParamStart], channelBytes, sizeof channelBytes);
  patch[schema::routeCountPosition] = 1;  // controller 7 to the volume
  uint8_t* route = &patch[schema::routesPosition];
  route[schema::routeSourceField] = schema::routeSource("cc7");
  route[schema::routeAmountField] = 100;
  route[schema::routeDestinationField] = schema::patchPosition("volume");
  const uint8_t controls[8] = {0, 0, 0, 0, 0, 0, 0, 127};
  ChannelParams params{};
  static BlockBuffers blocks;
  for (auto _ : state) {
    // Loading and applying the parameters stays inside the loop because the per-block update is
    // part of the cost being measured. The parameters are loaded from the patch first, then
    // applied to the channel, and only then is the block processed.
    loadChannelParams(params, patch.data(), controls, channel.reverbSendGain);
    applyChannelParams(channel, params);
    // The size comes from the signal, so the destination must have room for 256 floats.
    std::memcpy(blocks.channel, signal.samples, sizeof signal.samples);
    processChannel(channel, blocks, frames);
    benchmark::DoNotOptimize(blocks.mix);
  }
  reportFrames(state);
}
BENCHMARK(BM_ChannelStrip);

// The embedded song through the song renderer, the Synth and every effect: 60 s of audio per
// iteration. real_time_x is seconds of audio per second of work.
void BM_SongRender(benchmark::State& state) {
  static StereoFrame buffer[4096];
  static SongRenderer renderer;
  constexpr int songFrames = 60 * 44100;
  for (auto _ : state) {
    // Opening and starting the song is kept out of the timing. Doing it on each iteration makes
    // every one render the same minute from the start.
    state.PauseTiming();
    renderer.open(embeddedSongImage);
    renderer.play();
    state.ResumeTiming();
    // The song length is not a multiple of 4096, so the last call runs slightly over: 646 calls
    // render 2,646,016 frames, 16 more than the 2,646,000 that are counted.
    for (int done = 0; done < songFrames; done += 4096) renderer.render(buffer, 4096);
    benchmark::DoNotOptimize(buffer);
  }
  state.SetItemsProcessed(state.iterations() * songFrames);
  // The value is the total seconds of audio, and kIsRate makes the library divide it by the
  // measured time. Ten iterations are 600 s of audio; if they took 5 s, the counter would show
  // 120.
  state.counters["real_time_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * songFrames / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SongRender)->Unit(benchmark::kMillisecond);

}  // namespace
