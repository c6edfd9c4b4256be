#pragma once
#include "dsp/stereo_frame.h"

// Work storage of one control block, shared by the engine, its units and its effects. Static and
// zero at program start; every stage clears what it accumulates into. Stereo buffers are interleaved
// floats (left, right) so that units can run over them as plain float arrays.
constexpr int maxBlockFrames = 280;

struct BlockBuffers {
  // voice and filter lie back to back: together they are the compressors' detector scratch of
  // maxBlockFrames float pairs.
  float voiceAndFilter[2 * maxBlockFrames];
  float channel[2 * maxBlockFrames];   // one channel's voices, then its strip, interleaved
  float reverbSend[maxBlockFrames];    // mono, summed over channels
  float delaySend[maxBlockFrames];     // mono, summed over channels
  float mix[2 * maxBlockFrames];       // the block's master mix, interleaved
};
extern BlockBuffers blockBuffers;

inline float* voiceBuffer() { return blockBuffers.voiceAndFilter; }
inline float* filterBuffer() { return blockBuffers.voiceAndFilter + maxBlockFrames; }
inline float* detectorScratch() { return blockBuffers.voiceAndFilter; }
inline float* channelBuffer() { return blockBuffers.channel; }
inline float* reverbSendBuffer() { return blockBuffers.reverbSend; }
inline float* delaySendBuffer() { return blockBuffers.delaySend; }
inline float* mixBuffer() { return blockBuffers.mix; }
