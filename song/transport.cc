#include "song/transport.h"

#include <cstdint>
#include <cstring>

#include "audio/sound_out.h"
#include "platform/threads.h"
#include "song/sequencer.h"
#include "song/song_image.h"
#include "synth/synth.h"

Transport transport;

namespace {

constexpr int64_t outputBytesPerSecond = 176400;  // 44100 frames of 4 bytes
constexpr uint32_t bytesPerFrame = 4;

void writeSilence(StereoFrame* buffer, uint32_t count) {
  if (count > 0) std::memset(buffer, 0, sizeof(StereoFrame) * count);
}

// Frames from the step just taken to the next one, carrying the fractional frame in remainder.
uint32_t framesToNextStep() {
  const uint32_t ticks = sequencer.nextEventTick - sequencer.currentTick;
  const uint64_t product = static_cast<uint64_t>(ticks) * sequencer.tempo;
  const uint32_t divisor = songDesc.tickDivisor;
  uint32_t frames = static_cast<uint32_t>(product / divisor);
  // Summed in 64 bits: with a divisor above 2^31 the two 32-bit parts could wrap.
  uint64_t remainder = static_cast<uint64_t>(transport.remainder) + product % divisor;
  if (remainder >= divisor) {
    remainder -= divisor;
    ++frames;
  }
  transport.remainder = static_cast<uint32_t>(remainder);
  return frames;
}

// Clears the rendering flag on every way out of the callback.
struct RenderPass {
  RenderPass() { transport.rendering.store(1); }
  ~RenderPass() { transport.rendering.store(0); }
};

}  // namespace

namespace {

// Halts the callback and waits until no pass that began before is still using the Sequencer or Synth.
void haltAndSettle() {
  transport.playing.store(0);
  transport.halted.store(1);
  while (transport.rendering.load() != 0) yieldThread();
}

}  // namespace

void Transport::open(const uint8_t* image, void* window) {
  haltAndSettle();
  songUsable = parseSongImage(image, songDesc) && songDesc.tickDivisor != 0;
  if (songUsable) sequencer.reset();
  framesUntilEvent = 0;
  framesDelivered.store(0);
  heardBytes = 0;
  heardDifference = 0;
  soundOut.start(Transport::render, 0, window);
  soundOut.setVolume(1.0f);
}

void Transport::play() {
  haltAndSettle();
  if (!songUsable) return;
  sequencer.reset();
  // The first step comes at the first frame rendered after play, also when play restarts a song that
  // was stopped or has ended.
  framesUntilEvent = 0;
  const uint32_t startFrame = framesDelivered.load();
  halted.store(0);
  playing.store(1);
  positionLatch = static_cast<int32_t>(startFrame * bytesPerFrame);
  heardBytes = 0;
  heardDifference = 0;
}

void Transport::stop() {
  playing.store(0);
  halted.store(1);
}

void Transport::close() { soundOut.close(); }

int32_t Transport::elapsedMs() {
  const uint32_t difference = static_cast<uint32_t>(soundOut.position()) - static_cast<uint32_t>(positionLatch);
  // The first call after play or open adds the difference itself, as a signed value.
  heardBytes += static_cast<int32_t>(difference - heardDifference);
  heardDifference = difference;
  const int64_t ms = heardBytes * 1000 / outputBytesPerSecond;
  return ms > INT32_MAX ? INT32_MAX : ms < INT32_MIN ? INT32_MIN : static_cast<int32_t>(ms);
}

uint32_t Transport::render(uint32_t, StereoFrame* buffer, uint32_t count) {
  RenderPass pass;
  Transport& t = transport;
  if (t.playing.load() == 0) {
    if (t.halted.load() != 0) {
      writeSilence(buffer, count);
    } else {
      synth.render(buffer, static_cast<int32_t>(count));
    }
    t.framesDelivered.fetch_add(count, std::memory_order_relaxed);
    return 0;
  }
  if (t.halted.load() != 0) {
    writeSilence(buffer, count);
    t.framesDelivered.fetch_add(count, std::memory_order_relaxed);
    return 0;
  }
  while (count != 0) {
    const uint32_t n = count < t.framesUntilEvent ? count : t.framesUntilEvent;
    if (n > 0) synth.render(buffer, static_cast<int32_t>(n));
    count -= n;
    t.framesUntilEvent -= n;
    t.framesDelivered.fetch_add(n, std::memory_order_relaxed);
    buffer += n;
    if (t.framesUntilEvent == 0) {
      sequencer.step();
      t.framesUntilEvent = t.playing.load() != 0 ? framesToNextStep() : noPendingTick;
    }
  }
  return 0;
}
