#include "synth/effects/bass_boost.h"

#include <cmath>

#include "synth/units/numeric.h"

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

namespace {

// One side of the block; the history of that side lives in locals for the loop.
void shelfSide(const BassBoost& f, float* samples, int frames, float& x1, float& x2, float& y1, float& y2) {
  const float a1 = f.a1, a2 = f.a2, b0 = f.b0, b1 = f.b1, b2 = f.b2;
  float px1 = x1, px2 = x2, py1 = y1, py2 = y2;
  for (int i = 0; i < frames; ++i) {
    const float x = samples[2 * i];
    const float y = b0 * x + ((b1 * px1 - a1 * py1) + (b2 * px2 - a2 * py2));
    samples[2 * i] = y;
    px2 = px1;
    px1 = x;
    py2 = py1;
    py1 = y;
  }
  x1 = px1;
  x2 = px2;
  y1 = py1;
  y2 = py2;
}

}  // namespace

void BassBoost::render(float* buffer, int frames) {
  if (enabled == 0) return;
  shelfSide(*this, buffer, frames, x1.left, x2.left, y1.left, y2.left);
  shelfSide(*this, buffer + 1, frames, x1.right, x2.right, y1.right, y2.right);
}
