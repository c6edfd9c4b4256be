#pragma once
#include <atomic>
#include <cstdint>

#include "dsp/stereo_frame.h"

struct SongRenderer;

// Joins a SongRenderer to the sound output: the output's callback renders the song, or zeros while
// halted. One global instance, as there is one sound output, in zero-initialised storage.
//
// States: halted (playing 0, halted 1; after open and stop) delivers zeros; playing (1, 0) renders the
// song; song ended (0, 0) renders the renderer's engine alone.
struct Transport {
  std::atomic<uint32_t> playing;          // the song has steps left; shared with the feeder thread
  std::atomic<uint32_t> halted;           // the callback delivers zeros; shared with the feeder thread
  std::atomic<uint32_t> framesDelivered;  // every frame handed to the output since open, silence included
  int32_t positionLatch;                  // output byte position at which the song began
  // The song time heard in bytes, in 64 bits, so that it goes on past 2^31 bytes (about 3.4 hours)
  // where the output position and the latch, both 32-bit, wrap: elapsedMs adds the signed change of
  // their 32-bit difference since its previous call. Main thread only.
  int64_t heardBytes;
  uint32_t heardDifference;  // the 32-bit difference of position and latch at that call
  std::atomic<uint32_t> rendering;        // set while the callback runs; play waits for it to clear
  SongRenderer* renderer;                 // the song the output plays, from open on

  // Takes the opened renderer and starts the output, halted. When the renderer's image could not be
  // used the transport stays halted for good: the output gets zeros and play starts nothing.
  void open(SongRenderer& renderer, void* window);
  // Restarts the song from its beginning; the first step comes with the first frame rendered after it.
  // Safe at any moment: it waits for a render pass in progress.
  void play();
  void stop();
  void close();
  // Song time heard, from the output position; negative while earlier output is still being heard.
  // Right across the output position's wrap and beyond 2^31 bytes heard, as long as it is asked at
  // least once every 3.4 hours; it stays at the largest 32-bit value after 24 days.
  int32_t elapsedMs();

  // The RenderCallback handed to SoundOut; always returns 0.
  static uint32_t render(uint32_t context, StereoFrame* buffer, uint32_t count);
};

extern Transport transport;
