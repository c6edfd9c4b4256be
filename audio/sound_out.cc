#include "audio/sound_out.h"

SoundOut soundOut;

void selectOutputDevice(OutputDevice) {}

bool SoundOut::start(RenderCallback, uint32_t, void*) { return false; }
void SoundOut::close() {}
int32_t SoundOut::position() { return -65536; }
void SoundOut::setVolume(float) {}
void SoundOut::wake() {}
