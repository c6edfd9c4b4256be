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

// One delay line for the block: its slot is read, then overwritten, then the position advances.
struct Line {
  float* samples;
  int32_t length;
  int32_t pos;
  float swap(float value) {
    const float delayed = samples[pos];
    samples[pos] = value;
    pos = pos + 1 == length ? 0 : pos + 1;
    return delayed;
  }
};

// One side over the block, adding into every other float of the mix.
void renderSide(Reverb& r, int firstLine, float* combState, float& lowCutState, const float* send,
                float* mix, int frames) {
  Line line[6];
  for (int k = 0; k < 6; ++k)
    line[k] = {r.lines + lineTable.start[firstLine + k], Reverb::lineLengths[firstLine + k],
               r.linePos[firstLine + k]};
  const float g1 = r.combGain[0], g2 = r.combGain[1], g3 = r.combGain[2], g4 = r.combGain[3];
  const float ap1 = r.allpassGain[0], ap2 = r.allpassGain[1];
  const float inputGain = r.inputGain, damping = r.damping, lowCut = r.lowCut;
  float c1 = combState[0], c2 = combState[1], c3 = combState[2], c4 = combState[3];
  float h = lowCutState;
  for (int i = 0; i < frames; ++i) {
    const float x = send[i] * inputGain;
    // Combs 2 and 4 take the input inverted, so that before the first echo the four cancel.
    c1 = c1 + damping * (line[0].samples[line[0].pos] * g1 + x - c1);
    line[0].swap(c1);
    c2 = c2 + damping * (line[1].samples[line[1].pos] * g2 - x - c2);
    line[1].swap(c2);
    c3 = c3 + damping * (line[2].samples[line[2].pos] * g3 + x - c3);
    line[2].swap(c3);
    c4 = c4 + damping * (line[3].samples[line[3].pos] * g4 - x - c4);
    line[3].swap(c4);
    const float sum = ((c1 + c2) + c3) + c4;
    float d = line[4].samples[line[4].pos];
    float w = sum + ap1 * d;
    line[4].swap(w);
    const float o1 = d - ap1 * w;
    d = line[5].samples[line[5].pos];
    w = o1 + ap2 * d;
    line[5].swap(w);
    const float o2 = d - ap2 * w;
    h = h + lowCut * (o2 - h);
    mix[2 * i] += o2 - h;
  }
  combState[0] = c1;
  combState[1] = c2;
  combState[2] = c3;
  combState[3] = c4;
  lowCutState = h;
  for (int k = 0; k < 6; ++k) r.linePos[firstLine + k] = line[k].pos;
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
  renderSide(*this, 0, combState, lowCutState[0], send, mix, frames);
  renderSide(*this, 6, combState + 4, lowCutState[1], send, mix + 1, frames);
  if (std::fetestexcept(FE_UNDERFLOW)) clearState();
}

void Reverb::clearState() {
  for (int32_t& pos : linePos) pos = 0;
  for (float& state : combState) state = 0.0f;
  lowCutState[0] = 0.0f;
  lowCutState[1] = 0.0f;
  for (float& sample : lines) sample = 0.0f;
}
