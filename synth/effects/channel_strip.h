#pragma once
#include <cstdint>

#include "synth/block_buffers.h"
#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/param_schema.h"
#include "synth/units/distortion.h"

// The effect part of one channel: compressor, bass boost, distortion and chorus in the patch's
// order, then volume into the mix and the mono reverb and delay sends. Settings are rebuilt every
// block from the channel's Patch and its routes; a channel without voices is not processed.
// The channel parameters as floats on the 0..128 scale: Patch bytes 59..83, moved by routes.
struct ChannelParams {
  static constexpr int count = schema::channelParamCount;
  float values[count];
};

struct SynthChannel {
  float volume;          // into the mix
  float reverbSendGain;  // into the reverb send, includes the volume
  float delaySendGain;   // into the delay send, includes the volume
  int32_t fxOrder;       // 0: distortion before chorus; otherwise chorus first
  BassBoost boost;
  Distortion distortion;  // stereo form
  ModDelay chorus;        // lines of 2048 samples
  Compressor compressor;
  // The unit parameters of the last update. Setting a unit twice with the same parameters changes
  // nothing, so an update whose parameters are unchanged skips the units' (costly) mapping.
  ChannelParams appliedParams;
  int32_t appliedOnce;  // 0 until the first update: zero-filled storage is not a set state
};

void initChannel(SynthChannel& channel);  // after the chorus lines and mask are given
// Once per block: the channel's parameters from its Patch, moved by the routes with the channel's
// controllers (controls: program, then controllers 1..7), and the strip's settings from them.
void updateChannel(SynthChannel& channel, ChannelParams& params, const uint8_t* patch, const uint8_t* controls);
void processChannel(SynthChannel& channel, BlockBuffers& blocks, int frames);  // blocks.channel into the mix and sends
// The two halves of processChannel: the strip over buffer in place, then buffer added into the mix
// and sends. Rendered on several threads, strips run side by side and the additions in channel order.
void renderChannelStrip(SynthChannel& channel, float* buffer, int frames);
void addChannelToMix(const SynthChannel& channel, const float* buffer, BlockBuffers& blocks, int frames);

// The two halves of updateChannel.
void loadChannelParams(ChannelParams& params, const uint8_t* patch, const uint8_t* controls,
                       float previousReverbSendGain);
void applyChannelParams(SynthChannel& channel, const ChannelParams& params);
