#include "synth/effects/mod_delay.h"

void ModDelay::init() {}
void ModDelay::set(const float*) {}
void ModDelay::renderInsert(float*, int) {}
void ModDelay::renderSend(const float*, float*, int) {}
