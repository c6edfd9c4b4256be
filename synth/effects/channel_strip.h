#pragma once
#include <cstdint>

#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/units/distortion.h"

// The effect part of one channel. Placeholder until the channel strip lands: adds the channel's
// buffer to the mix unchanged.
struct SynthChannel {
  float volume;
  float reverbSendGain;
  float delaySendGain;
  int32_t fxOrder;
  BassBoost boost;
  Distortion distortion;
  ModDelay chorus;
  Compressor compressor;
};

struct ChannelParams {
  float values[25];
};

void initChannel(SynthChannel& channel);
void updateChannel(int channelNumber);
void processChannel(SynthChannel& channel, int frames);
