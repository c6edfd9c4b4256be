#include "synth/effects/channel_strip.h"

#include "synth/block_buffers.h"

void initChannel(SynthChannel&) {}
void updateChannel(int) {}
void processChannel(SynthChannel&, int frames) {
  float* mix = mixBuffer();
  const float* channel = channelBuffer();
  for (int i = 0; i < 2 * frames; ++i) mix[i] += channel[i];
}
