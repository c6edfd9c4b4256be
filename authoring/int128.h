#pragma once
#include <compare>
#include <cstdint>
#include <type_traits>

// Signed 128-bit integers for the song compiler's exact products of tick counts and fractions.
// Int128 is the compiler's built-in type where it has one (64-bit targets) and PortableInt128 on
// 32-bit targets, which have none.

// Two's complement in two 64-bit halves: it wraps like the built-in type, division truncates toward
// zero and the remainder takes the sign of the dividend. Division by zero is not defined.
struct PortableInt128 {
  uint64_t low;
  uint64_t high;

  constexpr PortableInt128() : low(0), high(0) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  constexpr PortableInt128(T value) : low(static_cast<uint64_t>(value)), high(0) {
    if constexpr (std::is_signed_v<T>) high = value < 0 ? ~uint64_t{0} : 0;
  }
  // The low bits, as a cast of the built-in type gives them.
  template <typename T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  constexpr explicit operator T() const {
    return static_cast<T>(low);
  }

  constexpr bool negative() const { return (high >> 63) != 0; }

  friend constexpr bool operator==(PortableInt128 a, PortableInt128 b) { return a.low == b.low && a.high == b.high; }
  friend constexpr std::strong_ordering operator<=>(PortableInt128 a, PortableInt128 b) {
    if (a.high != b.high) return static_cast<int64_t>(a.high) <=> static_cast<int64_t>(b.high);
    return a.low <=> b.low;
  }

  friend constexpr PortableInt128 operator+(PortableInt128 a, PortableInt128 b) {
    PortableInt128 sum;
    sum.low = a.low + b.low;
    sum.high = a.high + b.high + (sum.low < a.low ? 1 : 0);
    return sum;
  }
  friend constexpr PortableInt128 operator-(PortableInt128 a) { return PortableInt128(~a.low, ~a.high) + 1; }
  friend constexpr PortableInt128 operator-(PortableInt128 a, PortableInt128 b) { return a + -b; }
  friend constexpr PortableInt128 operator*(PortableInt128 a, PortableInt128 b) {
    PortableInt128 product = multiplyHalves(a.low, b.low);
    product.high += a.high * b.low + a.low * b.high;
    return product;
  }
  friend constexpr PortableInt128 operator/(PortableInt128 a, PortableInt128 b) {
    PortableInt128 quotient, remainder;
    divideMagnitudes(a.magnitude(), b.magnitude(), quotient, remainder);
    return a.negative() != b.negative() ? -quotient : quotient;
  }
  friend constexpr PortableInt128 operator%(PortableInt128 a, PortableInt128 b) {
    PortableInt128 quotient, remainder;
    divideMagnitudes(a.magnitude(), b.magnitude(), quotient, remainder);
    return a.negative() ? -remainder : remainder;
  }
  constexpr PortableInt128& operator+=(PortableInt128 b) { return *this = *this + b; }
  constexpr PortableInt128& operator-=(PortableInt128 b) { return *this = *this - b; }
  constexpr PortableInt128& operator*=(PortableInt128 b) { return *this = *this * b; }
  constexpr PortableInt128& operator/=(PortableInt128 b) { return *this = *this / b; }
  constexpr PortableInt128& operator%=(PortableInt128 b) { return *this = *this % b; }

 private:
  constexpr PortableInt128(uint64_t lowHalf, uint64_t highHalf) : low(lowHalf), high(highHalf) {}

  // The value without its sign, read as unsigned (the most negative value is its own magnitude).
  constexpr PortableInt128 magnitude() const { return negative() ? -*this : *this; }

  // The full 128-bit product of two 64-bit values, from four 32-bit partial products.
  static constexpr PortableInt128 multiplyHalves(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    return PortableInt128((middle << 32) | (p00 & 0xFFFFFFFFu), p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32));
  }

  // Unsigned long division, one bit of the quotient at a time.
  static constexpr void divideMagnitudes(PortableInt128 dividend, PortableInt128 divisor, PortableInt128& quotient,
                                         PortableInt128& remainder) {
    quotient = PortableInt128();
    remainder = PortableInt128();
    for (int bit = 127; bit >= 0; --bit) {
      remainder.high = (remainder.high << 1) | (remainder.low >> 63);
      remainder.low = (remainder.low << 1) | (bitOf(dividend, bit) ? 1 : 0);
      if (!unsignedBelow(remainder, divisor)) {
        remainder = remainder - divisor;
        if (bit >= 64) {
          quotient.high |= uint64_t{1} << (bit - 64);
        } else {
          quotient.low |= uint64_t{1} << bit;
        }
      }
    }
  }
  static constexpr bool bitOf(PortableInt128 value, int bit) {
    return ((bit >= 64 ? value.high >> (bit - 64) : value.low >> bit) & 1) != 0;
  }
  static constexpr bool unsignedBelow(PortableInt128 a, PortableInt128 b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  }
};

#if defined(__SIZEOF_INT128__)
using Int128 = __int128;
#else
using Int128 = PortableInt128;
#endif
