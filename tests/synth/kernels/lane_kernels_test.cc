#include "dsp/lane_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/sound_out.h"
#include "song/transport.h"
#include "dsp/noise_seed.h"
#include "dsp/numeric.h"
#include "synth/units/oscillator.h"

extern const uint8_t embeddedSongImage[];

namespace {

const LaneKernels everyKernel[] = {LaneKernels::Portable, LaneKernels::Sse2, LaneKernels::Avx2};

std::vector<uint32_t> bitsOf(const float* values, int count) {
  std::vector<uint32_t> bits(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) bits[static_cast<size_t>(i)] = dsp::floatToBits(values[i]);
  return bits;
}

TEST(LaneKernels, TheEnvironmentNarrowsTheChoiceAndNeverWidensIt) {
  EXPECT_LE(kernels::active(), kernels::widest());
  const kernels::ChoiceScope scope(LaneKernels::Avx2);
  EXPECT_EQ(kernels::active(), kernels::widest());
  kernels::choose(LaneKernels::Portable);
  EXPECT_FALSE(kernels::sse2());
}

// Every oscillator mode, with and without ring modulation, at colours with and without corners and
// at steps from below the phase resolution to near the Nyquist frequency: each kernel gives the
// portable bits, in the buffer and in the state it leaves.
TEST(LaneKernels, OscillatorsGiveThePortableBitsInEveryMode) {
  setupRateConstants(44100);
  constexpr int frames = 131;  // not a multiple of eight: the tail goes one sample at a time
  const float notes[] = {-200.0f, 9.0f, 60.0f, 127.0f};
  const float colours[] = {0.0f, 1.0f, 40.0f, 64.0f, 127.0f, 128.0f};
  uint32_t noise = 77;
  for (int mode = 0; mode <= 7; ++mode) {
    for (int ring = 0; ring <= 1; ++ring) {
      for (const float note : notes) {
        for (const float colour : colours) {
          Oscillator reference{};
          reference.init();
          reference.baseNote = note;
          const float params[6] = {static_cast<float>(mode), static_cast<float>(ring), 70.0f, 50.0f, colour, 110.0f};
          reference.set(params);
          noise = dsp::lcgNext(noise);
          reference.phase = noise;
          float input[frames];
          for (float& x : input) {
            noise = dsp::lcgNext(noise);
            x = dsp::noiseSample(noise);
          }
          std::vector<uint32_t> expected;
          Oscillator expectedState{};
          for (const LaneKernels k : everyKernel) {
            if (k > kernels::widest()) continue;
            const kernels::ChoiceScope scope(k);
            Oscillator osc = reference;
            float buffer[frames];
            for (int i = 0; i < frames; ++i) buffer[i] = input[i];
            osc.render(buffer, frames);
            if (k == LaneKernels::Portable) {
              expected = bitsOf(buffer, frames);
              expectedState = osc;
              continue;
            }
            ASSERT_EQ(bitsOf(buffer, frames), expected)
                << kernels::name(k) << " mode " << mode << " ring " << ring << " note " << note << " colour " << colour;
            EXPECT_EQ(osc.phase, expectedState.phase);
            EXPECT_EQ(osc.noiseSeed, expectedState.noiseSeed);
            EXPECT_EQ(dsp::floatToBits(osc.noiseBand), dsp::floatToBits(expectedState.noiseBand));
          }
        }
      }
    }
  }
}

// The whole engine, effects and master chain included, from play on: the same frames with every kernel.
TEST(LaneKernels, TheEmbeddedSongIsTheSameWithEveryKernel) {
  selectOutputDevice(OutputDevice::None);
  constexpr uint32_t frames = 6 * 44100;
  std::vector<StereoFrame> expected;
  for (const LaneKernels k : everyKernel) {
    if (k > kernels::widest()) continue;
    const kernels::ChoiceScope scope(k);
    useSeedCounter(1);
    transport.open(embeddedSongImage, nullptr);
    transport.play();
    std::vector<StereoFrame> rendered(frames);
    for (uint32_t done = 0; done < frames; done += 4096) {
      Transport::render(0, rendered.data() + done, frames - done < 4096 ? frames - done : 4096);
    }
    transport.stop();
    transport.close();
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
