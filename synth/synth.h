#pragma once
#include <cstdint>

#include "synth/block_buffers.h"
#include "synth/effects/channel_strip.h"
#include "synth/effects/compressor.h"
#include "synth/effects/cut_filters.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "dsp/stereo_frame.h"
#include "speech/speech_controls.h"
#include "speech/speech_synth.h"
#include "synth/param_schema.h"
#include "synth/voice.h"

constexpr int voiceCount = 32;
constexpr int channelCount = 16;
using schema::globalParamCount;
constexpr int globalDelayLineLength = 32768;  // frames, a power of two
constexpr int chorusLineLength = 2048;

struct Synth;

// A block's rendering work, listed at its start: the sounding voices in the order of their filter
// groups, the groups, and the channels that have sounding voices, each with its voices.
struct BlockWork {
  int32_t voices[voiceCount];          // the sounding voices, ordered by filter group key
  int32_t groupStart[voiceCount + 1];  // group g renders voices[groupStart[g] .. groupStart[g + 1])
  int32_t groupCount;
  int32_t channels[channelCount];      // ascending
  int32_t soundingChannels;
  int32_t channelVoiceCount[channelCount];
  int32_t channelVoices[channelCount][voiceCount];  // ascending
};

constexpr uint32_t allVoices = 0xFFFFFFFFu;  // a set of voices, one bit each
static_assert(voiceCount == 32, "a set of voices is one 32-bit word");

// Renders a block's sounding channels on several threads. start shares them out and returns at
// once; finish takes part until each of them has been rendered whole, by renderChannelSet with the
// set of its voices on one of the threads, into its row of channelRows, and gives the channels
// rendered as bits. The engine then adds the rows into the mix and sends in ascending channel order,
// so that the block has the bits of a render on one thread. Between the two the engine's thread
// finishes the block before with the shared effects.
struct BlockSpreader {
  void (*start)(void* context, Synth& engine, int frames);  // null: the caller's thread does it all
  uint32_t (*finish)(void* context, Synth& engine);
  void* context;
  float (*channelRows)[2 * maxBlockFrames];
};

// The synthesizer engine. It owns all its state, delay lines and work buffers included, so engines
// can play side by side; at about 650 KB it wants static or heap storage, zero-initialised. Audio is
// made in control blocks of blockLength frames: all control-rate work at the block start, then the
// whole block into the mix buffer, from which render requests of any length are served.
struct Synth {
  // The song's PatchMap, read only; its bytes do not change while the engine plays it, so that an
  // update whose inputs are those of the one before can be skipped.
  const uint8_t* patchMap;
  // Its size in bytes, when known: then a program change to a program without a whole Patch in
  // range is ignored. 0 takes every program as the song's (a validated song selects only those).
  uint32_t patchMapBytes;
  uint32_t runningStatus;      // last MIDI status byte taken, 0 = none
  uint32_t allocationCounter;  // voice allocations since start
  int32_t sampleRate;          // Hz
  int32_t voiceChannel[voiceCount];  // owning channel, -1 = free
  uint32_t voiceStamp[voiceCount];   // allocationCounter at the voice's last allocation
  uint8_t channelControls[channelCount][schema::controllerCount + 1];  // program, then controllers 1..7
  int32_t blockFramesLeft;     // frames of the current block not yet handed out
  float voiceParams[voiceCount][schema::voiceParamCount];
  SynthVoice voices[voiceCount];
  ChannelParams channelParams[channelCount];
  SynthChannel channels[channelCount];
  // What each channel's last update was made from. The same Patch, controllers and reverb send gain
  // to start from give the same parameters and settings again, so that update is skipped.
  struct ChannelInputs {
    const uint8_t* patch;  // null: none yet
    uint8_t controls[schema::controllerCount + 1];
    float reverbSendGain;
  };
  ChannelInputs channelInputs[channelCount];
  float globalParams[globalParamCount];
  Reverb reverb;
  ModDelay globalDelay;
  Compressor masterCompressor;
  CutFilters masterCuts;  // the master filter, ahead of the master compressor
  SpeechSynth speech;  // the insert of the speech channel
  NoiseSeeds noiseSeeds;  // where the voices' seeds come from; kept by a restart
  // The storage the units work in: the delay lines behind the global delay's and the choruses'
  // pointers, each voice's mono chain and ramped gains of the block, and the block's buffers.
  float globalDelayLines[2][globalDelayLineLength];
  float chorusLines[channelCount][2][chorusLineLength];
  alignas(16) float voiceOutput[voiceCount][maxBlockFrames];
  alignas(16) float voiceGains[voiceCount][maxBlockFrames];
  alignas(64) BlockBuffers blocks;
  BlockWork work;
  BlockSpreader spreader;  // kept by a restart

  void start(const uint8_t* patchMap, int32_t sampleRate);
  void applyGlobals(const uint8_t* globals);
  void setSpeechTexts(const char* const* texts);
  void handleMidi(const uint8_t* midiBuffer);
  void render(StereoFrame* output, int32_t frameCount);

  const uint8_t* findPatch(uint32_t program) const;  // the Patch of a program number
  void updateVoice(int voice);  // reload a voice's parameters from its Patch through the routes

  // Block schedule.
  void beginBlock();
  void clearBlockSums(int frames);  // the mix and both sends to silence, before the channels add in
  void renderBlock(int frames);
  // On several threads: the block begun before (or now), its rows added, the next block begun and
  // shared out when nextFollows (the request goes on past this block, so no message comes between),
  // and this block finished meanwhile.
  void renderSpreadBlock(bool begun, bool nextFollows);
  void finishBlock(int frames);  // the shared effects and the master chain over the mix
  // The parts of a block's rendering, for a set of voices: all voices of the channels it renders.
  void updateVoices(uint32_t voiceSet);  // their control step; a voice whose envelope ended is freed
  void listBlockWork(BlockWork& list, uint32_t voiceSet) const;
  void renderVoiceGroup(const BlockWork& list, int group, int frames);
  // A listed channel's voices, its speech and its strip into row (stereo, interleaved).
  void renderChannel(const BlockWork& list, int channel, float* row, int frames);
  // The set's voices updated, rendered and summed, each sounding channel through its strip into its
  // row; returns the channels rendered. Sets of the voices of different channels may render on
  // different threads at once: each touches only its voices, its channels and (channel 15) the speech.
  uint32_t renderChannelSet(BlockWork& list, uint32_t voiceSet, float (*rows)[2 * maxBlockFrames], int frames);
  void masterFilter(int frames);
  void clearSharedEffects();  // reverb, global delay and master chain back to silence

  // MIDI handlers: each reads its data bytes at data and returns the position after them.
  const uint8_t* noteOff(int channel, const uint8_t* data);
  const uint8_t* noteOn(int channel, const uint8_t* data);
  const uint8_t* controlChange(int channel, const uint8_t* data);
  const uint8_t* programChange(int channel, const uint8_t* data);
  void systemMessage(int channelNibble);
  void releaseNote(int channel, int32_t key);
  int chooseVoice(int channel);  // -1 when the channel may hold no voice
};

