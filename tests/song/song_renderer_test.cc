#include "song/song_renderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dsp/noise_seed.h"
#include "tests/song/fixtures.h"
#include "tests/song/frame_example.h"
#include "tests/song/image_bytes.h"
#include "tests/support/patch_builder.h"

namespace {

struct StepRecord {
  uint64_t frame;  // frames rendered since play when the step ran
  uint32_t tick;
  bool operator==(const StepRecord&) const = default;
};

void recordStep(void* context, const SongRenderer& renderer, const uint8_t*) {
  static_cast<std::vector<StepRecord>*>(context)->push_back({renderer.framesRendered, renderer.sequencer.currentTick});
}

class SongRendererTest : public testing::Test {
 protected:
  void SetUp() override {
    renderer = std::make_unique<SongRenderer>();
    renderer->listener = recordStep;
    renderer->listenerContext = &recordedSteps;
  }
  // Opens and plays the image, forgetting the steps of the open.
  bool start(const uint8_t* image) {
    const bool usable = renderer->open(image);
    renderer->play();
    recordedSteps.clear();
    return usable;
  }
  // Renders total frames in requests of chunk frames (the last one shorter).
  void renderFrames(uint32_t total, uint32_t chunk) {
    std::vector<StereoFrame> buffer(chunk);
    while (total > 0) {
      const uint32_t n = total < chunk ? total : chunk;
      renderer->render(buffer.data(), n);
      total -= n;
    }
  }
  std::unique_ptr<SongRenderer> renderer;
  std::vector<StepRecord> recordedSteps;
};

TEST_F(SongRendererTest, StepsLandOnTheFramesOfTheFrameExample) {
  const ImageBytes image = frameExampleImage();
  const std::vector<StepRecord> expected = {{0, 0}, {127, 1}, {156927, 1226}, {161791, 1264}};
  for (uint32_t chunk : {1u, 7u, 127u, 128u, 4096u, 16384u}) {
    ASSERT_TRUE(start(image.data()));
    renderFrames(170000, chunk);
    EXPECT_EQ(recordedSteps, expected) << "chunk " << chunk;
    EXPECT_FALSE(renderer->playing) << "chunk " << chunk;
    EXPECT_EQ(renderer->framesRendered, 170000u) << "chunk " << chunk;
  }
}

TEST_F(SongRendererTest, RequestEndingAtAnEventFrameStepsBeforeReturning) {
  const ImageBytes image = frameExampleImage();
  start(image.data());
  std::vector<StereoFrame> buffer(200);
  renderer->render(buffer.data(), 127);
  ASSERT_EQ(recordedSteps.size(), 2u);
  EXPECT_EQ(renderer->sequencer.currentTick, 1u);
  // The next request starts with the stretch to tick 1226: 156800 frames.
  EXPECT_EQ(renderer->framesUntilStep, 156800u);
  EXPECT_EQ(renderer->remainder, 1131654u);
  renderer->render(buffer.data(), 200);
  EXPECT_EQ(recordedSteps.size(), 2u);
  EXPECT_EQ(renderer->framesUntilStep, 156600u);
}

TEST_F(SongRendererTest, FirstRequestAfterPlayStepsBeforeRendering) {
  const ImageBytes image = frameExampleImage();
  start(image.data());
  std::vector<StereoFrame> buffer(1);
  renderer->render(buffer.data(), 1);
  ASSERT_EQ(recordedSteps.size(), 1u);
  EXPECT_EQ(recordedSteps[0], (StepRecord{0, 0}));
  EXPECT_EQ(renderer->framesUntilStep, 126u);
}

TEST_F(SongRendererTest, ZeroFrameRequestChangesNothing) {
  const ImageBytes image = frameExampleImage();
  start(image.data());
  renderer->render(nullptr, 0);
  EXPECT_TRUE(recordedSteps.empty());
  EXPECT_EQ(renderer->framesRendered, 0u);
  EXPECT_EQ(renderer->framesUntilStep, 0u);
  std::vector<StereoFrame> buffer(10);
  renderer->render(buffer.data(), 10);
  renderer->render(buffer.data(), 0);
  EXPECT_EQ(recordedSteps.size(), 1u);
  EXPECT_EQ(renderer->framesRendered, 10u);
  EXPECT_EQ(renderer->framesUntilStep, 117u);
}

TEST_F(SongRendererTest, AfterTheEndTheEngineRendersAlone) {
  const ImageBytes image = frameExampleImage();
  start(image.data());
  renderFrames(161792, 4096);
  ASSERT_EQ(recordedSteps.size(), 4u);
  EXPECT_FALSE(renderer->playing);
  renderFrames(10000, 333);
  EXPECT_EQ(recordedSteps.size(), 4u);
  EXPECT_EQ(renderer->framesRendered, 171792u);
}

TEST_F(SongRendererTest, PlayRestartsTheSongFromItsFirstStep) {
  const ImageBytes image = frameExampleImage();
  start(image.data());
  renderFrames(157000, 1000);
  ASSERT_EQ(recordedSteps.size(), 3u);
  renderer->play();
  recordedSteps.clear();
  renderFrames(170000, 4096);
  const std::vector<StepRecord> expected = {{0, 0}, {127, 1}, {156927, 1226}, {161791, 1264}};
  EXPECT_EQ(recordedSteps, expected);
}

TEST_F(SongRendererTest, ImageThatCannotPlayRendersSilence) {
  // A globalsSize out of range fails the parse; a ticksPerBeat of 0 leaves no divisor for the frames.
  ImageBytes badGlobals;
  badGlobals.word(128).word(0).word(0).emptyChannels(16).word(16385);
  ImageBytes noDivisor = frameExampleImage();
  noDivisor.bytes[0] = 0;
  for (const ImageBytes* image : {&badGlobals, &noDivisor}) {
    EXPECT_FALSE(start(image->data()));
    EXPECT_FALSE(renderer->playing);
    std::vector<StereoFrame> buffer(64, StereoFrame{0.25f, 0.25f});
    renderer->render(buffer.data(), 64);
    EXPECT_EQ(buffer[0].left, 0.0f);
    EXPECT_EQ(buffer[63].right, 0.0f);
    EXPECT_TRUE(recordedSteps.empty());
  }
}

TEST_F(SongRendererTest, ConstantTempoStepsDoNotDrift) {
  // 200 notes one tick apart at 371519 microseconds per beat: step k comes at floor(k * 163839879 / 1280000).
  ImageBytes image;
  const uint32_t count = 200;
  image.word(128).word(count - 1).word(1).raw({0, 0, 0}).word(371519).raw({4, 4, 8});
  image.word(count);
  for (uint32_t i = 0; i < count; ++i) image.raw({static_cast<uint8_t>(i == 0 ? 0 : 1)});
  image.fill(2 * count, 0).fill(1, 60).fill(count - 1, 0).fill(1, 100).fill(count - 1, 0);
  const std::vector<uint8_t> patches = plainPatchMap(1);
  image.fill(9 * 4, 0).emptyChannels(15).word(22).fill(22, 0).word(static_cast<uint32_t>(patches.size()));
  image.bytes.insert(image.bytes.end(), patches.begin(), patches.end());
  image.word(0);
  start(image.data());
  renderFrames(30000, 1000);
  ASSERT_EQ(recordedSteps.size(), count);
  for (uint32_t k = 0; k < count; ++k) {
    const uint64_t expected = static_cast<uint64_t>(k) * 163839879u / 1280000u;
    EXPECT_EQ(recordedSteps[k].frame, expected) << k;
  }
}

TEST_F(SongRendererTest, SameTickStepsTakeZeroFramesAndTempoChangesApplyToTheNextDistance) {
  // 128 ticks per beat; 500000 microseconds per beat is 172.265625 frames per tick, 400000 from tick 5
  // on is 137.8125. Ticks 0, 3, 3, 5, 8 lie at 0, 516.8, 516.8, 861.3 and 1274.8 frames.
  SongImageSpec imageSpec = emptySpec();
  imageSpec.tempos = {{0, 500000}, {5, 400000}};
  imageSpec.channels[0].notes = {event(0, 60, 1), event(8, 60, 0)};
  imageSpec.channels[0].controllers[0] = {event(3, 1), event(3, 2)};
  const std::vector<uint8_t> image = writeOrDie(imageSpec);
  const std::vector<StepRecord> expected = {{0, 0}, {516, 3}, {516, 3}, {861, 5}, {1274, 8}};
  for (uint32_t chunk : {1u, 516u, 517u, 4096u}) {
    start(image.data());
    renderFrames(2000, chunk);
    EXPECT_EQ(recordedSteps, expected) << "chunk " << chunk;
  }
}

// A song whose channel 15 speaks: notes there, and texts as given (or a raw speech section).
SongImageSpec speakingSong() {
  SongImageSpec imageSpec = smallSong();
  // Patches that sound, so that the renders have something to differ in.
  testsupport::TestPatch saw = testsupport::sinePatch();
  saw.set(testsupport::osc1, 1);
  imageSpec.patchMap = testsupport::buildPatchMap({testsupport::sinePatch(), saw, testsupport::sinePatch()});
  imageSpec.channels[15].notes = {event(0, 48, 100), event(900, 48, 0)};
  return imageSpec;
}

std::vector<StereoFrame> renderWith(SongRenderer& renderer, const uint8_t* image, uint32_t frames) {
  renderer.engine.noiseSeeds.useCounter(7);
  renderer.open(image);
  renderer.play();
  std::vector<StereoFrame> out(frames);
  renderer.render(out.data(), frames);
  return out;
}

bool sameBits(const std::vector<StereoFrame>& a, const std::vector<StereoFrame>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(StereoFrame) * a.size()) == 0;
}

TEST(SongRendererOpen, ASecondImageKeepsNothingOfTheFirst) {
  // The first image has texts and is freed once played; the second has a speech section with no
  // texts at all. Nothing the speech reader reads may still point into the first (the sanitizer run
  // reports any read of the freed image), and the second plays as it does in a fresh renderer.
  SongImageSpec withTexts = speakingSong();
  withTexts.texts = {"hae-loa", "dhae-r"};
  SongImageSpec withoutTexts = speakingSong();
  withoutTexts.texts.clear();
  withoutTexts.rawSpeechSection = std::vector<uint8_t>{0, 0, 0, 0};
  const std::vector<uint8_t> second = writeOrDie(withoutTexts);
  ASSERT_FALSE(second.empty());

  const auto reused = std::make_unique<SongRenderer>();
  {
    const std::vector<uint8_t> first = writeOrDie(withTexts);
    ASSERT_FALSE(first.empty());
    renderWith(*reused, first.data(), 20000);
    ASSERT_STREQ(reused->song.speechTexts[1], "dhae-r");
  }
  const std::vector<StereoFrame> afterFirst = renderWith(*reused, second.data(), 40000);
  for (const char* text : reused->song.speechTexts) ASSERT_EQ(text, nullptr);

  const auto fresh = std::make_unique<SongRenderer>();
  EXPECT_TRUE(sameBits(afterFirst, renderWith(*fresh, second.data(), 40000)));
}

TEST(SongRendererOpen, TwoRenderersSideBySidePlayAsEachAlone) {
  // Two songs, one with speech and one without, rendered in alternating requests of odd sizes: each
  // gives the bits it gives alone, so no state is shared between their engines.
  SongImageSpec spoken = speakingSong();
  spoken.texts = {"hae-loa dhae-r"};
  SongImageSpec plain = speakingSong();
  plain.texts.clear();
  plain.channels[15] = {};
  plain.globals.assign(plain.globals.size(), 100);  // reverb and delay well in use
  const std::vector<uint8_t> first = writeOrDie(spoken);
  const std::vector<uint8_t> second = writeOrDie(plain);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  constexpr uint32_t frames = 30000;
  const auto alone = std::make_unique<SongRenderer>();
  const std::vector<StereoFrame> firstAlone = renderWith(*alone, first.data(), frames);
  const std::vector<StereoFrame> secondAlone = renderWith(*alone, second.data(), frames);

  const auto a = std::make_unique<SongRenderer>();
  const auto b = std::make_unique<SongRenderer>();
  renderWith(*a, first.data(), 0);
  renderWith(*b, second.data(), 0);
  std::vector<StereoFrame> firstTogether(frames), secondTogether(frames);
  for (uint32_t done = 0, chunk = 1; done < frames; done += chunk, chunk = chunk * 7 % 1000 + 1) {
    const uint32_t n = frames - done < chunk ? frames - done : chunk;
    a->render(firstTogether.data() + done, n);
    b->render(secondTogether.data() + done, n);
    chunk = n;
  }
  EXPECT_TRUE(sameBits(firstTogether, firstAlone));
  EXPECT_TRUE(sameBits(secondTogether, secondAlone));
  EXPECT_FALSE(sameBits(firstAlone, secondAlone));
  EXPECT_FALSE(sameBits(firstAlone, std::vector<StereoFrame>(frames, StereoFrame{0.0f, 0.0f})));
}

}  // namespace
