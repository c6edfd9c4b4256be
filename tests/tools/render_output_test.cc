// The far end of harbor-tool render: the meter on its thread measures the same however the
// render's requests fall, and agrees with libebur128 (where it is installed) on the song; the file
// holds the frames; the render's own measures count what they should; a failed write fails the
// render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/pcm16.h"
#include "song/song_renderer.h"
#include "tools/render_sink.h"
#include "tools/render_stats.h"
#include "tools/tool_support.h"

#ifdef HARBOR_HAVE_EBUR128
#include <ebur128.h>
#endif

extern const uint8_t embeddedSongImage[];

namespace {

// The first seconds of the embedded song, as harbor-tool render --seed 1 delivers them.
const std::vector<StereoFrame>& songOpening() {
  static std::vector<StereoFrame> frames;
  if (frames.empty()) {
    static SongRenderer renderer;
    renderer.engine.noiseSeeds.useCounter(1);
    renderer.open(embeddedSongImage);
    renderer.play();
    frames.resize(6 * 44100 + 77);
    renderer.render(frames.data(), static_cast<uint32_t>(frames.size()));
  }
  return frames;
}

// Renders frames through a sink into a temporary file of the given format in requests of the given
// sizes, in turn; returns the file's data bytes.
std::vector<uint8_t> throughSink(const std::vector<StereoFrame>& frames, uint32_t chunk,
                                 const std::vector<uint32_t>& requests, RenderStats& stats,
                                 WavFormat format = WavFormat::Float32) {
  FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  ProgressBar progress{};
  {
    RenderSink sink(out, format, chunk, stats, progress);
    for (size_t done = 0, turn = 0; done < frames.size(); ++turn) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(requests[turn % requests.size()], frames.size() - done));
      std::memcpy(sink.next(), &frames[done], n * sizeof(StereoFrame));
      sink.commit(n);
      done += n;
    }
    EXPECT_TRUE(sink.finish());
  }
  std::vector<uint8_t> bytes(frames.size() * sizeof(StereoFrame) + 1);
  std::rewind(out);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), out));
  std::fclose(out);
  return bytes;
}

TEST(RenderOutputTest, MeterMeasuresTheSameWhateverTheRequests) {
  const std::vector<StereoFrame>& frames = songOpening();
  struct Case {
    const char* what;
    uint32_t chunk;
    std::vector<uint32_t> requests;
  };
  const Case cases[] = {
      {"the default request", 4096, {4096}},
      {"single frames", 1, {1}},
      {"uneven requests", 4096, {4096, 1, 17, 4000, 2048}},
      {"requests larger than a slot", 70000, {70000, 1, 65535, 333}},
      {"the whole at once", static_cast<uint32_t>(frames.size()), {static_cast<uint32_t>(frames.size())}},
  };
  double loudness = 0, truePeak = 0;
  for (const Case& c : cases) {
    RenderStats stats;
    const std::vector<uint8_t> bytes = throughSink(frames, c.chunk, c.requests, stats);
    ASSERT_EQ(bytes.size(), frames.size() * sizeof(StereoFrame)) << c.what;
    EXPECT_EQ(std::memcmp(bytes.data(), frames.data(), bytes.size()), 0) << c.what;
    EXPECT_EQ(stats.frames, frames.size()) << c.what;
    if (&c == &cases[0]) {
      loudness = stats.loudness.integratedLoudness();
      truePeak = stats.loudness.truePeak();
      ASSERT_TRUE(std::isfinite(loudness));
    }
    EXPECT_EQ(stats.loudness.integratedLoudness(), loudness) << c.what;
    EXPECT_EQ(stats.loudness.truePeak(), truePeak) << c.what;
  }
#ifdef HARBOR_HAVE_EBUR128
  ebur128_state* state = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(state, &frames[0].left, frames.size());
  double oracleLoudness = 0, left = 0, right = 0;
  ASSERT_EQ(ebur128_loudness_global(state, &oracleLoudness), EBUR128_SUCCESS);
  ASSERT_EQ(ebur128_true_peak(state, 0, &left), EBUR128_SUCCESS);
  ASSERT_EQ(ebur128_true_peak(state, 1, &right), EBUR128_SUCCESS);
  ebur128_destroy(&state);
  EXPECT_NEAR(loudness, oracleLoudness, 0.001);
  EXPECT_NEAR(20 * std::log10(truePeak), 20 * std::log10(std::fmax(left, right)), 0.001);
#endif
}

// The peak and the clamped samples of the 16-bit conversion at volume 1.0 (beyond 32600.5 / 32768 in
// size), in a float file too, where they are counted only in the stretches that could hold one; the
// first frame that is not finite.
TEST(RenderOutputTest, RenderStatsCountWhatTheyShould) {
  const float inf = INFINITY;
  struct Case {
    const char* what;
    std::vector<StereoFrame> loud;  // placed at frame 70000, after a slot of quiet frames
    float peak;
    uint64_t clamped, firstNonFinite;
  };
  const Case cases[] = {
      {"none", {{0.5f, -0.9948f}}, 0.9948f, 0, UINT64_MAX},
      {"at the limit", {{0.9949f, -0.5f}, {-0.995f, 1.0f}}, 1.0f, 3, UINT64_MAX},
      {"beyond full scale", {{2.0f, -3.0f}}, 3.0f, 2, UINT64_MAX},
      {"infinite", {{0.0f, 0.0f}, {inf, 0.0f}}, inf, 1, 70001},
      {"NaN", {{0.0f, NAN}}, 1.0f, 0, 70000},
  };
  for (const Case& c : cases) {
    std::vector<StereoFrame> frames(90000, StereoFrame{0.25f, -0.25f});
    std::copy(c.loud.begin(), c.loud.end(), frames.begin() + 70000);
    for (const WavFormat format : {WavFormat::Float32, WavFormat::Pcm16}) {
      RenderStats stats;
      throughSink(frames, 4096, {4096, 3}, stats, format);
      EXPECT_EQ(stats.peak, c.peak) << c.what;
      EXPECT_EQ(stats.clampedSamples, c.clamped) << c.what;
      EXPECT_EQ(stats.firstNonFiniteFrame, c.firstNonFinite) << c.what;
    }
  }
}

// A file that takes no writes: the sink says so, and the render that asks stops handing frames over.
TEST(RenderOutputTest, FailedWriteFailsTheRender) {
  const std::string path = testing::TempDir() + "render_output_read_only";
  FILE* made = std::fopen(path.c_str(), "wb");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  FILE* out = std::fopen(path.c_str(), "rb");  // writes to it fail
  ASSERT_NE(out, nullptr);
  RenderStats stats;
  ProgressBar progress{};
  RenderSink sink(out, WavFormat::Pcm16, 4096, stats, progress);
  const std::vector<StereoFrame> silence(4096);
  uint64_t handedOver = 0;
  for (; !sink.failed() && handedOver < 44100ull * 600; handedOver += silence.size()) {
    std::memcpy(sink.next(), silence.data(), sizeof(StereoFrame) * silence.size());
    sink.commit(static_cast<uint32_t>(silence.size()));
  }
  EXPECT_FALSE(sink.finish());
  EXPECT_LT(handedOver, 44100ull * 600) << "the failure never showed while frames were handed over";
  std::fclose(out);
  std::remove(path.c_str());
}

}  // namespace
