#include "synth/units/voice_filter.h"

#include "synth/units/numeric.h"

void VoiceFilter::init() {
  low = 0.0f;
  band = 0.0f;
  stride = 1;
}

void VoiceFilter::set(const float* params) {
  mode = dsp::roundToInt(params[0]);
  cutoffCoef = dsp::expScale10(params[1] / 128.0f) * rateRatio;
  damping = 1.0f - params[2] / 128.0f;
}

namespace {

enum Response { lowPass = 1, bandPass = 2, highPass = 3, notch = 4, peak = 5 };

// One sample of the doubled recurrence; returns the response's output.
template <int response>
inline float step(float x, float cutoff, float damping, float& low, float& band) {
  low = low + cutoff * band;
  float high = x - damping * band - low;
  band = band + cutoff * high;
  low = low + cutoff * band;
  high = x - damping * band - low;
  band = band + cutoff * high;
  if constexpr (response == lowPass) return low;
  else if constexpr (response == bandPass) return band;
  else if constexpr (response == highPass) return high;
  else if constexpr (response == notch) return high + low;
  else return high + band + low;
}

// One response as straight-line code; the states live in locals for the block.
template <int response>
void filterBlock(VoiceFilter& f, const float* input, float* output, int count) {
  const float cutoff = f.cutoffCoef;
  const float damping = f.damping;
  const int stride = f.stride;
  float low = f.low;
  float band = f.band;
  for (int j = 0; j < count; ++j) {
    output[j * stride] = step<response>(input[j * stride], cutoff, damping, low, band);
  }
  f.low = low;
  f.band = band;
}

template <int response>
void filterPair(VoiceFilter& left, VoiceFilter& right, const float* input, float* output, int frames) {
  const float leftCutoff = left.cutoffCoef, leftDamping = left.damping;
  const float rightCutoff = right.cutoffCoef, rightDamping = right.damping;
  float leftLow = left.low, leftBand = left.band, rightLow = right.low, rightBand = right.band;
  for (int i = 0; i < frames; ++i) {
    const float l = step<response>(input[2 * i], leftCutoff, leftDamping, leftLow, leftBand);
    const float r = step<response>(input[2 * i + 1], rightCutoff, rightDamping, rightLow, rightBand);
    output[2 * i] = l;
    output[2 * i + 1] = r;
  }
  left.low = leftLow;
  left.band = leftBand;
  right.low = rightLow;
  right.band = rightBand;
}

}  // namespace

void VoiceFilter::renderPair(VoiceFilter& left, VoiceFilter& right, const float* input, float* output,
                             int frames) {
  const int response = left.mode & 7;
  if (response != (right.mode & 7) || left.stride != 2 || right.stride != 2) {
    left.render(input, output, frames);
    right.render(input + 1, output + 1, frames);
    return;
  }
  switch (response) {
    case lowPass: filterPair<lowPass>(left, right, input, output, frames); break;
    case bandPass: filterPair<bandPass>(left, right, input, output, frames); break;
    case highPass: filterPair<highPass>(left, right, input, output, frames); break;
    case notch: filterPair<notch>(left, right, input, output, frames); break;
    case peak: filterPair<peak>(left, right, input, output, frames); break;
    default:
      left.render(input, output, frames);
      right.render(input + 1, output + 1, frames);
      break;
  }
}

void VoiceFilter::render(const float* input, float* output, int count) {
  switch (mode & 7) {
    case lowPass: filterBlock<lowPass>(*this, input, output, count); break;
    case bandPass: filterBlock<bandPass>(*this, input, output, count); break;
    case highPass: filterBlock<highPass>(*this, input, output, count); break;
    case notch: filterBlock<notch>(*this, input, output, count); break;
    case peak: filterBlock<peak>(*this, input, output, count); break;
    default:
      // Bypass is only reached with stride 1: the distortion unit selects responses 1 to 5.
      if (input != output)
        for (int j = 0; j < count; ++j) output[j] = input[j];
      break;
  }
}
