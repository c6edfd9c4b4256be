// The far end of harbor-tool render: the meter's states split over threads measure what one stereo
// state fed the whole render at once measures, however the render's requests fall; the file holds
// the frames; a failed write fails the render.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "song/song_renderer.h"
#include "tools/render_sink.h"
#include "tools/render_stats.h"
#include "tools/tool_support.h"

#ifdef HARBOR_HAVE_EBUR128
#include <ebur128.h>
#endif

extern const uint8_t embeddedSongImage[];

namespace {

struct Figures {
  double loudness = 0, truePeak = 0;
};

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

// One stereo state for loudness and true peak, fed everything in one call: the meter as it was
// before its states were split.
Figures referenceFigures(const std::vector<StereoFrame>& frames) {
  Figures f;
#ifdef HARBOR_HAVE_EBUR128
  ebur128_state* state = ebur128_init(2, 44100, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(state, &frames[0].left, frames.size());
  double left = 0, right = 0;
  EXPECT_EQ(ebur128_loudness_global(state, &f.loudness), EBUR128_SUCCESS);
  EXPECT_EQ(ebur128_true_peak(state, 0, &left), EBUR128_SUCCESS);
  EXPECT_EQ(ebur128_true_peak(state, 1, &right), EBUR128_SUCCESS);
  f.truePeak = std::fmax(left, right);
  ebur128_destroy(&state);
#endif
  return f;
}

// Renders frames through a sink into a temporary float file in requests of the given sizes, in
// turn; returns the file's data bytes.
std::vector<uint8_t> throughSink(const std::vector<StereoFrame>& frames, uint32_t chunk,
                                 const std::vector<uint32_t>& requests, RenderStats& stats) {
  FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  ProgressBar progress{};
  {
    RenderSink sink(out, WavFormat::Float32, chunk, stats, progress);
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

TEST(RenderOutputTest, SplitMeterMeasuresAsOneStateWhateverTheRequests) {
  if (!LoudnessMeter::available()) GTEST_SKIP() << "built without libebur128";
  const std::vector<StereoFrame>& frames = songOpening();
  const Figures reference = referenceFigures(frames);
  ASSERT_TRUE(std::isfinite(reference.loudness));
  struct Case {
    const char* what;
    uint32_t chunk;
    std::vector<uint32_t> requests;
  };
  const Case cases[] = {
      {"single frames", 1, {1}},
      {"the default request", 4096, {4096}},
      {"uneven requests", 4096, {4096, 1, 17, 4000, 2048}},
      {"requests larger than a slot", 70000, {70000, 1, 65535, 333}},
      {"the whole at once", static_cast<uint32_t>(frames.size()), {static_cast<uint32_t>(frames.size())}},
  };
  for (const Case& c : cases) {
    RenderStats stats;
    const std::vector<uint8_t> bytes = throughSink(frames, c.chunk, c.requests, stats);
    ASSERT_EQ(bytes.size(), frames.size() * sizeof(StereoFrame)) << c.what;
    EXPECT_EQ(std::memcmp(bytes.data(), frames.data(), bytes.size()), 0) << c.what;
    EXPECT_EQ(stats.frames, frames.size()) << c.what;
    Figures measured;
    ASSERT_TRUE(stats.loudness.result(measured.loudness, measured.truePeak)) << c.what;
    EXPECT_EQ(measured.loudness, reference.loudness) << c.what;
    EXPECT_EQ(measured.truePeak, reference.truePeak) << c.what;
  }
}

// Worked figures of ITU-R BS.1770: a 997 Hz sine at amplitude 0.1 on both sides reads -20 LUFS (a
// full-scale sine on one side reads -3.01), and its true peak is its amplitude. A sine at a quarter
// of the sample rate, sampled 45 degrees off its crests, has samples of only 0.5 / sqrt(2): its true
// peak, 0.5, lies between them, on the one side that carries it.
TEST(RenderOutputTest, WorkedFiguresOfSines) {
  if (!LoudnessMeter::available()) GTEST_SKIP() << "built without libebur128";
  constexpr double pi = std::numbers::pi;
  struct Case {
    const char* what;
    double leftHz, leftAmplitude, rightHz, rightAmplitude, phase;
    double loudness;  // LUFS; NAN: not checked
    double truePeakDb, samplePeak;
  };
  const Case cases[] = {
      {"997 Hz on both sides", 997, 0.1, 997, 0.1, 0, -20.0, -20.0, NAN},
      {"between the samples, left", 11025, 0.5, 0, 0, pi / 4, NAN, -6.02, 0.5 / std::sqrt(2.0)},
      {"between the samples, right", 0, 0, 11025, 0.5, pi / 4, NAN, -6.02, 0.5 / std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    std::vector<StereoFrame> frames(3 * 44100);
    for (size_t i = 0; i < frames.size(); ++i) {
      const double t = static_cast<double>(i) / 44100;
      frames[i].left = static_cast<float>(c.leftAmplitude * std::sin(2 * pi * c.leftHz * t + c.phase));
      frames[i].right = static_cast<float>(c.rightAmplitude * std::sin(2 * pi * c.rightHz * t + c.phase));
    }
    RenderStats stats;
    throughSink(frames, 4096, {4096, 100}, stats);
    double loudness, truePeak;
    ASSERT_TRUE(stats.loudness.result(loudness, truePeak)) << c.what;
    if (!std::isnan(c.loudness)) {
      EXPECT_NEAR(loudness, c.loudness, 0.05) << c.what;
    }
    EXPECT_NEAR(20 * std::log10(truePeak), c.truePeakDb, 0.2) << c.what;
    if (!std::isnan(c.samplePeak)) {
      EXPECT_NEAR(stats.peak, c.samplePeak, 1e-6) << c.what;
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
