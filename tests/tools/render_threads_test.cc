#include "tools/render_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "song/song_renderer.h"

extern const uint8_t embeddedSongImage[];

namespace {

constexpr uint32_t requestFrames = 1000;  // not a whole number of blocks: blocks straddle requests

// The embedded song from play on with counter seeds, on the given number of threads; change runs on
// the renderer before the request that starts at frame changeAt.
std::vector<StereoFrame> render(int threads, uint32_t frames, uint32_t changeAt, void (*change)(SongRenderer&)) {
  const auto renderer = std::make_unique<SongRenderer>();
  renderer->engine.noiseSeeds.useCounter(1);
  renderer->open(embeddedSongImage);
  renderer->play();
  RenderThreads spread(renderer->engine, threads);
  std::vector<StereoFrame> out(frames);
  for (uint32_t at = 0; at < frames; at += requestFrames) {
    if (at == changeAt) change(*renderer);
    renderer->render(out.data() + at, std::min(requestFrames, frames - at));
  }
  return out;
}

bool anyNonFinite(const std::vector<StereoFrame>& frames) {
  return std::any_of(frames.begin(), frames.end(),
                     [](const StereoFrame& f) { return !std::isfinite(f.left) || !std::isfinite(f.right); });
}

// What the threads are given in the middle of a song: the same bits as on one thread, NaNs included.
TEST(RenderThreads, KeepTheOneThreadBitsThroughFaultsAndRestarts) {
  struct Case {
    const char* what;
    void (*change)(SongRenderer&);
    bool nonFinite;  // the render goes non-finite, so the shared effects' recovery runs
  };
  const Case cases[] = {
      {"every sounding voice's gain a NaN: its channel's strip and the shared effects see NaNs",
       [](SongRenderer& r) {
         for (int v = 0; v < voiceCount; ++v) {
           if (r.engine.voiceChannel[v] >= 0) r.engine.voices[v].amplitude = std::numeric_limits<float>::quiet_NaN();
         }
       },
       true},
      {"the song restarted, as a reset message restarts the engine", [](SongRenderer& r) { r.play(); }, false},
  };
  constexpr uint32_t frames = 30 * 44100;
  constexpr uint32_t changeAt = 20 * requestFrames;  // half a second in, where voices sound
  for (const Case& c : cases) {
    const std::vector<StereoFrame> one = render(1, frames, changeAt, c.change);
    EXPECT_EQ(anyNonFinite(one), c.nonFinite) << c.what;
    for (int threads : {2, 5}) {
      const std::vector<StereoFrame> more = render(threads, frames, changeAt, c.change);
      EXPECT_EQ(std::memcmp(one.data(), more.data(), sizeof(StereoFrame) * frames), 0)
          << c.what << ", " << threads << " threads";
    }
  }
}

}  // namespace
