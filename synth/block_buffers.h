#pragma once
#include "dsp/stereo_frame.h"

// Work storage of one control block, owned by the engine and handed to the stages that fill it;
// every stage clears what it accumulates into. Stereo buffers are interleaved floats (left, right)
// so that units can run over them as plain float arrays. The mix holds the block while the engine
// serves it to render requests of any length.
constexpr int maxBlockFrames = 280;

struct BlockBuffers {
  float channel[2 * maxBlockFrames];   // one channel's voices, then its strip, interleaved
  float reverbSend[maxBlockFrames];    // mono, summed over channels
  float delaySend[maxBlockFrames];     // mono, summed over channels
  float mix[2 * maxBlockFrames];       // the block's master mix, interleaved
};
