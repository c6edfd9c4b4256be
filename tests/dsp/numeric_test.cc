#include "dsp/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/lanes4.h"

TEST(RateConstants, BlockLengthRoundsHalvesToEven) {
  struct Case { int32_t rate; int32_t block; };
  const Case cases[] = {{44100, 128}, {48000, 140}, {22050, 64}, {32000, 93}, {96000, 279}};
  for (const Case& c : cases) {
    setupRateConstants(c.rate);
    EXPECT_EQ(blockLength, c.block) << c.rate;
  }
}

TEST(RateConstants, ValuesAt44100) {
  setupRateConstants(44100);
  EXPECT_EQ(pitchIncrementBase, 12740060.0f);
  EXPECT_EQ(rateRatio, 1.0f);
  EXPECT_FLOAT_EQ(shelfSin, 0.021369751542806625f);
  EXPECT_FLOAT_EQ(shelfCos, 0.9997716546058655f);
}

TEST(Numeric, BitConstructions) {
  EXPECT_EQ(dsp::phaseFraction(0), 0.0f);
  EXPECT_EQ(dsp::phaseFraction(0xFFFFFFFFu), 0.99999988079071044921875f);
  EXPECT_EQ(dsp::phaseFraction(0x80000000u), 0.5f);
  EXPECT_EQ(dsp::noiseSample(0), -1.0f);
  EXPECT_EQ(dsp::noiseSample(0xFFFFFFFFu), 1.0f - std::ldexp(1.0f, -22));
  EXPECT_EQ(dsp::lcgNext(0), 907633515u);
  EXPECT_EQ(dsp::lcgNext(1), 196314165u + 907633515u);
}

TEST(Numeric, ExponentialMapsAreExact) {
  EXPECT_EQ(dsp::expScale10(0.0f), 0.0009765625f);
  EXPECT_EQ(dsp::expScale10(0.5f), 1.0f / 32.0f);
  EXPECT_EQ(dsp::expScale10(1.0f), 1.0f);
  EXPECT_EQ(dsp::expScale11(0.0f), std::ldexp(1.0f, -11));
  EXPECT_EQ(dsp::exp2(-3.0f), 0.125f);
  EXPECT_EQ(dsp::exp2(0.5f), static_cast<float>(std::sqrt(2.0)));
  EXPECT_EQ(dsp::exp2(-0.5f), static_cast<float>(std::sqrt(0.5)));
  EXPECT_EQ(dsp::power(4.0f, 0.5f), 2.0f);
  EXPECT_EQ(dsp::power(0.5f, 3.0f), 0.125f);
}

TEST(Numeric, PowerBreaksExactTiesToEven) {
  // Where base^exponent is a binary fraction it lies on a float rounding midpoint as often as not;
  // the hardware's product rounds those ties to even. Every base m / 4096 squared and every base
  // m / 256 cubed (products exact in double), then single ties and exact values.
  int wrong = 0;
  for (int m = 4096; m < 8192; ++m) {
    const float b = m / 4096.0f;
    if (dsp::power(b, 2.0f) != b * b && ++wrong <= 5) ADD_FAILURE() << b << " squared";
  }
  for (int m = 256; m < 512; ++m) {
    const float b = m / 256.0f;
    const float cubed = static_cast<float>(static_cast<double>(b) * b * b);
    if (dsp::power(b, 3.0f) != cubed && ++wrong <= 5) ADD_FAILURE() << b << " cubed";
  }
  EXPECT_EQ(wrong, 0);
  struct Case { float base, exponent, expected; };
  const Case cases[] = {
      {0.5f, 150.0f, 0.0f},                         // 2^-150, halfway from 0 to 2^-149
      {2.0f, -150.0f, 0.0f},
      {0.5f, 149.0f, std::ldexp(1.0f, -149)},
      {0.25f, 74.5f, std::ldexp(1.0f, -149)},
      {103041.0f, 1.5f, 33076160.0f},               // 321^3 = 33076161, halfway, to the even neighbour
      {0.5625f, 1.5f, 0.421875f},                   // (3/4)^3
      {2.0f, 0.5f, static_cast<float>(std::sqrt(2.0))},
      {7.0f, 0.0f, 1.0f},
      {3.0f, -1.0f, static_cast<float>(1.0 / 3.0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dsp::power(c.base, c.exponent), c.expected) << c.base << "^" << c.exponent;
  }
}

TEST(Numeric, ExponentialMatchesCorrectlyRoundedPowerOfTwo) {
  for (float x = -20.0f; x < 20.0f; x += 0.0371f) {
    EXPECT_EQ(dsp::exp2(x), static_cast<float>(std::exp2(static_cast<double>(x)))) << x;
  }
}

TEST(Numeric, FastSineWithinToleranceAndUnfoldedBelowMinusHalfPi) {
  EXPECT_EQ(dsp::fastSine(0.0f), 0.0f);
  EXPECT_NEAR(dsp::fastSine(dsp::pi), 0.0f, 1e-6);
  EXPECT_NEAR(dsp::fastSine(dsp::threeHalfPi), -0.9999935f, 2e-7);
  EXPECT_NEAR(dsp::fastSine(-dsp::halfPi), -0.9999935f, 2e-7);
  EXPECT_NEAR(dsp::fastSine(dsp::halfPi), 0.9999935f, 2e-7);
  EXPECT_NEAR(dsp::fastSine(-dsp::pi), 0.0416f, 1e-4);
  EXPECT_NEAR(dsp::fastSine(-dsp::threeHalfPi), 2.975f, 1e-3);
  EXPECT_NEAR(dsp::fastSine(-dsp::twoPi + 0.001f), 25.29f, 0.01);
  for (float x = -1.5f; x < 20.0f; x += 0.01f) EXPECT_NEAR(dsp::fastSine(x), std::sin(x), 7e-6) << x;
}

TEST(Numeric, SineReductionIsTheExactRemainderOfTheTruncatingDivision) {
  // 2^16 floats on either side of k twoPi for k = +-1 .. +-8, and every 1031st float of either sign
  // up to 8 twoPi, against the C library's fmod, whose remainder is exact. The sine itself must be
  // that of the remainder, and the four-lane form must give the same bits.
  std::vector<float> inputs;
  for (int k = 1; k <= 8; ++k) {
    const uint32_t nearest = dsp::floatToBits(static_cast<float>(k * static_cast<double>(dsp::twoPi)));
    for (uint32_t bits = nearest - 65536; bits <= nearest + 65536; ++bits) {
      inputs.push_back(dsp::bitsToFloat(bits));
      inputs.push_back(-dsp::bitsToFloat(bits));
    }
  }
  for (uint32_t bits = 0; bits <= dsp::floatToBits(8.0f * dsp::twoPi); bits += 1031) {
    inputs.push_back(dsp::bitsToFloat(bits));
    inputs.push_back(-dsp::bitsToFloat(bits));
  }
  int wrong = 0;
  for (const float x : inputs) {
    const float expected = static_cast<float>(std::fmod(static_cast<double>(x), double{dsp::twoPi}));
    const float r = dsp::twoPiRemainder(x);
    // A remainder of 0 may come out as +0 for negative x; the sine of either zero is that zero.
    const bool ok = r == expected && std::fabs(r) < dsp::twoPi && (r == 0.0f || (r < 0.0f) == (x < 0.0f)) &&
                    dsp::floatToBits(dsp::fastSine(x)) == dsp::floatToBits(dsp::fastSine(r));
    if (!ok && ++wrong <= 5) ADD_FAILURE() << x << ": remainder " << r << ", exactly " << expected;
  }
  EXPECT_EQ(wrong, 0);
  // Just below 5 twoPi, where the float quotient rounds up to 5 and a float reduction gives -1.9e-6.
  EXPECT_EQ(dsp::twoPiRemainder(31.415926f), static_cast<float>(31.415926f - 4.0 * double{dsp::twoPi}));
  EXPECT_EQ(dsp::fastSine(31.415926f), static_cast<float>(31.415926f - 5.0 * double{dsp::twoPi}));
  EXPECT_TRUE(std::isnan(dsp::fastSine(INFINITY)));
  EXPECT_TRUE(std::isnan(dsp::fastSine(NAN)));
#if defined(HARBOR_HAVE_LANES4)
  inputs.insert(inputs.begin(), {16777216.0f, -1e30f, INFINITY, NAN, 3.0f, -0.0f, 1e-40f, -16777215.0f});
  for (size_t i = 0; i + 4 <= inputs.size(); i += 4) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, lanes4::fastSine(_mm_loadu_ps(&inputs[i])));
    for (int j = 0; j < 4; ++j) {
      ASSERT_EQ(dsp::floatToBits(lanes[j]), dsp::floatToBits(dsp::fastSine(inputs[i + j]))) << inputs[i + j];
    }
  }
#endif
}

TEST(Numeric, FastArctanFoldsBackFromTwo) {
  EXPECT_EQ(dsp::fastArctan(0.0f), 0.0f);
  EXPECT_NEAR(dsp::fastArctan(-1.0f), -0.7853946f, 1e-6);
  EXPECT_NEAR(dsp::fastArctan(1.5f), std::atan(1.5f), 1.5e-5);
  EXPECT_NEAR(dsp::fastArctan(2.0f), 1.0925f, 1e-4);
  EXPECT_NEAR(dsp::fastArctan(4.0f), 1.1229f, 1e-4);
  EXPECT_NEAR(dsp::fastArctan(10.0f), 0.6684f, 1e-4);
  EXPECT_NEAR(dsp::fastArctan(-10.0f), -0.6684f, 1e-4);
  for (float y = -1.99f; y < 2.0f; y += 0.01f) EXPECT_NEAR(dsp::fastArctan(y), std::atan(y), 1.5e-5) << y;
}

TEST(Numeric, FastArctanOfHugeInputsFoldsBackToZero) {
  // The direct form a (1 + 0.43157974 a^2) / (1 + 0.76443945 a^2 + 0.05831938 a^4), in double.
  auto direct = [](double a) {
    return a * (1 + 0.43157974 * a * a) / (1 + 0.76443945 * a * a + 0.05831938 * a * a * a * a);
  };
  const float justBelow = std::nextafter(4294967296.0f, 0.0f);
  EXPECT_NEAR(dsp::fastArctan(justBelow), direct(justBelow), 1e-15);
  EXPECT_GT(dsp::fastArctan(justBelow), 0.0f);
  const float huge[] = {4294967296.0f, 1e12f, 9.3e12f, 1e20f, 3.4e38f, INFINITY};
  for (const float y : huge) {
    EXPECT_EQ(dsp::floatToBits(dsp::fastArctan(y)), dsp::floatToBits(0.0f)) << y;
    EXPECT_EQ(dsp::floatToBits(dsp::fastArctan(-y)), dsp::floatToBits(-0.0f)) << y;
  }
  EXPECT_TRUE(std::isnan(dsp::fastArctan(NAN)));
}

#if defined(HARBOR_HAVE_LANES4)
// Every 4099th float of either sign (both forms, the fold-back and the cut-off at 2^32 included), every
// float from 1 to 2 in steps of 127, and the edges: the four-lane form gives the scalar bits.
TEST(Numeric, FastArctanInFourLanesGivesTheScalarBits) {
  std::vector<float> inputs = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, std::nextafter(2.0f, 0.0f), std::nextafter(1.0f, 0.0f),
                               4294967296.0f, std::nextafter(4294967296.0f, 0.0f), INFINITY, -INFINITY, NAN, -NAN,
                               1e-45f, -1e-40f, 3.4e38f};
  for (uint32_t bits = 0; bits < 0x7F800000u; bits += 4099) {
    inputs.push_back(dsp::bitsToFloat(bits));
    inputs.push_back(-dsp::bitsToFloat(bits));
  }
  for (uint32_t bits = dsp::floatToBits(1.0f); bits < dsp::floatToBits(2.0f); bits += 127) inputs.push_back(dsp::bitsToFloat(bits));
  while (inputs.size() % 4 != 0) inputs.push_back(0.5f);
  for (size_t i = 0; i < inputs.size(); i += 4) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, lanes4::fastArctan(_mm_loadu_ps(&inputs[i])));
    for (int j = 0; j < 4; ++j) {
      ASSERT_EQ(dsp::floatToBits(lanes[j]), dsp::floatToBits(dsp::fastArctan(inputs[i + j]))) << inputs[i + j];
    }
  }
}
#endif

TEST(Numeric, RoundToIntTiesToEvenAndOutOfRange) {
  EXPECT_EQ(dsp::roundToInt(0.5f), 0);
  EXPECT_EQ(dsp::roundToInt(1.5f), 2);
  EXPECT_EQ(dsp::roundToInt(-2.5f), -2);
  EXPECT_EQ(dsp::roundToInt(2147483648.0f), INT32_MIN);
  EXPECT_EQ(dsp::roundToInt(NAN), INT32_MIN);
}

TEST(Numeric, FastExponentialEqualsTheSeriesBitForBit) {
  // Every 179th float of either sign from 3e-8 to 130 in magnitude, and the float neighbours of every
  // multiple of 1/64, where the table steps lie.
  uint32_t checked = 0;
  auto check = [&](float x) {
    const uint32_t expected = dsp::floatToBits(dsp::exp2Precise(x));
    ASSERT_EQ(dsp::floatToBits(dsp::exp2(x)), expected) << x;
    ASSERT_EQ(dsp::floatToBits(dsp::exp2(x)), expected) << x << " asked again";
    ++checked;
  };
  for (uint32_t magnitude = 0x33000000u; magnitude < 0x43020000u; magnitude += 179) {
    check(dsp::bitsToFloat(magnitude));
    check(dsp::bitsToFloat(magnitude | 0x80000000u));
  }
  for (int m = -130 * 64; m <= 130 * 64; ++m) {
    const float x = m / 64.0f;
    for (int step = -2; step <= 2; ++step) {
      const uint32_t bits = dsp::floatToBits(x);
      if (x != 0.0f) check(dsp::bitsToFloat(bits + step));
    }
  }
  EXPECT_GT(checked, 3000000u);
}

TEST(Numeric, ExponentialOfTinyInputsIsTheRoundedPowerOfTwo) {
  // Every negative float from -2^-149 to -2^-54, where fraction + 1 rounds to 1 in double, and the
  // 2^22 floats beyond -2^-54, against the double formula rounded once. The positive twins and the
  // band up to 2^-20 are sampled at a stride. A table read out of bounds here shows under the
  // address sanitizer.
  uint64_t checked = 0;
  uint64_t wrong = 0;
  uint32_t firstWrong = 0;
  auto check = [&](uint32_t bits) {
    const float x = dsp::bitsToFloat(bits);
    const float expected = static_cast<float>(std::exp2(static_cast<double>(x)));
    if (dsp::floatToBits(dsp::exp2(x)) != dsp::floatToBits(expected) && wrong++ == 0) firstWrong = bits;
    ++checked;
  };
  const uint32_t minusTwoToMinus54 = 0xA4800000u;
  for (uint32_t bits = 0x80000000u; bits <= minusTwoToMinus54 + (1u << 22); ++bits) check(bits);
  for (uint32_t bits = 0; bits <= 0x35800000u; bits += 97) check(bits);  // +0 .. 2^-20
  for (uint32_t bits = minusTwoToMinus54 + (1u << 22); bits <= 0xB5800000u; bits += 97) check(bits);
  EXPECT_EQ(wrong, 0u) << "first at " << dsp::bitsToFloat(firstWrong);
  EXPECT_GT(checked, 612000000u);
}

TEST(Numeric, ExponentialNextToARoundingMidpoint) {
  // 2^x lies 0.5 + 8.1e-10 and 0.5 + 1.2e-10 float units above the float below it for the first two
  // (60-digit decimal arithmetic), 0.5 - 3.2e-11 for the third: beyond what a double series settles.
  struct Case { uint32_t x, expected; };
  const Case cases[] = {{0x3B429D37u, 0x3F804385u}, {0xBCF3A937u, 0x3F7AC6B1u}, {0xB52D1F9Au, 0x3F7FFFF8u}};
  for (const Case& c : cases) {
    const float x = dsp::bitsToFloat(c.x);
    EXPECT_EQ(dsp::floatToBits(dsp::exp2(x)), c.expected) << x;
    EXPECT_EQ(dsp::floatToBits(dsp::exp2Precise(x)), c.expected) << x;
  }
}

TEST(Numeric, ExponentialEdges) {
  EXPECT_EQ(dsp::exp2(128.0f), INFINITY);
  EXPECT_EQ(dsp::exp2(127.5f), static_cast<float>(std::exp2(127.5)));
  EXPECT_EQ(dsp::exp2(-126.0f), std::ldexp(1.0f, -126));
  EXPECT_EQ(dsp::exp2(-140.0f), std::ldexp(1.0f, -140));  // subnormal
  EXPECT_EQ(dsp::exp2(-200.0f), 0.0f);
  EXPECT_TRUE(std::isnan(dsp::exp2(NAN)));
  EXPECT_EQ(dsp::exp2(-0.0f), 1.0f);
}
