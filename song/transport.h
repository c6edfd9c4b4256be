#pragma once
#include <atomic>
#include <cstdint>

#include "dsp/stereo_frame.h"

// Joins the Sequencer to the sound output and places every sequencer step on its exact frame.
// One global instance in zero-initialised storage.
//
// States: halted (playing 0, halted 1; after open and stop) delivers zeros; playing (1, 0) renders the
// Synth and steps the Sequencer at its ticks; song ended (0, 0) renders the Synth alone.
struct Transport {
  std::atomic<uint32_t> playing;          // the Sequencer is running; shared with the feeder thread
  std::atomic<uint32_t> halted;           // the callback delivers zeros; shared with the feeder thread
  std::atomic<uint32_t> framesDelivered;  // every frame handed to the output since open, silence included
  uint32_t framesUntilEvent;              // frames before the next Sequencer step; 0xFFFFFFFF after the end
  uint32_t remainder;                     // fractional frame, in 1/tickDivisor of a frame
  int32_t positionLatch;                  // output byte position at which the song began
  // The song time heard in bytes, in 64 bits, so that it goes on past 2^31 bytes (about 3.4 hours)
  // where the output position and the latch, both 32-bit, wrap: elapsedMs adds the signed change of
  // their 32-bit difference since its previous call. Main thread only.
  int64_t heardBytes;
  uint32_t heardDifference;  // the 32-bit difference of position and latch at that call
  std::atomic<uint32_t> rendering;        // set while the callback runs; play waits for it to clear
  bool songUsable;                        // the last open parsed the image; play starts nothing otherwise

  // Parses the image, resets the Sequencer and starts the output, halted. When the image does not parse
  // (or its ticksPerBeat gives no usable divisor), the Sequencer and the Synth are left alone and the
  // transport stays halted for good: the output gets zeros and play starts nothing.
  void open(const uint8_t* image, void* window);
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
