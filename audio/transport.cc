#include "audio/transport.h"

#include <cstdint>
#include <cstring>

#include "audio/sound_out.h"
#include "dsp/sample_rate.h"
#include "platform/threads.h"
#include "song/song_renderer.h"

Transport transport;

namespace {

constexpr uint32_t bytesPerFrame = 4;
constexpr int64_t outputBytesPerSecond = int64_t{songSampleRate} * bytesPerFrame;

void writeSilence(StereoFrame* buffer, uint32_t count) {
  if (count > 0) std::memset(buffer, 0, sizeof(StereoFrame) * count);
}

// Clears the rendering flag on every way out of the callback.
struct RenderPass {
  RenderPass() { transport.rendering.store(1); }
  ~RenderPass() { transport.rendering.store(0); }
};

// Halts the callback and waits until no pass that began before is still using the renderer.
void haltAndSettle() {
  transport.playing.store(0);
  transport.halted.store(1);
  while (transport.rendering.load() != 0) yieldThread();
}

}  // namespace

void Transport::open(SongRenderer& songRenderer, void* window) {
  haltAndSettle();
  renderer = &songRenderer;
  framesDelivered.store(0);
  heardBytes = 0;
  heardDifference = 0;
  soundOut.start(Transport::render, 0, window);
  soundOut.setVolume(1.0f);
}

void Transport::play() {
  haltAndSettle();
  if (renderer == nullptr || !renderer->usable) return;
  renderer->play();
  // The first step comes at the first frame rendered after play, also when play restarts a song that
  // was stopped or has ended.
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
  if (t.halted.load() != 0) {
    writeSilence(buffer, count);
  } else {
    t.renderer->render(buffer, count);
    if (!t.renderer->playing) t.playing.store(0);
  }
  t.framesDelivered.fetch_add(count, std::memory_order_relaxed);
  return 0;
}
