#include "synth/effects/reverb.h"

#include <algorithm>
#include <cstring>

#include "dsp/float_environment.h"
#include "dsp/lanes4.h"
#include "dsp/numeric.h"
// The player's compact engine keeps the four-lane form: the eight-lane one costs some 6 KB.
#if defined(HARBOR_HAVE_LANES8) && !defined(HARBOR_COMPACT_LANES)
#define HARBOR_REVERB_LANES8 1
#include "synth/kernels/reverb_lanes8.h"
#endif

namespace {

// Per-pass gains that give each left line a 60 dB decay in about 6 s at 44100 Hz.
constexpr float combBase[4] = {0.9663845896720886f, 0.9581863880157471f, 0.9537839293479919f,
                               0.9509331583976746f};
constexpr float allpassBase[2] = {0.9942600727081299f, 0.9980447292327881f};

// The lines lie back to back in line order.
constexpr bool linesBackToBack() {
  int32_t at = 0;
  for (int i = 0; i < Reverb::lineCount; ++i) {
    if (Reverb::lineStarts[i] != at) return false;
    at += Reverb::lineLengths[i];
  }
  return at == Reverb::totalLineSamples;
}
static_assert(linesBackToBack());

// Frames until the first of the twelve lines reaches its end, at most limit.
inline int framesToWrap(const int32_t* pos, int limit) {
  int n = limit;
  for (int k = 0; k < Reverb::lineCount; ++k) n = std::min(n, Reverb::lineLengths[k] - pos[k]);
  return n;
}

// The lines of one side at their current positions, for one stretch without a wrap.
struct SideLines {
  float* comb[4];
  float* allpass1;
  float* allpass2;
};

template <int first>
inline SideLines sideLines(float* lines, const int32_t* pos) {
  return {{lines + Reverb::lineStarts[first] + pos[first], lines + Reverb::lineStarts[first + 1] + pos[first + 1],
           lines + Reverb::lineStarts[first + 2] + pos[first + 2], lines + Reverb::lineStarts[first + 3] + pos[first + 3]},
          lines + Reverb::lineStarts[first + 4] + pos[first + 4],
          lines + Reverb::lineStarts[first + 5] + pos[first + 5]};
}

// Frames per pass over a stretch, the size of the scratch for the all-pass outputs.
constexpr int passFrames = 64;

// Within a stretch every line slot is read and written once, and the comb lines are longer than any
// stretch, so only the comb and low cut states chain one frame to the next. The work without a
// chain runs in passes over the whole stretch (which the compiler forms four frames at a time); the
// chains run in one loop over both sides, so that their waits overlap.

#if defined(HARBOR_HAVE_LANES4)
// One frame of four combs, one per lane: the slot times the gain, plus the input (minus it in the
// inverted lanes), then the damping step.
struct CombLanes {
  __m128 gain, damping, inverted;
  HARBOR_LANES_INLINE __m128 step(__m128 state, __m128 slots, __m128 x) const {
    const __m128 fed = _mm_mul_ps(slots, gain);
    const __m128 in = lanes4::select(inverted, _mm_sub_ps(fed, x), _mm_add_ps(fed, x));
    return _mm_add_ps(state, _mm_mul_ps(damping, _mm_sub_ps(in, state)));
  }
};
#endif

// The damped comb states of both sides over the stretch, each written into its slot. Combs 2 and 4
// take the input inverted, so that before the first echo the four cancel.
void combStates(Reverb& r, const SideLines& left, const SideLines& right, const float* __restrict send, int n) {
  float* __restrict l1 = left.comb[0];
  float* __restrict l2 = left.comb[1];
  float* __restrict l3 = left.comb[2];
  float* __restrict l4 = left.comb[3];
  float* __restrict r1 = right.comb[0];
  float* __restrict r2 = right.comb[1];
  float* __restrict r3 = right.comb[2];
  float* __restrict r4 = right.comb[3];
  const float g1 = r.combGain[0], g2 = r.combGain[1], g3 = r.combGain[2], g4 = r.combGain[3];
  const float inputGain = r.inputGain, damping = r.damping;
  float* const state = r.combState;
  float a1 = state[0], a2 = state[1], a3 = state[2], a4 = state[3];
  float b1 = state[4], b2 = state[5], b3 = state[6], b4 = state[7];
  int i = 0;
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    // A side's four combs side by side: four frames of the four lines are turned from columns into
    // rows of one frame each, run through the chains and turned back.
    const CombLanes lanes{_mm_setr_ps(g1, g2, g3, g4), _mm_set1_ps(damping),
                          _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1))};
    __m128 left = _mm_setr_ps(a1, a2, a3, a4), right = _mm_setr_ps(b1, b2, b3, b4);
    for (; i + 4 <= n; i += 4) {
      const __m128 xs = _mm_mul_ps(_mm_loadu_ps(send + i), _mm_set1_ps(inputGain));
      __m128 p0 = _mm_loadu_ps(l1 + i), p1 = _mm_loadu_ps(l2 + i), p2 = _mm_loadu_ps(l3 + i), p3 = _mm_loadu_ps(l4 + i);
      __m128 q0 = _mm_loadu_ps(r1 + i), q1 = _mm_loadu_ps(r2 + i), q2 = _mm_loadu_ps(r3 + i), q3 = _mm_loadu_ps(r4 + i);
      _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
      _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
      __m128 x = _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(0, 0, 0, 0));
      p0 = left = lanes.step(left, p0, x);
      q0 = right = lanes.step(right, q0, x);
      x = _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(1, 1, 1, 1));
      p1 = left = lanes.step(left, p1, x);
      q1 = right = lanes.step(right, q1, x);
      x = _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(2, 2, 2, 2));
      p2 = left = lanes.step(left, p2, x);
      q2 = right = lanes.step(right, q2, x);
      x = _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(3, 3, 3, 3));
      p3 = left = lanes.step(left, p3, x);
      q3 = right = lanes.step(right, q3, x);
      _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
      _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
      _mm_storeu_ps(l1 + i, p0);
      _mm_storeu_ps(l2 + i, p1);
      _mm_storeu_ps(l3 + i, p2);
      _mm_storeu_ps(l4 + i, p3);
      _mm_storeu_ps(r1 + i, q0);
      _mm_storeu_ps(r2 + i, q1);
      _mm_storeu_ps(r3 + i, q2);
      _mm_storeu_ps(r4 + i, q3);
    }
    alignas(16) float a[4], b[4];
    _mm_store_ps(a, left);
    _mm_store_ps(b, right);
    a1 = a[0], a2 = a[1], a3 = a[2], a4 = a[3];
    b1 = b[0], b2 = b[1], b3 = b[2], b4 = b[3];
  }
#endif
  for (; i < n; ++i) {
    const float x = send[i] * inputGain;
    a1 = a1 + damping * (l1[i] * g1 + x - a1);
    l1[i] = a1;
    a2 = a2 + damping * (l2[i] * g2 - x - a2);
    l2[i] = a2;
    a3 = a3 + damping * (l3[i] * g3 + x - a3);
    l3[i] = a3;
    a4 = a4 + damping * (l4[i] * g4 - x - a4);
    l4[i] = a4;
    b1 = b1 + damping * (r1[i] * g1 + x - b1);
    r1[i] = b1;
    b2 = b2 + damping * (r2[i] * g2 - x - b2);
    r2[i] = b2;
    b3 = b3 + damping * (r3[i] * g3 + x - b3);
    r3[i] = b3;
    b4 = b4 + damping * (r4[i] * g4 - x - b4);
    r4[i] = b4;
  }
  state[0] = a1;
  state[1] = a2;
  state[2] = a3;
  state[3] = a4;
  state[4] = b1;
  state[5] = b2;
  state[6] = b3;
  state[7] = b4;
}

// The sum of the four combs through the two all-passes, into out.
void allpasses(const Reverb& r, const SideLines& l, float* __restrict out, int n) {
  const float* __restrict c1 = l.comb[0];
  const float* __restrict c2 = l.comb[1];
  const float* __restrict c3 = l.comb[2];
  const float* __restrict c4 = l.comb[3];
  float* __restrict allpass1 = l.allpass1;
  float* __restrict allpass2 = l.allpass2;
  const float ap1 = r.allpassGain[0], ap2 = r.allpassGain[1];
  int i = 0;
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    const __m128 g1 = _mm_set1_ps(ap1), g2 = _mm_set1_ps(ap2);
    for (; i + 4 <= n; i += 4) {
      const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_loadu_ps(c1 + i), _mm_loadu_ps(c2 + i)),
                                               _mm_loadu_ps(c3 + i)),
                                    _mm_loadu_ps(c4 + i));
      __m128 d = _mm_loadu_ps(allpass1 + i);
      __m128 w = _mm_add_ps(sum, _mm_mul_ps(g1, d));
      _mm_storeu_ps(allpass1 + i, w);
      const __m128 o1 = _mm_sub_ps(d, _mm_mul_ps(g1, w));
      d = _mm_loadu_ps(allpass2 + i);
      w = _mm_add_ps(o1, _mm_mul_ps(g2, d));
      _mm_storeu_ps(allpass2 + i, w);
      _mm_storeu_ps(out + i, _mm_sub_ps(d, _mm_mul_ps(g2, w)));
    }
  }
#endif
  for (; i < n; ++i) {
    const float sum = ((c1[i] + c2[i]) + c3[i]) + c4[i];
    float d = allpass1[i];
    float w = sum + ap1 * d;
    allpass1[i] = w;
    const float o1 = d - ap1 * w;
    d = allpass2[i];
    w = o1 + ap2 * d;
    allpass2[i] = w;
    out[i] = d - ap2 * w;
  }
}

// Both sides over the block. The block is cut where any line wraps, so the passes run over plain
// pointers without a test per line.
void renderSides(Reverb& r, const float* send, float* mix, int frames) {
  float* const lines = r.lines;
  int32_t* const pos = r.linePos;
  const float lowCut = r.lowCut;
  float hLeft = r.lowCutState[0], hRight = r.lowCutState[1];
  float left[passFrames], right[passFrames];
  for (int done = 0; done < frames;) {
    const int n = framesToWrap(pos, std::min(frames - done, passFrames));
    const SideLines leftLines = sideLines<0>(lines, pos);
    const SideLines rightLines = sideLines<6>(lines, pos);
    const float* const in = send + done;
    combStates(r, leftLines, rightLines, in, n);
    allpasses(r, leftLines, left, n);
    allpasses(r, rightLines, right, n);
    float* const out = mix + 2 * done;
    for (int i = 0; i < n; ++i) {
      hLeft = hLeft + lowCut * (left[i] - hLeft);
      out[2 * i] += left[i] - hLeft;
      hRight = hRight + lowCut * (right[i] - hRight);
      out[2 * i + 1] += right[i] - hRight;
    }
    for (int j = 0; j < Reverb::lineCount; ++j) {
      pos[j] += n;
      if (pos[j] == Reverb::lineLengths[j]) pos[j] = 0;
    }
    done += n;
  }
  r.lowCutState[0] = hLeft;
  r.lowCutState[1] = hRight;
}

}  // namespace

void Reverb::init() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

void Reverb::set(const float* params) {
  const float t = 64.0f / (params[0] + 1.0f);
  const float exponent = t * t * rateRatio;  // 1 at reverb time 63; decay time grows with (p + 1)^2
  for (int k = 0; k < 4; ++k) combGain[k] = dsp::power(combBase[k], exponent);
  for (int j = 0; j < 2; ++j) allpassGain[j] = dsp::power(allpassBase[j], exponent);
  damping = params[1] / 128.0f * rateRatio;
  const float cut = params[2] / 128.0f;
  lowCut = cut * cut * cut * cut * rateRatio;
  inputGain = params[3] / 128.0f;
}

void Reverb::render(const float* send, float* mix, int frames) {
  // The tail decays into denormals, which are slow and inaudible: a block in which any result
  // underflowed ends with a full clear, and the reverb starts again from silence.
  clearUnderflow();
  int done = 0;
#if defined(HARBOR_REVERB_LANES8)
  if (kernels::avx2()) done = renderReverbLanes8(*this, send, mix, frames);
#endif
  if (done < frames) renderSides(*this, send + done, mix + 2 * done, frames - done);
  if (underflowRaised()) clearState();
}

void Reverb::clearState() {
  for (int32_t& pos : linePos) pos = 0;
  for (float& state : combState) state = 0.0f;
  lowCutState[0] = 0.0f;
  lowCutState[1] = 0.0f;
  for (float& sample : lines) sample = 0.0f;
}
