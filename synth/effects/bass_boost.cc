#include "synth/effects/bass_boost.h"

#include <cmath>

#include "dsp/numeric.h"

void BassBoost::init() {}

void BassBoost::set(float boost) {
  enabled = dsp::roundToInt(boost);
  if (enabled == 0) return;  // the coefficients keep their values while off
  const float A = dsp::exp2(boost / 128.0f);  // square root of the 0 Hz gain, 1..2
  const float beta = shelfSin * std::sqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f));
  const float k = shelfCos;
  const float a0 = (A + 1.0f) + (A - 1.0f) * k + beta;
  a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * k) / a0;
  a2 = ((A + 1.0f) + (A - 1.0f) * k - beta) / a0;
  b0 = A * ((A + 1.0f) - (A - 1.0f) * k + beta) / a0;
  b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * k) / a0;
  b2 = A * ((A + 1.0f) - (A - 1.0f) * k - beta) / a0;
}

void BassBoost::render(float* buffer, int frames) {
  if (enabled == 0) return;
  // The two sides are independent recurrences; running them in one loop lets their dependency
  // chains overlap and gives the same values as one pass per side.
  const float a1c = a1, a2c = a2, b0c = b0, b1c = b1, b2c = b2;
  float lx1 = x1.left, lx2 = x2.left, ly1 = y1.left, ly2 = y2.left;
  float rx1 = x1.right, rx2 = x2.right, ry1 = y1.right, ry2 = y2.right;
  for (int i = 0; i < frames; ++i) {
    const float lx = buffer[2 * i];
    const float rx = buffer[2 * i + 1];
    const float ly = b0c * lx + ((b1c * lx1 - a1c * ly1) + (b2c * lx2 - a2c * ly2));
    const float ry = b0c * rx + ((b1c * rx1 - a1c * ry1) + (b2c * rx2 - a2c * ry2));
    buffer[2 * i] = ly;
    buffer[2 * i + 1] = ry;
    lx2 = lx1;
    lx1 = lx;
    ly2 = ly1;
    ly1 = ly;
    rx2 = rx1;
    rx1 = rx;
    ry2 = ry1;
    ry1 = ry;
  }
  x1 = {lx1, rx1};
  x2 = {lx2, rx2};
  y1 = {ly1, ry1};
  y2 = {ly2, ry2};
}
