#include "audio/pcm16.h"

#include <cmath>

namespace {

// Nearest 32-bit integer with halves to even, whatever the rounding mode: the truncation toward zero
// is exact in every mode, and so is the fraction left (x is the product of two floats, well inside
// the 53-bit range here). It truncates to 32 bits, one SSE2 instruction, where a 64-bit conversion
// is x87 code on 32-bit x86. A value beyond the 32-bit range saturates with its sign, so that an
// overflowing positive sample is clamped high rather than wrapping to the negative end; NaN carries
// no level and becomes silence.
int32_t roundHalfEven(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.5) return INT32_MAX;
  if (x < -2147483648.0) return INT32_MIN;
  const int32_t whole = static_cast<int32_t>(x);  // toward zero
  const double rest = x - whole;                  // exact, in (-1, 1)
  // Away from zero past the half, and at the half only from an odd neighbour; worked out without
  // branches, which a signal would make the processor mispredict half of the time.
  const int32_t odd = whole & 1;
  const int32_t up = static_cast<int32_t>(rest > 0.5) | (static_cast<int32_t>(rest == 0.5) & odd);
  const int32_t down = static_cast<int32_t>(rest < -0.5) | (static_cast<int32_t>(rest == -0.5) & odd);
  return whole + up - down;
}

}  // namespace

namespace {

int32_t clampSample(int32_t value, uint32_t& clamped) {
  if (value > pcm16Limit) {
    ++clamped;
    return pcm16Limit;
  }
  if (value < -pcm16Limit) {
    ++clamped;
    return -pcm16Limit;
  }
  return value;
}

void storeSample(int32_t value, uint8_t* out) {
  const uint16_t bits = static_cast<uint16_t>(value);
  out[0] = static_cast<uint8_t>(bits);
  out[1] = static_cast<uint8_t>(bits >> 8);
}

}  // namespace

uint32_t convertToPcm16(const StereoFrame* frames, uint32_t frameCount, float volumeFactor, uint8_t* out) {
  const double factor = volumeFactor;
  uint32_t clamped = 0;
  for (uint32_t i = 0; i < frameCount; ++i) {
    storeSample(clampSample(roundHalfEven(frames[i].left * factor), clamped), out + 4 * i);
    storeSample(clampSample(roundHalfEven(frames[i].right * factor), clamped), out + 4 * i + 2);
  }
  return clamped;
}

uint32_t countPcm16Clamps(const StereoFrame* frames, uint32_t frameCount, float volumeFactor) {
  // 32600.5 rounds (half to even) to 32600, anything beyond it to more; NaN compares false.
  const double factor = volumeFactor;
  uint32_t clamped = 0;
  for (uint32_t i = 0; i < frameCount; ++i) {
    clamped += std::fabs(frames[i].left * factor) > 32600.5 ? 1u : 0u;
    clamped += std::fabs(frames[i].right * factor) > 32600.5 ? 1u : 0u;
  }
  return clamped;
}
