#include "synth/effects/bass_boost.h"

#include <cmath>

#include "dsp/lanes4.h"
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

namespace {

#if defined(HARBOR_HAVE_LANES4)
// Both sides in the two low lanes of one register: the chain of one frame is then that of one side.
void renderLanes(BassBoost& u, float* buffer, int frames) {
  const __m128 a1 = _mm_set1_ps(u.a1), a2 = _mm_set1_ps(u.a2);
  const __m128 b0 = _mm_set1_ps(u.b0), b1 = _mm_set1_ps(u.b1), b2 = _mm_set1_ps(u.b2);
  __m128 x1 = _mm_setr_ps(u.x1.left, u.x1.right, 0.0f, 0.0f), x2 = _mm_setr_ps(u.x2.left, u.x2.right, 0.0f, 0.0f);
  __m128 y1 = _mm_setr_ps(u.y1.left, u.y1.right, 0.0f, 0.0f), y2 = _mm_setr_ps(u.y2.left, u.y2.right, 0.0f, 0.0f);
  for (int i = 0; i < frames; ++i) {
    __m64* frame = reinterpret_cast<__m64*>(buffer + 2 * i);
    const __m128 x = _mm_loadl_pi(_mm_setzero_ps(), frame);
    const __m128 y = _mm_add_ps(_mm_mul_ps(b0, x), _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x1), _mm_mul_ps(a1, y1)),
                                                            _mm_sub_ps(_mm_mul_ps(b2, x2), _mm_mul_ps(a2, y2))));
    _mm_storel_pi(frame, y);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
  }
  alignas(16) float v[4][4];
  _mm_store_ps(v[0], x1);
  _mm_store_ps(v[1], x2);
  _mm_store_ps(v[2], y1);
  _mm_store_ps(v[3], y2);
  u.x1 = {v[0][0], v[0][1]};
  u.x2 = {v[1][0], v[1][1]};
  u.y1 = {v[2][0], v[2][1]};
  u.y2 = {v[3][0], v[3][1]};
}
#endif

}  // namespace

void BassBoost::render(float* buffer, int frames) {
  if (enabled == 0) return;
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) return renderLanes(*this, buffer, frames);
#endif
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
