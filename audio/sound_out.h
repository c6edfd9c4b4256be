#pragma once
#include <atomic>
#include <cstdint>

#include "platform/audio_device.h"
#include "platform/threads.h"
#include "dsp/stereo_frame.h"

// Asks for count frames; must fill them all. The result is ignored.
using RenderCallback = uint32_t (*)(uint32_t context, StereoFrame* buffer, uint32_t count);

// Which device the next SoundOut::start opens. The player takes the system's; offline tools take
// none, so that start fails at its first step and nothing plays. None until selected.
enum class OutputDevice { System, None };
void selectOutputDevice(OutputDevice device);
// Any other device, such as a test's own.
void selectOutputDevice(AudioDeviceCreator create);

constexpr uint32_t ringBytes = 65536;        // 16384 frames, about 371.5 ms at 44100 Hz
constexpr uint32_t ringFrames = ringBytes / 4;
constexpr uint32_t firstPosition = 0u - ringBytes;  // -65536 as a 32-bit count: a ring of silence first

// The sound output stream: a looping ring of 16-bit stereo PCM on the sound device, refilled by a
// feeder thread behind the play cursor, so that every rendered byte is heard one ring after it was
// written. One global instance in zero-initialised storage.
//
// The feeder thread holds `lock` for a whole refill, rendering included; the position query holds
// it only around its play-cursor read. writePos and bytesPlayed are written by the feeder inside the
// lock and read by the query after it left the lock.
struct SoundOut {
  AudioBuffer* streamBuffer;   // the ring
  AudioBuffer* primaryBuffer;  // the card's own mix buffer
  AudioDevice* device;
  RenderCallback callback;
  uint32_t context;                  // handed back to the callback unchanged
  std::atomic<float> volumeFactor;   // volume × 32768; read by the feeder thread
  std::atomic<uint32_t> stopRequested;  // not zero asks the feeder thread to end
  PlatformThread thread;             // the feeder thread
  RingRegions currentLock;           // the ring range being refilled
  uint32_t playCursor;               // as read by the feeder thread
  std::atomic<uint32_t> writePos;    // ring offset up to which rendered data stands, multiple of 32
  WakeEvent wakeEvent;               // ends the feeder's wait early
  bool wakeEventCreated;
  PlatformLock lock;
  bool lockCreated;
  uint32_t queryCursor;                     // play cursor as read by the position query
  // Stream bytes played as of the last refill, and the last answer of the position query, both
  // counted modulo 2^32 from -65536: after about 3.4 hours of playing they pass 2^31 and go on from
  // -2^31, so a position is only ever compared with another as a signed 32-bit difference.
  std::atomic<uint32_t> bytesPlayed{firstPosition};
  uint32_t lastPosition{firstPosition};
  AudioFormat format;
  StereoFrame scratch[ringFrames];          // the render target of one refill

  // Opens the device, fills the ring with silence, starts it looping and starts the feeder thread.
  // False when any of that failed; everything made so far is released again.
  bool start(RenderCallback callback, uint32_t context, void* window);
  // Ends the feeder thread and releases the device. When the thread has not ended after 1000 ms,
  // nothing it uses is released; the next close or start tries again.
  void close();
  // Stream bytes heard so far, 4 per frame; -65536 before anything rendered has been heard. Without
  // a running stream it repeats its last answer. After 2^31 - 65536 bytes it wraps to -2^31 and counts
  // on: take differences of two answers as signed 32-bit values.
  int32_t position();
  void setVolume(float volume);
  void wake();  // the feeder refills at once instead of at the end of its wait

  void feederLoop();
};

extern SoundOut soundOut;
