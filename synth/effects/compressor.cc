#include "synth/effects/compressor.h"

void Compressor::init() {}
void Compressor::set(const float*) {}
void Compressor::render(float*, int) {}
