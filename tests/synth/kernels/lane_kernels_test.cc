#include "dsp/lane_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dsp/noise_seed.h"
#include "dsp/numeric.h"
#include "song/song_renderer.h"
#include "synth/effects/bass_boost.h"
#include "synth/block_buffers.h"
#include "synth/effects/channel_strip.h"
#include "synth/effects/compressor.h"
#include "synth/effects/cut_filters.h"
#include "synth/effects/mod_delay.h"
#include "synth/units/distortion.h"
#include "synth/units/oscillator.h"

extern const uint8_t embeddedSongImage[];

namespace {

const LaneKernels everyKernel[] = {LaneKernels::Portable, LaneKernels::Sse2, LaneKernels::Avx2, LaneKernels::Avx512};

std::vector<uint32_t> bitsOf(const float* values, int count) {
  std::vector<uint32_t> bits(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) bits[static_cast<size_t>(i)] = dsp::floatToBits(values[i]);
  return bits;
}

TEST(LaneKernels, AChoiceNarrowsAndNeverWidens) {
  EXPECT_LE(kernels::active(), kernels::widest());
  const kernels::ChoiceScope scope(LaneKernels::Avx512);
  EXPECT_EQ(kernels::active(), kernels::widest());
  kernels::choose(LaneKernels::Avx2);
  EXPECT_EQ(kernels::active(), std::min(LaneKernels::Avx2, kernels::widest()));
  EXPECT_FALSE(kernels::avx512());
  kernels::choose(LaneKernels::Portable);
  EXPECT_FALSE(kernels::sse2());
}

// HARBOR_KERNELS names the widest kernels to run (at most what is here); each test runs in a process of
// its own, so the choice seen here is the one made at start.
TEST(LaneKernels, TheEnvironmentNamesTheWidestToRun) {
  const char* setting = std::getenv("HARBOR_KERNELS");
  LaneKernels named = LaneKernels::Avx512;
  for (const LaneKernels k : everyKernel) {
    if (setting != nullptr && std::strcmp(setting, kernels::name(k)) == 0) named = k;
  }
  EXPECT_EQ(kernels::active(), std::min(named, kernels::widest())) << (setting != nullptr ? setting : "(not set)");
}

// One oscillator rendered from the same state over the same input with each kernel: the portable
// bits in the buffer and in the state it leaves. Returns the portable form's state; what names the
// case in a failure.
Oscillator expectPortableBitsOfOscillator(const Oscillator& reference, const std::vector<float>& input,
                                          const std::string& what) {
  std::vector<uint32_t> expected;
  Oscillator expectedState{};
  for (const LaneKernels k : everyKernel) {
    if (k > kernels::widest()) continue;
    const kernels::ChoiceScope scope(k);
    Oscillator osc = reference;
    std::vector<float> buffer = input;
    osc.render(buffer.data(), static_cast<int>(buffer.size()));
    if (k == LaneKernels::Portable) {
      expected = bitsOf(buffer.data(), static_cast<int>(buffer.size()));
      expectedState = osc;
      continue;
    }
    EXPECT_EQ(bitsOf(buffer.data(), static_cast<int>(buffer.size())), expected) << kernels::name(k) << " " << what;
    EXPECT_EQ(osc.phase, expectedState.phase) << kernels::name(k) << " " << what;
    EXPECT_EQ(osc.noiseSeed, expectedState.noiseSeed) << kernels::name(k) << " " << what;
    EXPECT_EQ(dsp::floatToBits(osc.noiseBand), dsp::floatToBits(expectedState.noiseBand)) << kernels::name(k) << " " << what;
  }
  return expectedState;
}

// Every oscillator mode, with and without ring modulation, at colours with and without corners and
// at steps from below the phase resolution to near the Nyquist frequency: each kernel gives the
// portable bits, in the buffer and in the state it leaves.
TEST(LaneKernels, OscillatorsGiveThePortableBitsInEveryMode) {
  setupRateConstants(44100);
  // Sixteens, then an eight, a four and three single samples: every lane form takes part.
  constexpr int frames = 8 * 16 + 8 + 4 + 3;
  const float notes[] = {-200.0f, 9.0f, 60.0f, 127.0f};
  const float colours[] = {0.0f, 1.0f, 40.0f, 64.0f, 127.0f, 128.0f};
  uint32_t noise = 77;
  for (int mode = 0; mode <= 7; ++mode) {
    for (int ring = 0; ring <= 1; ++ring) {
      for (const float note : notes) {
        for (const float colour : colours) {
          Oscillator reference{};
          reference.init(takeNoiseSeed());
          reference.baseNote = note;
          const float params[6] = {static_cast<float>(mode), static_cast<float>(ring), 70.0f, 50.0f, colour, 110.0f};
          reference.set(params);
          noise = dsp::lcgNext(noise);
          reference.phase = noise;
          std::vector<float> input(frames);
          for (float& x : input) {
            noise = dsp::lcgNext(noise);
            x = dsp::noiseSample(noise);
          }
          expectPortableBitsOfOscillator(reference, input, "mode " + std::to_string(mode) + " ring " +
                                                               std::to_string(ring) + " note " + std::to_string(note) +
                                                               " colour " + std::to_string(colour));
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Triangle/saw and pulse whose threshold or cycle end falls exactly on, just before or just after the
// end of a stretch of eight or sixteen samples, or within one, and a standing phase (no step): the
// kernels that run whole stretches at one part must end them where the per-sample form changes part.
// The steps go from below the phase resolution (under 2^9 the step is 0 as a fraction) to half a
// cycle and just under a whole one.
TEST(LaneKernels, OscillatorPartsEndWhereThePortableFormChangesPart) {
  setupRateConstants(44100);
  constexpr int frames = 4 * 16 + 8 + 4 + 1;
  const uint32_t increments[] = {0u, 1u, 511u, 512u, 40000u, 12345679u, 0x80000000u, 0xFFFFFF00u};
  const uint32_t threshold = 0x60000000u;
  const int32_t offsets[] = {-1, 0, 1};
  for (int mode : {static_cast<int>(Oscillator::TriangleSaw), static_cast<int>(Oscillator::Pulse)}) {
    for (int ring = 0; ring <= 1; ++ring) {
      for (const uint32_t increment : increments) {
        for (const uint32_t edge : {threshold, 0u}) {  // the threshold, and the cycle end
          for (const int samples : {8, 13, 16, 24, 32, 70}) {
            for (const int32_t offset : offsets) {
              Oscillator reference{};
              reference.init(1);
              reference.mode = mode;
              reference.ringMod = ring;
              reference.level = 0.75f;
              reference.increment = static_cast<int32_t>(increment);
              reference.colourThreshold = threshold;
              // The interval of sample samples - 1 ends at edge + offset.
              reference.phase = edge + static_cast<uint32_t>(offset) - static_cast<uint32_t>(samples - 1) * increment;
              std::vector<float> input(frames);
              for (int i = 0; i < frames; ++i) input[static_cast<size_t>(i)] = 0.5f + 0.001f * static_cast<float>(i);
              const Oscillator after = expectPortableBitsOfOscillator(
                  reference, input,
                  "mode " + std::to_string(mode) + " ring " + std::to_string(ring) + " increment " +
                      std::to_string(increment) + " edge " + std::to_string(edge) + " samples " +
                      std::to_string(samples) + " offset " + std::to_string(offset));
              EXPECT_EQ(after.phase, reference.phase + static_cast<uint32_t>(frames) * increment);
              if (HasFailure()) return;
            }
          }
        }
      }
    }
  }
}

// Phase modulation by pushes at the corners of the sine's reduction: whole turns (where the
// reciprocal's product falls short of the quotient), zeros of both signs, a turn just off whole,
// angles of 2^24 and more, infinities and NaN (the lanes' fallback to the scalar reduction), each
// among ordinary pushes in one lane of a stretch: every kernel gives the portable bits in every lane.
TEST(LaneKernels, PhaseModulationAtTheReductionCornersGivesThePortableBits) {
  setupRateConstants(44100);
  const float inf = std::numeric_limits<float>::infinity();
  // With the phase at 0, the angle is 2 pi (2 push + 1).
  const float corners[] = {0.5f,  -1.5f,  1.5f,    -0.5f, -0.0f,    0.0f, 0.50000006f, 3.5f,
                           1e6f,  -3e6f,  1.5e7f,  inf,   -inf,     std::numeric_limits<float>::quiet_NaN()};
  constexpr int frames = 2 * 16 + 8 + 4 + 3;
  for (const float corner : corners) {
    for (const int lane : {0, 5, 15, 16 + 9, 32 + 7, 40 + 3, 44 + 2}) {
      for (int ring = 0; ring <= 1; ++ring) {
        Oscillator reference{};
        reference.init(1);
        reference.mode = Oscillator::PhaseMod;
        reference.ringMod = ring;
        reference.level = 0.75f;
        reference.increment = 0;
        reference.phase = 0;
        std::vector<float> input(frames);
        uint32_t noise = 3;
        for (float& x : input) {
          noise = dsp::lcgNext(noise);
          x = dsp::noiseSample(noise);
        }
        input[static_cast<size_t>(lane)] = corner;
        expectPortableBitsOfOscillator(reference, input, "push " + std::to_string(corner) + " in sample " +
                                                             std::to_string(lane) + " ring " + std::to_string(ring));
        if (HasFailure()) return;
      }
    }
  }
}

// A stereo unit over blocks of the given lengths from one state, with each kernel: the portable bits
// in every block. Render is the unit's render on an interleaved block.
template <typename Unit, typename Render>
void expectPortableBitsOfStereoUnit(const Unit& start, Render render, const std::vector<float>& input,
                                    const std::vector<int>& lengths, const char* what) {
  std::vector<uint32_t> expected;
  for (const LaneKernels k : everyKernel) {
    if (k > kernels::widest()) continue;
    const kernels::ChoiceScope scope(k);
    static Unit unit;  // compressors are large
    unit = start;
    std::vector<float> buffer = input;
    float* block = buffer.data();
    for (const int n : lengths) {
      render(unit, block, n);
      block += 2 * n;
    }
    if (k == LaneKernels::Portable) {
      expected = bitsOf(buffer.data(), static_cast<int>(buffer.size()));
      continue;
    }
    ASSERT_EQ(bitsOf(buffer.data(), static_cast<int>(buffer.size())), expected) << what << " " << kernels::name(k);
  }
}

// Noise over blocks of several lengths, loud and quiet by turns every 25 samples.
template <typename Unit, typename Render>
void expectPortableBitsOfStereoUnit(const Unit& start, Render render, const char* what) {
  const std::vector<int> lengths = {128, 37, 280, 1};
  std::vector<float> input;
  uint32_t noise = 5;
  for (const int n : lengths) {
    for (int i = 0; i < 2 * n; ++i) {
      noise = dsp::lcgNext(noise);
      input.push_back(3.0f * dsp::noiseSample(noise) * (i % 50 < 25 ? 1.0f : 0.01f));
    }
  }
  expectPortableBitsOfStereoUnit(start, render, input, lengths, what);
}

TEST(LaneKernels, BassBoostAndCompressorGiveThePortableBitsOnBothSides) {
  setupRateConstants(44100);
  static BassBoost boost;
  boost = BassBoost{};
  boost.init();
  boost.set(100.0f);
  expectPortableBitsOfStereoUnit(boost, [](BassBoost& u, float* b, int n) { u.render(b, n); }, "bass boost");
  // Every detector (peak and RMS, linked and per side), with and without look-ahead, soft and hard.
  for (float mode = 1; mode <= 4; ++mode) {
    for (float stereo = 0; stereo <= 1; ++stereo) {
      for (const float lookahead : {0.0f, 3.0f, 129.0f}) {
        static Compressor compressor;
        compressor = Compressor{};
        compressor.init();
        const float params[9] = {mode, stereo, 1.0f, lookahead, 30.0f, lookahead == 3.0f ? 128.0f : 90.0f, 20.0f, 60.0f, 70.0f};
        compressor.set(params);
        expectPortableBitsOfStereoUnit(compressor, [](Compressor& u, float* b, int n) { u.render(b, n); }, "compressor");
      }
    }
  }
}

// A compressor's gain that settles and holds still (under quiet input, and under a steady loud one)
// and then moves again, in the middle of blocks and across them: the portable bits with each kernel.
TEST(LaneKernels, CompressorGainThatHoldsStillGivesThePortableBits) {
  setupRateConstants(44100);
  // Quiet noise long enough for a fast release to settle, a steady loud stretch long enough for the
  // attack to settle, quiet again, then a burst that starts in the middle of a block.
  struct Stretch { int frames; float level; bool steady; };
  const Stretch stretches[] = {{1500, 0.002f, false}, {700, 1.5f, true}, {2600, 0.002f, false}, {5, 2.0f, false},
                               {1200, 0.0f, true}};
  std::vector<float> input;
  uint32_t noise = 9;
  for (const Stretch& s : stretches) {
    for (int i = 0; i < s.frames; ++i) {
      noise = dsp::lcgNext(noise);
      const float x = s.steady ? s.level : s.level * dsp::noiseSample(noise);
      input.push_back(x);
      input.push_back(s.steady ? -x : 0.5f * x);
    }
  }
  std::vector<int> lengths;
  for (int done = 0, k = 0; done < static_cast<int>(input.size()) / 2; ++k) {
    const int n = std::min(k % 3 == 0 ? 280 : k % 3 == 1 ? 133 : 7, static_cast<int>(input.size()) / 2 - done);
    lengths.push_back(n);
    done += n;
  }
  // Peak and RMS, linked and per side; release 0 reaches its target in one step, 30 in about 600
  // frames; look-ahead shorter and longer than a block.
  for (float mode = 1; mode <= 2; ++mode) {
    for (float stereo = 0; stereo <= 1; ++stereo) {
      for (const float release : {0.0f, 30.0f}) {
        for (const float lookahead : {0.0f, 9.0f}) {
          static Compressor compressor;
          compressor = Compressor{};
          compressor.init();
          const float params[9] = {mode, stereo, 0.0f, lookahead, 40.0f, 100.0f, 10.0f, release, 64.0f};
          compressor.set(params);
          expectPortableBitsOfStereoUnit(compressor, [](Compressor& u, float* b, int n) { u.render(b, n); }, input,
                                         lengths, "compressor");
        }
      }
    }
  }
}

// The compressor in one loop with the bass boost after it, and with the master's cuts before it: with
// each kernel the bits of the units rendered one after the other by the portable forms, for every
// detector, the boost and the high cut on and off, on noise and on a gain that holds still.
TEST(LaneKernels, CompressorInOneLoopWithItsNeighboursGivesThePortableBits) {
  setupRateConstants(44100);
  struct Units {
    Compressor compressor;
    BassBoost boost;
    CutFilters cuts;
  };
  std::vector<float> input;
  std::vector<int> lengths;
  uint32_t noise = 17;
  for (int k = 0; k < 24; ++k) {
    const int n = k % 3 == 0 ? 128 : k % 3 == 1 ? 61 : 3;
    for (int i = 0; i < n; ++i) {
      noise = dsp::lcgNext(noise);
      // Loud noise, then quiet noise long enough for the gain to settle, then silence.
      const float level = k < 6 ? 2.0f : k < 18 ? 0.003f : 0.0f;
      input.push_back(level * dsp::noiseSample(noise));
      input.push_back(-0.5f * level * dsp::noiseSample(noise ^ 0x5555u));
    }
    lengths.push_back(n);
  }
  for (float mode = 0; mode <= 2; ++mode) {
    for (float stereo = 0; stereo <= 1; ++stereo) {
      for (const float boost : {100.0f, 0.0f}) {
        static Units units;
        units = Units{};
        units.compressor.init();
        const float params[9] = {mode, stereo, 0.0f, 2.0f, 30.0f, 100.0f, 0.0f, 0.0f, 70.0f};
        units.compressor.set(params);
        units.boost.set(boost);
        units.cuts.lowCutCoef = 0.01f;
        units.cuts.highCutCoef = boost == 0.0f ? 1.0f : 0.3f;
        expectPortableBitsOfStereoUnit(
            units, [](Units& u, float* b, int n) { renderCompressorAndBoost(u.compressor, u.boost, b, n); }, input,
            lengths, "compressor and boost");
        expectPortableBitsOfStereoUnit(
            units, [](Units& u, float* b, int n) { renderCutsAndCompressor(u.cuts, u.compressor, b, n); }, input,
            lengths, "cuts and compressor");
      }
    }
  }
}

// The memoryless shapers (overdrive, clip, crusher) at gains that reach every form of each, with
// the edge values among the samples, a count that leaves a tail and an output apart from the input:
// each kernel gives the portable bits.
TEST(LaneKernels, DistortionShapersGiveThePortableBits) {
  setupRateConstants(44100);
  constexpr int count = 131;
  float input[count];
  uint32_t noise = 21;
  for (float& x : input) {
    noise = dsp::lcgNext(noise);
    x = 2.5f * dsp::noiseSample(noise);
  }
  const float edges[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-40f, 3e38f, -1.0f, 1.0f, 1.5f, 40.0f};
  for (int i = 0; i < 11; ++i) input[7 * i + 3] = edges[i];
  struct Case { float mode, gain, a, b; };
  const Case cases[] = {{1, 0, 128, 64}, {1, 60, 100, 70}, {1, 128, 128, 0}, {2, 40, 90, 64}, {2, 128, 128, 100},
                        {3, 32, 0, 0}, {3, 90, 3, 40}, {3, 128, 0.5f, 128}};
  for (const Case& c : cases) {
    Distortion reference{};
    reference.init();
    const float params[4] = {c.mode, c.gain, c.a, c.b};
    reference.set(params);
    std::vector<uint32_t> expected;
    for (const LaneKernels k : everyKernel) {
      if (k > kernels::widest()) continue;
      const kernels::ChoiceScope scope(k);
      Distortion d = reference;
      float output[count];
      d.renderMono(input, output, count);
      if (k == LaneKernels::Portable) {
        expected = bitsOf(output, count);
        continue;
      }
      ASSERT_EQ(bitsOf(output, count), expected) << kernels::name(k) << " mode " << c.mode << " gain " << c.gain;
    }
  }
  // The sample-rate reducer: steps from none to a carry at nearly every sample, counters that start
  // just before a carry, and a block split where a carry falls, so that the held value and the counter
  // pass from one render to the next.
  struct ReducerCase { float rate; uint32_t counter; };
  const ReducerCase reducerCases[] = {{128, 0}, {127, 5}, {100, 0xFFFFFFF0u}, {64, 0x80000000u}, {0, 0xFFF00000u},
                                      {30, 123456789u}};
  for (const ReducerCase& c : reducerCases) {
    Distortion reference{};
    reference.init();
    const float params[4] = {4, 32, c.rate, 0};
    reference.set(params);
    reference.holdCounter = c.counter;
    reference.heldLeft = -0.75f;
    std::vector<uint32_t> expected;
    for (const LaneKernels k : everyKernel) {
      if (k > kernels::widest()) continue;
      const kernels::ChoiceScope scope(k);
      Distortion d = reference;
      float output[count];
      d.renderMono(input, output, 61);
      d.renderMono(input + 61, output + 61, count - 61);
      if (k == LaneKernels::Portable) {
        expected = bitsOf(output, count);
        continue;
      }
      ASSERT_EQ(bitsOf(output, count), expected) << kernels::name(k) << " reducer rate " << c.rate;
    }
  }
}

// A channel's sends and its share of the mix from a buffer of its own, with both sends, with one,
// and over a count that leaves a tail: each kernel gives the portable bits in the mix and both sends.
TEST(LaneKernels, ChannelSendsAndMixGiveThePortableBits) {
  setupRateConstants(44100);
  struct Case { float reverbSend, delaySend; int frames; };
  const Case cases[] = {{0.3f, 0.2f, 37}, {0.0f, 0.25f, 280}, {0.125f, 0.0f, 3}};
  static BlockBuffers blocks;
  static SynthChannel channel;
  float buffer[2 * maxBlockFrames];
  for (const Case& c : cases) {
    channel.volume = 0.55f;
    channel.reverbSendGain = c.reverbSend;
    channel.delaySendGain = c.delaySend;
    std::vector<uint32_t> expected;
    for (const LaneKernels k : everyKernel) {
      if (k > kernels::widest()) continue;
      const kernels::ChoiceScope scope(k);
      uint32_t noise = 3;
      auto fill = [&](float* values, int count) {
        for (int i = 0; i < count; ++i) {
          noise = dsp::lcgNext(noise);
          values[i] = dsp::noiseSample(noise);
        }
      };
      fill(buffer, 2 * maxBlockFrames);
      fill(blocks.channel, 2 * maxBlockFrames);
      fill(blocks.mix, 2 * maxBlockFrames);
      fill(blocks.reverbSend, maxBlockFrames);
      fill(blocks.delaySend, maxBlockFrames);
      const BlockBuffers before = blocks;
      addChannelToMix(channel, buffer, blocks, c.frames);
      // The channel's own buffer goes in, the engine's channel block is not read.
      const int last = c.frames - 1;
      EXPECT_EQ(blocks.mix[2 * last + 1], before.mix[2 * last + 1] + buffer[2 * last + 1] * channel.volume);
      EXPECT_EQ(blocks.delaySend[last],
                before.delaySend[last] + (buffer[2 * last] + buffer[2 * last + 1]) * channel.delaySendGain);
      std::vector<uint32_t> bits = bitsOf(blocks.mix, 2 * maxBlockFrames);
      for (const float* send : {blocks.reverbSend, blocks.delaySend}) {
        const std::vector<uint32_t> more = bitsOf(send, maxBlockFrames);
        bits.insert(bits.end(), more.begin(), more.end());
      }
      if (k == LaneKernels::Portable) {
        expected = bits;
        continue;
      }
      ASSERT_EQ(bits, expected) << kernels::name(k) << " " << c.frames << " frames";
    }
  }
}

// The chorus (in place) and the global delay (a send added to the mix) at base delays below, at and
// above the shortest that four, eight and sixteen frames at a time allow, and the base of 0 whose
// right side reads the slot written the frame before, with feedback, deep sweeps and long enough for
// the write position to wrap, in blocks whose ends leave every narrower form a share: each kernel
// gives the portable bits.
TEST(LaneKernels, ModDelaysGiveThePortableBits) {
  setupRateConstants(44100);
  constexpr int frames = 2600;
  std::vector<float> input(2 * frames);
  uint32_t noise = 17;
  for (float& x : input) {
    noise = dsp::lcgNext(noise);
    x = dsp::noiseSample(noise);
  }
  struct Case { int lineLength; float left, right, depth; };
  // Line 2048: 8 samples a unit; line 32768: 248.
  const Case cases[] = {{2048, 0, 0, 0},      {2048, 0.5f, 0.625f, 0}, {2048, 0.625f, 0.5f, 30}, {2048, 1, 1, 128},
                        {2048, 1.125f, 1, 128}, {2048, 1, 0.875f, 60},  {2048, 20, 3, 90},         {2048, 0.25f, 0, 0},
                        {2048, 2.125f, 2, 0},  {2048, 2, 2, 0},         {2048, 2.125f, 1.875f, 0},
                        {2048, 2.125f, 2, 4},  {2048, 2, 2, 4},         {2048, 2.125f, 1.875f, 4},
                        {32768, 0, 0, 10},    {32768, 1, 2, 128},     {32768, 2, 1, 0}};
  for (const Case& c : cases) {
    for (const bool send : {false, true}) {
      std::vector<uint32_t> expected;
      for (const LaneKernels k : everyKernel) {
        if (k > kernels::widest()) continue;
        const kernels::ChoiceScope scope(k);
        std::vector<float> left(static_cast<size_t>(c.lineLength)), right(static_cast<size_t>(c.lineLength));
        ModDelay unit{};
        unit.lineLeft = left.data();
        unit.lineRight = right.data();
        unit.indexMask = c.lineLength - 1;
        unit.init();
        const float params[7] = {100, 100, c.left, c.right, 90, c.depth, 30};
        unit.set(params);
        std::vector<float> buffer = input, mix(2 * frames, 0.25f);
        // Blocks of 277 frames (passes of 64 and 21) and of 29 (16, 8 and 5) in turn.
        for (int done = 0, block = 277; done < frames; done += block, block = block == 277 ? 29 : 277) {
          const int n = std::min(block, frames - done);
          if (send)
            unit.renderSend(input.data() + done, mix.data() + 2 * done, n);
          else
            unit.renderInsert(buffer.data() + 2 * done, n);
        }
        const std::vector<float>& result = send ? mix : buffer;
        if (k == LaneKernels::Portable) {
          expected = bitsOf(result.data(), 2 * frames);
          continue;
        }
        ASSERT_EQ(bitsOf(result.data(), 2 * frames), expected)
            << kernels::name(k) << " line " << c.lineLength << " delays " << c.left << " " << c.right << " send " << send;
      }
    }
  }
}

// The whole engine, effects and master chain included, from play on: the same frames with every kernel.
TEST(LaneKernels, TheEmbeddedSongIsTheSameWithEveryKernel) {
  constexpr uint32_t frames = 6 * 44100;
  std::vector<StereoFrame> expected;
  const auto renderer = std::make_unique<SongRenderer>();
  for (const LaneKernels k : everyKernel) {
    if (k > kernels::widest()) continue;
    const kernels::ChoiceScope scope(k);
    renderer->engine.noiseSeeds.useCounter(1);
    renderer->open(embeddedSongImage);
    renderer->play();
    std::vector<StereoFrame> rendered(frames);
    for (uint32_t done = 0; done < frames; done += 4096) {
      renderer->render(rendered.data() + done, frames - done < 4096 ? frames - done : 4096);
    }
    if (expected.empty()) {
      expected = rendered;
      continue;
    }
    for (uint32_t i = 0; i < frames; ++i) {
      ASSERT_EQ(dsp::floatToBits(rendered[i].left), dsp::floatToBits(expected[i].left)) << kernels::name(k) << " " << i;
      ASSERT_EQ(dsp::floatToBits(rendered[i].right), dsp::floatToBits(expected[i].right)) << kernels::name(k) << " " << i;
    }
  }
}

}  // namespace
