#pragma once
// Numbers as the unevaluated sum of two doubles, good to about 106 bits, from plain IEEE double
// operations only (no fused multiply-add), so that every platform computes the same bits. For the
// rare decisions that double precision cannot settle, such as on which side of a float rounding
// midpoint a value lies.
namespace dsp {

struct DoubleDouble {
  double high;
  double low;
};

// a + b exactly, when |a| >= |b|.
inline DoubleDouble quickTwoSum(double a, double b) {
  const double s = a + b;
  return {s, b - (s - a)};
}

// a + b exactly.
inline DoubleDouble twoSum(double a, double b) {
  const double s = a + b;
  const double bPart = s - a;
  return {s, (a - (s - bPart)) + (b - bPart)};
}

// a * b exactly: each factor split into two halves of 26 bits, whose products are exact.
inline DoubleDouble twoProduct(double a, double b) {
  const double p = a * b;
  const double ta = 134217729.0 * a, tb = 134217729.0 * b;  // 2^27 + 1
  const double aHigh = ta - (ta - a), aLow = a - aHigh;
  const double bHigh = tb - (tb - b), bLow = b - bHigh;
  return {p, ((aHigh * bHigh - p) + aHigh * bLow + aLow * bHigh) + aLow * bLow};
}

inline DoubleDouble add(DoubleDouble x, DoubleDouble y) {
  const DoubleDouble s = twoSum(x.high, y.high);
  return quickTwoSum(s.high, s.low + x.low + y.low);
}

inline DoubleDouble multiply(DoubleDouble x, DoubleDouble y) {
  const DoubleDouble p = twoProduct(x.high, y.high);
  return quickTwoSum(p.high, p.low + (x.high * y.low + x.low * y.high));
}

inline DoubleDouble divide(DoubleDouble x, double n) {
  const double q = x.high / n;
  const DoubleDouble back = twoProduct(q, n);
  const double rest = ((x.high - back.high) - back.low) + x.low;
  return quickTwoSum(q, rest / n);
}

}  // namespace dsp
