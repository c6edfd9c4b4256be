/*
 * Checks PortableInt128 against the compiler's own 128-bit integer, then against results worked by
 * hand. Each operand pair is computed twice, once per type; the reference result is split into
 * halves and compared with the portable one. The comparing tests are compiled only where the
 * compiler has such a type, while the worked values need no reference and run on any target.
 */
#include "authoring/int128.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

#if defined(__SIZEOF_INT128__)

// The built-in type of a 64-bit compiler is the reference for the portable one of 32-bit targets.
using Native = __int128;

// The cast to unsigned comes before the shift, so the halves are plain bit patterns: -1 gives two
// halves of all ones, and the sign is the top bit of high.
PortableInt128 portableOf(Native value) {
  PortableInt128 p;
  p.low = static_cast<uint64_t>(static_cast<unsigned __int128>(value));
  p.high = static_cast<uint64_t>(static_cast<unsigned __int128>(value) >> 64);
  return p;
}

// The operands a and b serve only the failure message. They print as signed high half, colon,
// unsigned low half, so 2^64 + 5 reads 1:5; checks with one operand pass 0 for b.
void expectSame(PortableInt128 got, Native want, const char* what, Native a, Native b) {
  const PortableInt128 expected = portableOf(want);
  EXPECT_TRUE(got.low == expected.low && got.high == expected.high)
      << what << " of " << static_cast<int64_t>(a >> 64) << ":" << static_cast<uint64_t>(a) << " and "
      << static_cast<int64_t>(b >> 64) << ":" << static_cast<uint64_t>(b);
}

// The shift is done unsigned so that a set top bit in high moves into the sign bit without signed
// overflow: halves 0x8000000000000000 and 0 make -2^127.
Native fromHalves(uint64_t high, uint64_t low) {
  return static_cast<Native>((static_cast<unsigned __int128>(high) << 64) | low);
}

// Edge values: zero, ones, the ends of 32, 64 and 128 bits, values with carries between the halves.
std::vector<Native> operands() {
  std::vector<Native> values = {0,
                                1,
                                -1,
                                2,
                                -2,
                                7,
                                -7,
                                0xFFFFFFFFll,
                                0x100000000ll,
                                -0x100000000ll,
                                INT64_MAX,
                                INT64_MIN,
                                static_cast<Native>(UINT64_MAX),
                                fromHalves(1, 0),
                                fromHalves(1, UINT64_MAX),
                                fromHalves(UINT64_MAX, 0),
                                fromHalves(0x7FFFFFFFFFFFFFFFull, UINT64_MAX),
                                fromHalves(0x8000000000000000ull, 0),
                                fromHalves(0x8000000000000000ull, 1),
                                fromHalves(0x123456789ABCDEFull, 0xFEDCBA9876543210ull)};
  // And values from a fixed 64-bit generator, in both halves and as 64-bit products.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  // Two generator steps per round, and three shapes in turn: a full 128-bit value, a sign-extended
  // 64-bit one and a sign-extended 32-bit one. With the 20 edge values that makes 80 operands and
  // 6400 pairs, the same on every run because the seed is fixed.
  for (int i = 0; i < 60; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t high = state;
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t low = state;
    values.push_back(i % 3 == 0 ? fromHalves(high, low)
                                : i % 3 == 1 ? static_cast<Native>(static_cast<int64_t>(low))
                                             : static_cast<Native>(static_cast<int32_t>(low)));
  }
  return values;
}

TEST(PortableInt128, ArithmeticAndOrderAsTheBuiltInType) {
  const std::vector<Native> values = operands();
  const Native mostNegative = fromHalves(0x8000000000000000ull, 0);
  for (Native a : values) {
    const PortableInt128 pa = portableOf(a);
    // Negated as unsigned, since -2^127 has no positive counterpart and the signed form would
    // overflow; here it wraps back to itself.
    expectSame(-pa, static_cast<Native>(-static_cast<unsigned __int128>(a)), "negation", a, 0);
    for (Native b : values) {
      const PortableInt128 pb = portableOf(b);
      // Wrapping sums, differences and products, formed unsigned so that the reference wraps too.
      const auto ua = static_cast<unsigned __int128>(a), ub = static_cast<unsigned __int128>(b);
      expectSame(pa + pb, static_cast<Native>(ua + ub), "sum", a, b);
      expectSame(pa - pb, static_cast<Native>(ua - ub), "difference", a, b);
      expectSame(pa * pb, static_cast<Native>(ua * ub), "product", a, b);
      // The built-in type leaves division by zero undefined, and also -2^127 / -1, whose quotient
      // 2^127 does not fit, so neither has a reference to compare with.
      if (b != 0 && !(a == mostNegative && b == -1)) {
        expectSame(pa / pb, a / b, "quotient", a, b);
        expectSame(pa % pb, a % b, "remainder", a, b);
      }
      EXPECT_EQ(pa == pb, a == b);
      EXPECT_EQ(pa < pb, a < b);
      EXPECT_EQ(pa >= pb, a >= b);
    }
  }
}

TEST(PortableInt128, ConversionsFromAndToBuiltInIntegers) {
  // The type of the source decides the high half: -1 must fill it with ones, while UINT64_MAX,
  // with the same low half, must leave it zero.
  const struct {
    PortableInt128 value;
    Native want;
  } cases[] = {
      {PortableInt128(-1), -1},
      {PortableInt128(INT64_MIN), INT64_MIN},
      {PortableInt128(UINT64_MAX), static_cast<Native>(UINT64_MAX)},
      {PortableInt128(static_cast<int32_t>(-5)), -5},
      {PortableInt128(static_cast<uint32_t>(0xFFFFFFFFu)), 0xFFFFFFFFll},
  };
  for (const auto& c : cases) expectSame(c.value, c.want, "conversion", c.want, 0);
  // Casts keep the low bits, as those of the built-in type do.
  const PortableInt128 big = portableOf(fromHalves(5, 0xFFFFFFFF00000003ull));
  EXPECT_EQ(static_cast<uint64_t>(big), 0xFFFFFFFF00000003ull);
  // Read as signed, the low half is -4294967293; the 5 in the high half is dropped.
  EXPECT_EQ(static_cast<int64_t>(big), static_cast<int64_t>(0xFFFFFFFF00000003ull));
  EXPECT_EQ(static_cast<uint32_t>(big), 3u);
}

#endif

// Worked by hand: (2^64 - 1)^2 = 2^128 - 2^65 + 1; division truncates toward zero and the remainder
// takes the dividend's sign.
TEST(PortableInt128, WorkedValues) {
  const PortableInt128 square = PortableInt128(UINT64_MAX) * PortableInt128(UINT64_MAX);
  EXPECT_EQ(square.high, 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(square.low, 1u);
  EXPECT_EQ(static_cast<int64_t>(PortableInt128(-7) / 2), -3);
  EXPECT_EQ(static_cast<int64_t>(PortableInt128(-7) % 2), -1);
  EXPECT_EQ(static_cast<int64_t>(PortableInt128(7) / -2), -3);
  EXPECT_EQ(static_cast<int64_t>(PortableInt128(7) % -2), 1);
  // A ramp's rounding as the compiler writes it: 2^70 * 3 / 2^70 with a 128-bit numerator.
  const PortableInt128 numerator = PortableInt128(uint64_t{1} << 35) * PortableInt128(uint64_t{3} << 35);
  // 3 * 2^70 has its bits above 2^64, so the high half is 3 * 2^6 = 192.
  EXPECT_EQ(numerator.high, 3u << 6);
  EXPECT_EQ(static_cast<int64_t>(numerator / (PortableInt128(uint64_t{1} << 35) * (uint64_t{1} << 35))), 3);
}

}  // namespace
