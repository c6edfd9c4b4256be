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
  const BlockSpreader threads = spreader;  // the threads it renders on
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  speech.settings = speechSettings;
  noiseSeeds = seeds;
  spreader = threads;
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
  masterCuts.lowCutCoef = lowCut * lowCut;
  masterCuts.highCutCoef = highCut * highCut;
}

void Synth::setSpeechTexts(const char* const* texts) { speech.setTexts(texts); }

const uint8_t* Synth::findPatch(uint32_t program) const { return patch::find(patchMap, program); }

void Synth::render(StereoFrame* output, int32_t frameCount) {
  const FloatEnvironmentScope environment;
  int32_t requestFramesLeft = frameCount;
  StereoFrame* cursor = output;
  bool nextBegun = false;  // on several threads: the next block is begun and shared out already
  while (requestFramesLeft != 0) {
    if (blockFramesLeft == 0) {
      blockFramesLeft = blockLength;
      if (spreader.start == nullptr) {
        beginBlock();
        renderBlock(blockLength);
      } else {
        const bool nextFollows = requestFramesLeft > blockLength;
        renderSpreadBlock(nextBegun, nextFollows);
        nextBegun = nextFollows;
      }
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
  // On several threads the voices are updated where they are rendered: a voice depends only on its
  // own state and its channel's controllers, not on the channels' updates or the speech.
  if (spreader.start == nullptr) updateVoices(allVoices);
  for (int ch = 0; ch < channelCount; ++ch) {
    const uint8_t* controls = channelControls[ch];
    const uint8_t* patch = findPatch(controls[0]);
    ChannelInputs& inputs = channelInputs[ch];
    // Compared bit for bit: a reverb send gain that differs only in its bits merely costs an update.
    if (inputs.patch == patch && std::memcmp(inputs.controls, controls, sizeof inputs.controls) == 0 &&
        dsp::floatToBits(inputs.reverbSendGain) == dsp::floatToBits(channels[ch].reverbSendGain)) {
      continue;
    }
    inputs.patch = patch;
    std::memcpy(inputs.controls, controls, sizeof inputs.controls);
    inputs.reverbSendGain = channels[ch].reverbSendGain;
    updateChannel(channels[ch], channelParams[ch], patch, controls);
  }
  speech.tick();
}

void Synth::clearBlockSums(int frames) {
  std::memset(blocks.mix, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  std::memset(blocks.reverbSend, 0, sizeof(float) * static_cast<size_t>(frames));
  std::memset(blocks.delaySend, 0, sizeof(float) * static_cast<size_t>(frames));
}

void Synth::renderBlock(int frames) {
  clearBlockSums(frames);

  // Every sounding voice's mono chain first, the filters of up to thirty-two voices side by side; then
  // each channel sums its voices in ascending voice order. A channel without voices is skipped whole.
  listBlockWork(work, allVoices);
  for (int g = 0; g < work.groupCount; ++g) renderVoiceGroup(work, g, frames);
  for (int i = 0; i < work.soundingChannels; ++i) {
    const int ch = work.channels[i];
    renderChannel(work, ch, blocks.channel, frames);
    addChannelToMix(channels[ch], blocks.channel, blocks, frames);
  }
  finishBlock(frames);
}

void Synth::renderSpreadBlock(bool begun, bool nextFollows) {
  // Each thread renders whole channels, voices and strips, into their own rows, and the rows go into
  // the mix and sends in ascending channel order with the one-thread operations. The shared effects
  // depend on no channel's or voice's state and the next block's control work on no shared effect,
  // so this block is finished while the threads render the next one.
  const int frames = blockLength;
  if (!begun) {
    beginBlock();
    spreader.start(spreader.context, *this, frames);
  }
  clearBlockSums(frames);
  const uint32_t rendered = spreader.finish(spreader.context, *this);
  for (int ch = 0; ch < channelCount; ++ch) {
    if ((rendered >> ch & 1u) != 0) addChannelToMix(channels[ch], spreader.channelRows[ch], blocks, frames);
  }
  if (nextFollows) {
    beginBlock();
    spreader.start(spreader.context, *this, frames);
  }
  finishBlock(frames);
}

void Synth::finishBlock(int frames) {
  float* mix = blocks.mix;
  reverb.render(blocks.reverbSend, mix, frames);
  globalDelay.renderSend(blocks.delaySend, mix, frames);
  renderCutsAndCompressor(masterCuts, masterCompressor, mix, frames);
  // An infinity or NaN that reaches the shared effects would stay in their feedback, lines and
  // detectors for the rest of the song. The block that shows one still goes out as it is (so that
  // the fault can be seen), and the shared effects start again from silence; finite blocks are left
  // exactly as they are.
  if (!allFinite(mix, 2 * frames)) clearSharedEffects();
}

void Synth::updateVoices(uint32_t voiceSet) {
  // Modulation sees the envelope and LFO outputs of the previous step: update, then tick. A voice
  // depends on no other voice, so all are updated first and then all ticked, which lets the ticks'
  // long chains of arithmetic overlap.
  static_assert(voiceCount <= SynthVoice::maxTickedTogether);
  SynthVoice* sounding[voiceCount];
  int soundingCount = 0;
  for (int v = 0; v < voiceCount; ++v) {
    if ((voiceSet >> v & 1u) == 0 || voiceChannel[v] == -1) continue;
    updateVoice(v);
    sounding[soundingCount++] = &voices[v];
  }
  SynthVoice::tickSeveral(sounding, soundingCount);
  for (int i = 0; i < soundingCount; ++i) {
    if (sounding[i]->env1.stage == Envelope::Idle) voiceChannel[sounding[i] - voices] = -1;
  }
}

void Synth::listBlockWork(BlockWork& list, uint32_t voiceSet) const {
  int soundingCount = 0;
  list.soundingChannels = 0;
  for (int ch = 0; ch < channelCount; ++ch) list.channelVoiceCount[ch] = 0;
  for (int v = 0; v < voiceCount; ++v) {
    if ((voiceSet >> v & 1u) == 0) continue;
    const int32_t ch = voiceChannel[v];
    if (ch < 0) continue;
    list.voices[soundingCount++] = v;
    list.channelVoices[ch][list.channelVoiceCount[ch]++] = v;
  }
  for (int ch = 0; ch < channelCount; ++ch) {
    if (list.channelVoiceCount[ch] != 0) list.channels[list.soundingChannels++] = ch;
  }
  // Voices are independent of each other here, so they are grouped by their filter setup.
  int groupKey[voiceCount];
  for (int i = 0; i < soundingCount; ++i) groupKey[list.voices[i]] = filterGroupKey(voices[list.voices[i]]);
  int32_t* sounding = list.voices;
  for (int a = 1; a < soundingCount; ++a) {
    const int voice = sounding[a];
    int b = a;
    for (; b > 0 && groupKey[sounding[b - 1]] > groupKey[voice]; --b) sounding[b] = sounding[b - 1];
    sounding[b] = voice;
  }
  list.groupCount = 0;
  for (int first = 0; first < soundingCount; first += maxLaneVoices) list.groupStart[list.groupCount++] = first;
  list.groupStart[list.groupCount] = soundingCount;
}

void Synth::renderVoiceGroup(const BlockWork& list, int g, int frames) {
  const int first = list.groupStart[g];
  const int group = list.groupStart[g + 1] - first;
  // Cleared: GCC cannot see that the lanes read only the first group entries, which are filled.
  SynthVoice* groupVoices[maxLaneVoices] = {};
  float* groupBuffers[maxLaneVoices] = {};
  float* groupGains[maxLaneVoices];
  for (int j = 0; j < group; ++j) {
    const int v = list.voices[first + j];
    groupVoices[j] = &voices[v];
    groupBuffers[j] = voiceOutput[v];
  }
  bool distortionFiltered = false;  // the lanes ran the distortion filters
  if (group == 1) {
    groupVoices[0]->renderOscillators(groupBuffers[0], frames);
    groupVoices[0]->renderFilters(groupBuffers[0], frames);
  } else {
    renderOscillatorLanes(groupVoices, groupBuffers, group, frames);
    distortionFiltered = renderVoiceFilterLanes(groupVoices, groupBuffers, group, frames);
  }
  for (int j = 0; j < group; ++j) {
    if (!distortionFiltered || !groupVoices[j]->distortion.filters()) {
      groupVoices[j]->renderDistortion(groupBuffers[j], frames);
    }
    groupGains[j] = voiceGains[list.voices[first + j]];
  }
  rampGainLanes(groupVoices, groupGains, group, frames);
}

void Synth::renderChannel(const BlockWork& list, int ch, float* row, int frames) {
  std::memset(row, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  for (int i = 0; i < list.channelVoiceCount[ch]; ++i) {
    const int v = list.channelVoices[ch][i];
    voices[v].mixWithGains(voiceOutput[v], voiceGains[v], row, frames);
  }
  if (ch == speechChannel) speech.render(row, frames);
  renderChannelStrip(channels[ch], row, frames);
}

uint32_t Synth::renderChannelSet(BlockWork& list, uint32_t voiceSet, float (*rows)[2 * maxBlockFrames],
                                 int frames) {
  updateVoices(voiceSet);
  listBlockWork(list, voiceSet);
  for (int g = 0; g < list.groupCount; ++g) renderVoiceGroup(list, g, frames);
  uint32_t rendered = 0;
  for (int i = 0; i < list.soundingChannels; ++i) {
    const int ch = list.channels[i];
    renderChannel(list, ch, rows[ch], frames);
    rendered |= 1u << ch;
  }
  return rendered;
}

void Synth::clearSharedEffects() {
  reverb.clearState();
  globalDelay.init();
  masterCompressor.clearState();
  masterCuts.clearState();
}

void Synth::masterFilter(int frames) { masterCuts.render(blocks.mix, frames); }
