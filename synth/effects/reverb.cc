#include "synth/effects/reverb.h"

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

// Reads the slot of a line at pos, writes value there and advances pos; the line's place and length
// are constants, so that a side's whole state fits in registers.
template <int line>
inline float swapSlot(float* lines, int32_t& pos, float value) {
  float* slot = lines + lineTable.start[line] + pos;
  const float delayed = *slot;
  *slot = value;
  pos = pos + 1 == Reverb::lineLengths[line] ? 0 : pos + 1;
  return delayed;
}

template <int line>
inline float peekSlot(const float* lines, int32_t pos) {
  return lines[lineTable.start[line] + pos];
}

// One side over the block (lines first..first + 5), adding into every other float of the mix.
template <int first>
void renderSide(Reverb& r, float* combState, float& lowCutState, const float* send, float* mix, int frames) {
  float* const lines = r.lines;
  int32_t p0 = r.linePos[first], p1 = r.linePos[first + 1], p2 = r.linePos[first + 2];
  int32_t p3 = r.linePos[first + 3], p4 = r.linePos[first + 4], p5 = r.linePos[first + 5];
  const float g1 = r.combGain[0], g2 = r.combGain[1], g3 = r.combGain[2], g4 = r.combGain[3];
  const float ap1 = r.allpassGain[0], ap2 = r.allpassGain[1];
  const float inputGain = r.inputGain, damping = r.damping, lowCut = r.lowCut;
  float c1 = combState[0], c2 = combState[1], c3 = combState[2], c4 = combState[3];
  float h = lowCutState;
  for (int i = 0; i < frames; ++i) {
    const float x = send[i] * inputGain;
    // Combs 2 and 4 take the input inverted, so that before the first echo the four cancel.
    c1 = c1 + damping * (peekSlot<first>(lines, p0) * g1 + x - c1);
    swapSlot<first>(lines, p0, c1);
    c2 = c2 + damping * (peekSlot<first + 1>(lines, p1) * g2 - x - c2);
    swapSlot<first + 1>(lines, p1, c2);
    c3 = c3 + damping * (peekSlot<first + 2>(lines, p2) * g3 + x - c3);
    swapSlot<first + 2>(lines, p2, c3);
    c4 = c4 + damping * (peekSlot<first + 3>(lines, p3) * g4 - x - c4);
    swapSlot<first + 3>(lines, p3, c4);
    const float sum = ((c1 + c2) + c3) + c4;
    float d = peekSlot<first + 4>(lines, p4);
    float w = sum + ap1 * d;
    swapSlot<first + 4>(lines, p4, w);
    const float o1 = d - ap1 * w;
    d = peekSlot<first + 5>(lines, p5);
    w = o1 + ap2 * d;
    swapSlot<first + 5>(lines, p5, w);
    const float o2 = d - ap2 * w;
    h = h + lowCut * (o2 - h);
    mix[2 * i] += o2 - h;
  }
  r.linePos[first] = p0;
  r.linePos[first + 1] = p1;
  r.linePos[first + 2] = p2;
  r.linePos[first + 3] = p3;
  r.linePos[first + 4] = p4;
  r.linePos[first + 5] = p5;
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
