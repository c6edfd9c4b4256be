#include "synth/effects/bass_boost.h"

void BassBoost::init() {}
void BassBoost::set(float) {}
void BassBoost::render(float*, int) {}
