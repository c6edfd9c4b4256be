#pragma once
#include <atomic>
#include <cstdint>

#include "synth/stereo_frame.h"

// Joins the Sequencer to the sound output and places every sequencer step on its exact frame.
// One global instance in zero-initialised storage.
struct Transport {
  std::atomic<uint32_t> playing;  // the Sequencer is running; shared with the feeder thread
  std::atomic<uint32_t> halted;   // the callback delivers zeros; shared with the feeder thread
  uint32_t framesDelivered;       // every frame handed to the output since open, silence included
  uint32_t framesUntilEvent;      // frames before the next Sequencer step; 0xFFFFFFFF after the end
  uint32_t remainder;             // fractional frame, in 1/tickDivisor of a frame
  int32_t positionLatch;          // output byte position at which the song began

  void open(const uint8_t* image, void* window);
  void play();
  void stop();
  void close();
  int32_t elapsedMs();

  // The RenderCallback handed to SoundOut; always returns 0.
  static uint32_t render(uint32_t context, StereoFrame* buffer, uint32_t count);
};

extern Transport transport;
