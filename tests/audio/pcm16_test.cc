#include "audio/pcm16.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/lane_choice.h"

namespace {

int16_t sampleAt(const uint8_t* bytes, int index) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * index] | bytes[2 * index + 1] << 8));
}

TEST(Pcm16, ScalesRoundsHalvesToEvenAndClamps) {
  struct Case { float sample; float volume; int16_t expected; bool clamped; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {1.0f, 1.0f, 32600, true},  // 32768 is clipped
      {0.5f, 1.0f, 16384, false},
      {-0.994873046875f, 1.0f, -32600, false},  // exactly -32600
      {0.99f, 1.0f, 32440, false},               // 32440.32
      {1.5f, 1.0f, 32600, true},
      {-2.0f, 1.0f, -32600, true},
      {2.5f / 32768, 1.0f, 2, false},  // halves go to the even neighbour
      {3.5f / 32768, 1.0f, 4, false},
      {-2.5f / 32768, 1.0f, -2, false},
      {-3.5f / 32768, 1.0f, -4, false},
      {0.5f / 32768, 1.0f, 0, false},
      {-0.5f / 32768, 1.0f, 0, false},
      {-0.75f / 32768, 1.0f, -1, false},
      {32599.5f / 32768, 1.0f, 32600, false},
      {1.0f, 0.5f, 16384, false},
      {1e30f, 1.0f, 32600, true},  // beyond 32 bits: saturates with its sign
      {-1e30f, 1.0f, -32600, true},
      {INFINITY, 1.0f, 32600, true},
      {nan, 1.0f, 0, false},  // no level: silence
  };
  for (const Case& c : cases) {
    const StereoFrame frame{c.sample, -c.sample};
    uint8_t bytes[4];
    const uint32_t clamped = convertToPcm16(&frame, 1, c.volume * pcm16GainScale, bytes);
    EXPECT_EQ(sampleAt(bytes, 0), c.expected) << c.sample << " at volume " << c.volume;
    EXPECT_EQ(sampleAt(bytes, 1), -c.expected) << c.sample;
    EXPECT_EQ(clamped, c.clamped ? 2u : 0u) << c.sample;
    EXPECT_EQ(countPcm16Clamps(&frame, 1, c.volume * pcm16GainScale), clamped) << c.sample;
  }
}

TEST(Pcm16, RoundsTheSameInEveryRoundingMode) {
  // Halves and near-halves on both sides of zero, as 1/32768 steps: expected by hand.
  const float scaled[] = {2.5f, 3.5f, -2.5f, -3.5f, 0.5f, -0.5f, 1.25f, -1.75f, 16383.5f};
  const int16_t expected[] = {2, 4, -2, -4, 0, 0, 1, -2, 16384};
  const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  const int before = std::fegetround();
  for (const int mode : modes) {
    std::fesetround(mode);
    for (size_t i = 0; i < sizeof scaled / sizeof scaled[0]; ++i) {
      const StereoFrame frame{scaled[i] / 32768, 0.0f};
      uint8_t bytes[4];
      convertToPcm16(&frame, 1, pcm16GainScale, bytes);
      EXPECT_EQ(sampleAt(bytes, 0), expected[i]) << scaled[i] << " in mode " << mode;
    }
  }
  std::fesetround(before);
}

// The lane form and the portable one give the same bytes and counts: every half step from beyond
// the lower limit to beyond the upper one, the floats next to the clamp bound, NaN and infinities.
TEST(Pcm16, LaneAndPortableFormsAgree) {
  std::vector<StereoFrame> frames;
  for (int twice = -65300; twice <= 65300; ++twice) frames.push_back({twice / 65536.0f, -twice / 65536.0f});
  const float bound = 32600.5f / 32768;
  frames.push_back({std::nextafter(bound, 2.0f), std::nextafter(-bound, -2.0f)});
  frames.push_back({std::nextafter(bound, 0.0f), -std::numeric_limits<float>::quiet_NaN()});
  frames.push_back({INFINITY, -INFINITY});
  const auto convert = [&](LaneKernels kernels, std::vector<uint8_t>& bytes) {
    kernels::ChoiceScope scope(kernels);
    const uint32_t count = static_cast<uint32_t>(frames.size());
    bytes.assign(8 * frames.size(), 0);
    return convertToPcm16(frames.data(), count, 0.7f * pcm16GainScale, bytes.data()) +
           convertToPcm16(frames.data(), count, pcm16GainScale, bytes.data() + 4 * frames.size());
  };
  std::vector<uint8_t> portable, widest;
  const uint32_t portableClamps = convert(LaneKernels::Portable, portable);
  EXPECT_EQ(convert(kernels::widest(), widest), portableClamps);
  EXPECT_EQ(widest, portable);
  EXPECT_GT(portableClamps, 0u);
}

TEST(Pcm16, CountsTheClampsOfTheConversionAtItsLimits) {
  // 32600.5 goes to the even 32600; the next float above it rounds to 32601 and is clamped.
  const float limit = 32600.5f / 32768;
  const float samples[] = {limit, std::nextafter(limit, 2.0f), -limit, -std::nextafter(limit, 2.0f),
                           std::nextafter(limit, 0.0f), 32600.0f / 32768};
  for (const float sample : samples) {
    const StereoFrame frame{sample, sample};
    uint8_t bytes[4];
    EXPECT_EQ(countPcm16Clamps(&frame, 1, pcm16GainScale), convertToPcm16(&frame, 1, pcm16GainScale, bytes))
        << sample;
  }
}

TEST(Pcm16, WritesLittleEndianFramesInOrder) {
  const StereoFrame frames[2] = {{1.0f / 32768, -1.0f / 32768}, {256.0f / 32768, -256.0f / 32768}};
  uint8_t bytes[8];
  convertToPcm16(frames, 2, pcm16GainScale, bytes);
  const uint8_t expected[8] = {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
}

TEST(Pcm16, ProductIsFormedInDoublePrecision) {
  // Volume 0.7: factor 0.7f × 32768 = 22937.599609375. The sample with bits 0x3F5F40DB times it is
  // 20003.49907... exactly (20003 to the nearest), while a single-precision product rounds to
  // 20003.5 and then to an even 20004.
  const uint32_t bits = 0x3F5F40DBu;
  float sample;
  std::memcpy(&sample, &bits, sizeof sample);
  const StereoFrame frame{sample, sample};
  uint8_t bytes[4];
  convertToPcm16(&frame, 1, 0.7f * pcm16GainScale, bytes);
  EXPECT_EQ(sampleAt(bytes, 0), 20003);
}

}  // namespace
