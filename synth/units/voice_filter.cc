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

// One response as straight-line code; the states live in locals for the block.
template <int response>
void filterBlock(VoiceFilter& f, const float* input, float* output, int count) {
  const float cutoff = f.cutoffCoef;
  const float damping = f.damping;
  const int stride = f.stride;
  float low = f.low;
  float band = f.band;
  for (int j = 0; j < count; ++j) {
    const float x = input[j * stride];
    low = low + cutoff * band;
    float high = x - damping * band - low;
    band = band + cutoff * high;
    low = low + cutoff * band;
    high = x - damping * band - low;
    band = band + cutoff * high;
    float y;
    if constexpr (response == lowPass) y = low;
    else if constexpr (response == bandPass) y = band;
    else if constexpr (response == highPass) y = high;
    else if constexpr (response == notch) y = high + low;
    else y = high + band + low;
    output[j * stride] = y;
  }
  f.low = low;
  f.band = band;
}

}  // namespace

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
