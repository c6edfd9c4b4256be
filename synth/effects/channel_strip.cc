#include "synth/effects/channel_strip.h"

#include <cstring>

#include "synth/block_buffers.h"
#include "synth/patch.h"
#include "dsp/lanes4.h"
#include "dsp/numeric.h"
#if defined(HARBOR_HAVE_LANES8)
#include "synth/kernels/channel_mix_lanes8.h"
#endif

namespace {

constexpr float sendScale = 0.6000000238418579f;  // full volume and full sends are 0.6

// A channel parameter's entry in ChannelParams: its Patch position from the first channel parameter.
consteval int entryOf(std::string_view name) { return schema::patchPosition(name) - schema::channelParamStart; }
constexpr int volumeEntry = entryOf("volume");
constexpr int reverbSendEntry = entryOf("reverb_send");
constexpr int delaySendEntry = entryOf("delay_send");
constexpr int fxOrderEntry = entryOf("fx_order");
constexpr int boostEntry = entryOf("boost");
constexpr int distortionEntries = entryOf("channel.dist.mode");
constexpr int chorusEntries = entryOf("chorus.amount");
constexpr int compressorEntries = entryOf("comp.mode");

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
    params.values[i] = static_cast<float>(patch[schema::channelParamStart + i]);
  const int routeCount = patch[schema::routeCountPosition];
  const uint8_t* route = patch + schema::routesPosition;
  for (int r = 0; r < routeCount; ++r, route += schema::routeSize) {
    const int source = route[schema::routeSourceField];
    const int destination = route[schema::routeDestinationField] - schema::channelParamStart;
    // Voice destinations and sources that only voices have (envelopes, LFOs, key) are skipped here.
    if (destination < 0 || destination >= ChannelParams::count || source > patch::sourceLastController) continue;
    // The velocity source of a channel route is the channel's reverb send gain of the block before:
    // the stored songs sound that way.
    const float value =
        source == patch::sourceVelocity ? previousReverbSendGain : static_cast<float>(controls[source]);
    // The voices' step: the same factor, sum and clamp bit for bit. It sends -0 to 0 where the
    // channel's step once kept -0, but a channel parameter never reaches -0: it starts from a byte
    // (+0 at least) and a sum is -0 only when both terms are.
    params.values[destination] = patch::modulate(params.values[destination], value, route[schema::routeAmountField]);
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

namespace {

// The sends and the mix from frame first on.
void sendAndMix(const SynthChannel& channel, const float* buffer, BlockBuffers& blocks, int first, int frames) {
  if (channel.reverbSendGain != 0.0f) {
    const float gain = channel.reverbSendGain;
    float* send = blocks.reverbSend;
    for (int i = first; i < frames; ++i) send[i] += (buffer[2 * i] + buffer[2 * i + 1]) * gain;
  }
  if (channel.delaySendGain != 0.0f) {
    const float gain = channel.delaySendGain;
    float* send = blocks.delaySend;
    for (int i = first; i < frames; ++i) send[i] += (buffer[2 * i] + buffer[2 * i + 1]) * gain;
  }
  const float volume = channel.volume;
  float* mix = blocks.mix;
  for (int i = 2 * first; i < 2 * frames; ++i) mix[i] += buffer[i] * volume;
}

#if defined(HARBOR_HAVE_LANES4)
// The sends and the mix in one pass, four frames at a time; returns the frames done.
int sendAndMixLanes(const SynthChannel& channel, const float* buffer, BlockBuffers& blocks, int frames) {
  const bool reverb = channel.reverbSendGain != 0.0f, delay = channel.delaySendGain != 0.0f;
  const __m128 reverbGain = _mm_set1_ps(channel.reverbSendGain), delayGain = _mm_set1_ps(channel.delaySendGain);
  const __m128 volume = _mm_set1_ps(channel.volume);
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 first = _mm_loadu_ps(buffer + 2 * i), second = _mm_loadu_ps(buffer + 2 * i + 4);
    const __m128 mono = _mm_add_ps(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)),
                                   _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    if (reverb) {
      float* send = blocks.reverbSend + i;
      _mm_storeu_ps(send, _mm_add_ps(_mm_loadu_ps(send), _mm_mul_ps(mono, reverbGain)));
    }
    if (delay) {
      float* send = blocks.delaySend + i;
      _mm_storeu_ps(send, _mm_add_ps(_mm_loadu_ps(send), _mm_mul_ps(mono, delayGain)));
    }
    float* mix = blocks.mix + 2 * i;
    _mm_storeu_ps(mix, _mm_add_ps(_mm_loadu_ps(mix), _mm_mul_ps(first, volume)));
    _mm_storeu_ps(mix + 4, _mm_add_ps(_mm_loadu_ps(mix + 4), _mm_mul_ps(second, volume)));
  }
  return i;
}
#endif

}  // namespace

void processChannel(SynthChannel& channel, BlockBuffers& blocks, int frames) {
  renderChannelStrip(channel, blocks.channel, frames);
  addChannelToMix(channel, blocks.channel, blocks, frames);
}

void renderChannelStrip(SynthChannel& channel, float* buffer, int frames) {
  renderCompressorAndBoost(channel.compressor, channel.boost, buffer, frames);
  if (channel.fxOrder == 0) {
    channel.distortion.renderStereo(buffer, buffer, frames);
    channel.chorus.renderInsert(buffer, frames);
  } else {
    channel.chorus.renderInsert(buffer, frames);
    channel.distortion.renderStereo(buffer, buffer, frames);
  }
}

void addChannelToMix(const SynthChannel& channel, const float* buffer, BlockBuffers& blocks, int frames) {
  // The sends are mono (left plus right), taken after the whole chain, without pan.
  int i = 0;
#if defined(HARBOR_HAVE_LANES8)
  const ChannelMixGains gains = {channel.reverbSendGain, channel.delaySendGain, channel.volume};
#if defined(HARBOR_HAVE_LANES16)
  if (kernels::avx512()) i = addChannelToMixLanes16(gains, buffer, blocks.mix, blocks.reverbSend, blocks.delaySend, frames);
#endif
  if (kernels::avx2() && i == 0) i = addChannelToMixLanes8(gains, buffer, blocks.mix, blocks.reverbSend, blocks.delaySend, frames);
#endif
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2() && i == 0) i = sendAndMixLanes(channel, buffer, blocks, frames);
#endif
  sendAndMix(channel, buffer, blocks, i, frames);
}

void updateChannel(SynthChannel& channel, ChannelParams& params, const uint8_t* patch, const uint8_t* controls) {
  loadChannelParams(params, patch, controls, channel.reverbSendGain);
  applyChannelParams(channel, params);
}
