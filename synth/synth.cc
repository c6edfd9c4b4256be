#include "synth/synth.h"

#include <cstring>
#include <type_traits>

#include "speech/speech_synth.h"
#include "synth/block_buffers.h"
#include "dsp/float_environment.h"
#include "synth/patch.h"
#include "dsp/numeric.h"
#include "synth/voice_lanes.h"

static_assert(std::is_trivially_copyable_v<Synth>, "Synth::start clears the engine bytewise");

namespace {

// True when no sample is an infinity or a NaN, judged by the exponent bits alone so that the test
// runs side by side over the block.
bool allFinite(const float* samples, int count) {
  uint32_t nonFinite = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    nonFinite |= (bits & 0x7F800000u) == 0x7F800000u;
  }
  return nonFinite == 0;
}

}  // namespace

void Synth::start(const uint8_t* map, int32_t rate) {
  const FloatEnvironmentScope environment;  // the rate constants round to nearest, whoever calls
  // The speech synthesizer's texts and settings outlive a restart, as a reset message restarts the
  // engine in the middle of a song.
  const SpeechSettings speechSettings = speech.settings;
  const NoiseSeeds seeds = noiseSeeds;  // the engine's own choice of seeds, and where they stand
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  speech.settings = speechSettings;
  noiseSeeds = seeds;
  speech.setSampleRate(static_cast<uint32_t>(rate));
  sampleRate = rate;
  setupRateConstants(rate);
  patchMap = map;
  for (int v = 0; v < voiceCount; ++v) {
    voices[v].init(noiseSeeds);
    voiceChannel[v] = -1;
  }
  for (int ch = 0; ch < channelCount; ++ch) {
    constexpr auto startValues = schema::controllerStartValues();  // full channel volume
    for (int c = 1; c <= schema::controllerCount; ++c) channelControls[ch][c] = startValues[c];
    channels[ch].chorus.lineLeft = chorusLines[ch][0];
    channels[ch].chorus.lineRight = chorusLines[ch][1];
    channels[ch].chorus.indexMask = chorusLineLength - 1;
    initChannel(channels[ch]);
  }
  reverb.init();
  globalDelay.lineLeft = globalDelayLines[0];
  globalDelay.lineRight = globalDelayLines[1];
  globalDelay.indexMask = globalDelayLineLength - 1;
  globalDelay.init();
  speech.init();
  masterCompressor.init();
}

void Synth::applyGlobals(const uint8_t* globals) {
  const FloatEnvironmentScope environment;
  for (int i = 0; i < globalParamCount; ++i) globalParams[i] = static_cast<float>(globals[i]);
  reverb.set(globalParams + schema::globalPosition("reverb.time"));
  globalDelay.set(globalParams + schema::globalPosition("delay.amount"));
  masterCompressor.set(globalParams + schema::globalPosition("master.comp.mode"));
  // byte 0 gives 1/16384, byte 127 exactly 1
  const float lowCut = (globalParams[schema::globalPosition("master.low_cut")] + 1.0f) * 0.0078125f;
  const float highCut = (globalParams[schema::globalPosition("master.high_cut")] + 1.0f) * 0.0078125f;
  lowCutCoef = lowCut * lowCut;
  highCutCoef = highCut * highCut;
}

void Synth::setSpeechTexts(const char* const* texts) { speech.setTexts(texts); }

const uint8_t* Synth::findPatch(uint32_t program) const { return patch::find(patchMap, program); }

void Synth::render(StereoFrame* output, int32_t frameCount) {
  const FloatEnvironmentScope environment;
  int32_t requestFramesLeft = frameCount;
  StereoFrame* cursor = output;
  while (requestFramesLeft != 0) {
    if (blockFramesLeft == 0) {
      beginBlock();
      blockFramesLeft = blockLength;
      renderBlock(blockLength);
    }
    const int32_t n = requestFramesLeft < blockFramesLeft ? requestFramesLeft : blockFramesLeft;
    std::memcpy(cursor, blocks.mix + 2 * (blockLength - blockFramesLeft),
                sizeof(StereoFrame) * static_cast<size_t>(n));
    cursor += n;
    requestFramesLeft -= n;
    blockFramesLeft -= n;
  }
}

void Synth::beginBlock() {
  // Modulation sees the envelope and LFO outputs of the previous step: update, then tick.
  for (int v = 0; v < voiceCount; ++v) {
    if (voiceChannel[v] == -1) continue;
    updateVoice(v);
    voices[v].tick();
    if (voices[v].env1.stage == Envelope::Idle) voiceChannel[v] = -1;
  }
  for (int ch = 0; ch < channelCount; ++ch) {
    const uint8_t* controls = channelControls[ch];
    updateChannel(channels[ch], channelParams[ch], findPatch(controls[0]), controls);
  }
  speech.tick();
}

void Synth::renderBlock(int frames) {
  float* mix = blocks.mix;
  float* reverbSend = blocks.reverbSend;
  float* delaySend = blocks.delaySend;
  std::memset(mix, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  std::memset(reverbSend, 0, sizeof(float) * static_cast<size_t>(frames));
  std::memset(delaySend, 0, sizeof(float) * static_cast<size_t>(frames));

  // Every sounding voice's mono chain first, the filters of up to eight voices side by side; then each
  // channel sums its voices in ascending voice order. A channel without voices is skipped whole.
  int sounding[voiceCount];
  int soundingCount = 0;
  int channelVoices[channelCount][voiceCount];
  int channelVoiceCount[channelCount] = {};
  for (int v = 0; v < voiceCount; ++v) {
    const int32_t ch = voiceChannel[v];
    if (ch < 0) continue;
    sounding[soundingCount++] = v;
    channelVoices[ch][channelVoiceCount[ch]++] = v;
  }
  // Voices are independent of each other here, so they are grouped by their filter setup.
  int groupKey[voiceCount];
  for (int v = 0; v < voiceCount; ++v) groupKey[v] = voiceChannel[v] < 0 ? 0 : filterGroupKey(voices[v]);
  for (int a = 1; a < soundingCount; ++a) {
    const int voice = sounding[a];
    int b = a;
    for (; b > 0 && groupKey[sounding[b - 1]] > groupKey[voice]; --b) sounding[b] = sounding[b - 1];
    sounding[b] = voice;
  }
  for (int first = 0; first < soundingCount; first += maxLaneVoices) {
    const int group = soundingCount - first < maxLaneVoices ? soundingCount - first : maxLaneVoices;
    SynthVoice* groupVoices[maxLaneVoices];
    float* groupBuffers[maxLaneVoices];
    float* groupGains[maxLaneVoices];
    for (int j = 0; j < group; ++j) {
      const int v = sounding[first + j];
      groupVoices[j] = &voices[v];
      groupBuffers[j] = voiceOutput[v];
    }
    if (group == 1) {
      groupVoices[0]->renderOscillators(groupBuffers[0], frames);
      groupVoices[0]->renderFilters(groupBuffers[0], frames);
    } else {
      renderOscillatorLanes(groupVoices, groupBuffers, group, frames);
      renderVoiceFilterLanes(groupVoices, groupBuffers, group, frames);
    }
    for (int j = 0; j < group; ++j) {
      groupVoices[j]->renderDistortion(groupBuffers[j], frames);
      groupGains[j] = voiceGains[sounding[first + j]];
    }
    rampGainLanes(groupVoices, groupGains, group, frames);
  }
  float* channelMix = blocks.channel;
  for (int ch = 0; ch < channelCount; ++ch) {
    if (channelVoiceCount[ch] == 0) continue;
    std::memset(channelMix, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    for (int i = 0; i < channelVoiceCount[ch]; ++i) {
      const int v = channelVoices[ch][i];
      voices[v].mixWithGains(voiceOutput[v], voiceGains[v], channelMix, frames);
    }
    if (ch == speechChannel) speech.render(channelMix, frames);
    processChannel(channels[ch], blocks, frames);
  }
  reverb.render(reverbSend, mix, frames);
  globalDelay.renderSend(delaySend, mix, frames);
  masterFilter(frames);
  masterCompressor.render(mix, frames);
  // An infinity or NaN that reaches the shared effects would stay in their feedback, lines and
  // detectors for the rest of the song. The block that shows one still goes out as it is (so that
  // the fault can be seen), and the shared effects start again from silence; finite blocks are left
  // exactly as they are.
  if (!allFinite(mix, 2 * frames)) clearSharedEffects();
}

void Synth::clearSharedEffects() {
  reverb.clearState();
  globalDelay.init();
  masterCompressor.clearState();
  lowCutStateLeft = 0.0f;
  lowCutStateRight = 0.0f;
  highCutStateLeft = 0.0f;
  highCutStateRight = 0.0f;
}

void Synth::masterFilter(int frames) {
  // One-pole low cut, then one-pole high cut, per side; a high-cut coefficient of exactly 1 bypasses
  // the high cut. Both sides in one loop so that their recurrences overlap.
  float* mix = blocks.mix;
  const float lowCut = lowCutCoef;
  const float highCut = highCutCoef;
  float lowLeft = lowCutStateLeft, lowRight = lowCutStateRight;
  float highLeft = highCutStateLeft, highRight = highCutStateRight;
  if (highCut == 1.0f) {
    for (int i = 0; i < frames; ++i) {
      const float left = mix[2 * i] - lowLeft;
      const float right = mix[2 * i + 1] - lowRight;
      lowLeft = lowLeft + lowCut * left;
      lowRight = lowRight + lowCut * right;
      mix[2 * i] = left;
      mix[2 * i + 1] = right;
    }
  } else {
    for (int i = 0; i < frames; ++i) {
      const float left = mix[2 * i] - lowLeft;
      const float right = mix[2 * i + 1] - lowRight;
      lowLeft = lowLeft + lowCut * left;
      lowRight = lowRight + lowCut * right;
      highLeft = highLeft + highCut * (left - highLeft);
      highRight = highRight + highCut * (right - highRight);
      mix[2 * i] = highLeft;
      mix[2 * i + 1] = highRight;
    }
  }
  lowCutStateLeft = lowLeft;
  lowCutStateRight = lowRight;
  highCutStateLeft = highLeft;
  highCutStateRight = highRight;
}
