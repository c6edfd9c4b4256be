#include "synth/effects/reverb.h"

#include <algorithm>
#include <cfenv>
#include <cstring>

#include "synth/units/numeric.h"

namespace {

// Per-pass gains that give each left line a 60 dB decay in about 6 s at 44100 Hz.
constexpr float combBase[4] = {0.9663845896720886f, 0.9581863880157471f, 0.9537839293479919f,
                               0.9509331583976746f};
constexpr float allpassBase[2] = {0.9942600727081299f, 0.9980447292327881f};

struct LineTable {
  int32_t start[Reverb::lineCount];
};

constexpr LineTable lineStarts() {
  LineTable t{};
  int32_t at = 0;
  for (int i = 0; i < Reverb::lineCount; ++i) {
    t.start[i] = at;
    at += Reverb::lineLengths[i];
  }
  return t;
}
constexpr LineTable lineTable = lineStarts();
static_assert(lineTable.start[Reverb::lineCount - 1] + Reverb::lineLengths[Reverb::lineCount - 1] ==
              Reverb::totalLineSamples);

template <int line>
constexpr int32_t lengthOf() {
  return Reverb::lineLengths[line];
}

// Frames until the first of a side's six lines reaches its end, at most limit.
template <int first>
inline int framesToWrap(const int32_t* pos, int limit) {
  int n = limit;
  n = std::min(n, lengthOf<first>() - pos[0]);
  n = std::min(n, lengthOf<first + 1>() - pos[1]);
  n = std::min(n, lengthOf<first + 2>() - pos[2]);
  n = std::min(n, lengthOf<first + 3>() - pos[3]);
  n = std::min(n, lengthOf<first + 4>() - pos[4]);
  n = std::min(n, lengthOf<first + 5>() - pos[5]);
  return n;
}

// One side over the block (lines first..first + 5), adding into every other float of the mix. The
// block is cut where a line wraps, so the inner loop runs over plain pointers without a test per line.
template <int first>
void renderSide(Reverb& r, float* combState, float& lowCutState, const float* send, float* mix, int frames) {
  float* const lines = r.lines;
  int32_t* const pos = r.linePos + first;
  const float g1 = r.combGain[0], g2 = r.combGain[1], g3 = r.combGain[2], g4 = r.combGain[3];
  const float ap1 = r.allpassGain[0], ap2 = r.allpassGain[1];
  const float inputGain = r.inputGain, damping = r.damping, lowCut = r.lowCut;
  float c1 = combState[0], c2 = combState[1], c3 = combState[2], c4 = combState[3];
  float h = lowCutState;
  for (int done = 0; done < frames;) {
    const int n = framesToWrap<first>(pos, frames - done);
    float* const comb1 = lines + lineTable.start[first] + pos[0];
    float* const comb2 = lines + lineTable.start[first + 1] + pos[1];
    float* const comb3 = lines + lineTable.start[first + 2] + pos[2];
    float* const comb4 = lines + lineTable.start[first + 3] + pos[3];
    float* const allpass1 = lines + lineTable.start[first + 4] + pos[4];
    float* const allpass2 = lines + lineTable.start[first + 5] + pos[5];
    const float* const in = send + done;
    float* const out = mix + 2 * done;
    for (int i = 0; i < n; ++i) {
      const float x = in[i] * inputGain;
      // Combs 2 and 4 take the input inverted, so that before the first echo the four cancel.
      c1 = c1 + damping * (comb1[i] * g1 + x - c1);
      comb1[i] = c1;
      c2 = c2 + damping * (comb2[i] * g2 - x - c2);
      comb2[i] = c2;
      c3 = c3 + damping * (comb3[i] * g3 + x - c3);
      comb3[i] = c3;
      c4 = c4 + damping * (comb4[i] * g4 - x - c4);
      comb4[i] = c4;
      const float sum = ((c1 + c2) + c3) + c4;
      float d = allpass1[i];
      float w = sum + ap1 * d;
      allpass1[i] = w;
      const float o1 = d - ap1 * w;
      d = allpass2[i];
      w = o1 + ap2 * d;
      allpass2[i] = w;
      const float o2 = d - ap2 * w;
      h = h + lowCut * (o2 - h);
      out[2 * i] += o2 - h;
    }
    for (int k = 0; k < 6; ++k) {
      pos[k] += n;
      if (pos[k] == Reverb::lineLengths[first + k]) pos[k] = 0;
    }
    done += n;
  }
  combState[0] = c1;
  combState[1] = c2;
  combState[2] = c3;
  combState[3] = c4;
  lowCutState = h;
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
  std::feclearexcept(FE_UNDERFLOW);
  renderSide<0>(*this, combState, lowCutState[0], send, mix, frames);
  renderSide<6>(*this, combState + 4, lowCutState[1], send, mix + 1, frames);
  if (std::fetestexcept(FE_UNDERFLOW)) clearState();
}

void Reverb::clearState() {
  for (int32_t& pos : linePos) pos = 0;
  for (float& state : combState) state = 0.0f;
  lowCutState[0] = 0.0f;
  lowCutState[1] = 0.0f;
  for (float& sample : lines) sample = 0.0f;
}
