#include "synth/units/voice_filter.h"

void VoiceFilter::init() { stride = 1; }
void VoiceFilter::set(const float*) {}
void VoiceFilter::render(const float* input, float* output, int count) {
  for (int i = 0; i < count; ++i) output[i * stride] = input[i * stride];
}
