#include "synth/effects/channel_strip.h"

#include <cstring>

#include "synth/block_buffers.h"
#include "synth/synth.h"
#include "dsp/numeric.h"

namespace {

constexpr float sendScale = 0.6000000238418579f;  // full volume and full sends are 0.6

enum ChannelEntry {
  volumeEntry = 0,
  reverbSendEntry = 1,
  delaySendEntry = 2,
  fxOrderEntry = 3,
  boostEntry = 4,
  distortionEntries = 5,
  chorusEntries = 9,
  compressorEntries = 16,
};

}  // namespace

void initChannel(SynthChannel& channel) {
  channel.distortion.init();
  channel.chorus.init();
  channel.compressor.init();
  channel.boost.init();
}

void loadChannelParams(ChannelParams& params, const uint8_t* patch, const uint8_t* controls,
                       float previousReverbSendGain) {
  for (int i = 0; i < ChannelParams::count; ++i)
    params.values[i] = static_cast<float>(patch[patchChannelParamsOffset + i]);
  const int routeCount = patch[patchRouteCountOffset];
  const uint8_t* route = patch + patchRoutesOffset;
  for (int r = 0; r < routeCount; ++r, route += 3) {
    const int source = route[0];
    const int destination = route[2] - patchChannelParamsOffset;
    // Voice destinations and sources that only voices have (envelopes, LFOs, key) are skipped here.
    if (destination < 0 || destination >= ChannelParams::count || source >= 8) continue;
    const float value = source == 0 ? previousReverbSendGain : static_cast<float>(controls[source]);
    const float factor = (static_cast<float>(route[1]) - 64.0f) / 64.0f;
    float moved = value * factor + params.values[destination];
    moved = moved < 0.0f ? 0.0f : moved;
    moved = moved > 128.0f ? 128.0f : moved;
    params.values[destination] = moved;
  }
}

void applyChannelParams(SynthChannel& channel, const ChannelParams& params) {
  const float* p = params.values;
  channel.volume = p[volumeEntry] / 128.0f * sendScale;
  channel.reverbSendGain = p[reverbSendEntry] / 128.0f * sendScale * channel.volume;
  channel.delaySendGain = p[delaySendEntry] / 128.0f * sendScale * channel.volume;
  channel.fxOrder = dsp::roundToInt(p[fxOrderEntry]);
  // Compared bit for bit; a value that differs only in its bits (+0 and -0) merely costs a remap.
  if (channel.appliedOnce &&
      std::memcmp(channel.appliedParams.values + boostEntry, p + boostEntry,
                  sizeof(float) * (ChannelParams::count - boostEntry)) == 0)
    return;
  channel.appliedParams = params;
  channel.appliedOnce = 1;
  channel.distortion.set(p + distortionEntries);
  channel.chorus.set(p + chorusEntries);
  channel.compressor.set(p + compressorEntries);
  channel.boost.set(p[boostEntry]);
}

void processChannel(SynthChannel& channel, int frames) {
  float* buffer = channelBuffer();
  channel.compressor.render(buffer, frames);
  channel.boost.render(buffer, frames);
  if (channel.fxOrder == 0) {
    channel.distortion.renderStereo(buffer, buffer, frames);
    channel.chorus.renderInsert(buffer, frames);
  } else {
    channel.chorus.renderInsert(buffer, frames);
    channel.distortion.renderStereo(buffer, buffer, frames);
  }
  // The sends are mono (left plus right), taken after the whole chain, without pan.
  if (channel.reverbSendGain != 0.0f) {
    const float gain = channel.reverbSendGain;
    float* send = reverbSendBuffer();
    for (int i = 0; i < frames; ++i) send[i] += (buffer[2 * i] + buffer[2 * i + 1]) * gain;
  }
  if (channel.delaySendGain != 0.0f) {
    const float gain = channel.delaySendGain;
    float* send = delaySendBuffer();
    for (int i = 0; i < frames; ++i) send[i] += (buffer[2 * i] + buffer[2 * i + 1]) * gain;
  }
  const float volume = channel.volume;
  float* mix = mixBuffer();
  for (int i = 0; i < 2 * frames; ++i) mix[i] += buffer[i] * volume;
}

void updateChannel(int channelNumber) {
  SynthChannel& channel = synth.channels[channelNumber];
  const uint8_t* controls = synth.channelControls[channelNumber];
  ChannelParams& params = synth.channelParams[channelNumber];
  loadChannelParams(params, synth.findPatch(controls[0]), controls, channel.reverbSendGain);
  applyChannelParams(channel, params);
}
