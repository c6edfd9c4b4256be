#include "synth/units/distortion.h"

void Distortion::init() {}
void Distortion::set(const float*) {}
void Distortion::renderMono(const float* input, float* output, int count) {
  if (input != output) for (int i = 0; i < count; ++i) output[i] = input[i];
}
void Distortion::renderStereo(const float* input, float* output, int frames) {
  renderMono(input, output, 2 * frames);
}
