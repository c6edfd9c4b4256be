#include "synth/effects/reverb.h"

void Reverb::init() {}
void Reverb::set(const float*) {}
void Reverb::render(const float*, float*, int) {}
void Reverb::clearState() {}
