/*
 * Drives the global transport by calling Transport::render directly, as an output device would,
 * and checks at which frame each sequencer step runs. A test opens an image, plays it and requests
 * frames in chunks; recordStep, hooked in as stepListener, notes the delivered frame count and
 * tick of each step. The last two tests check the elapsed time instead, by setting the latch and
 * counters themselves. transport, sequencer, soundOut and recordedSteps are shared by all the
 * tests, so the fixture sets up and clears what it uses around each one.
 */
#include "song/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "audio/sound_out.h"
#include "platform/scripted_audio_device.h"
#include "song/sequencer.h"
#include "tests/song/fixtures.h"
#include "tests/song/image_bytes.h"

namespace {

struct StepRecord {
  uint32_t frame;  // frames delivered when the step ran
  uint32_t tick;
  bool operator==(const StepRecord&) const = default;
};

std::vector<StepRecord> recordedSteps;

// Reads the counter in the middle of a request, so the expected frames hold for large chunks only
// if render counts the frames before a step ahead of running it.
void recordStep(const uint8_t*) {
  recordedSteps.push_back({transport.framesDelivered.load(), sequencer.currentTick});
}

// Tempo 371519 microseconds per beat from tick 0, 128 ticks per beat, notes on channel 0 at ticks 0, 1,
// 1226 and 1264 (the ticks of the frame example).
ImageBytes frameExampleImage() {
  ImageBytes image;
  image.word(128).word(1264).word(1).raw({0, 0, 0}).word(371519).raw({4, 4, 8});
  // The first three rows of four bytes are the delta planes, low byte first: 0xC9 + 4 * 256 = 1225
  // leads from tick 1 to 1226, and 38 more to 1264.
  image.noteChannel(4, {0, 1, 0xC9, 38, 0, 0, 4, 0, 0, 0, 0, 0, 60, 0, 0, 0, 100, 156, 0, 0});
  image.emptyChannels(15);
  // One plain Patch for program 0, so that the Synth can play the notes.
  const std::vector<uint8_t> patches = plainPatchMap(1);
  image.word(22).fill(22, 0).word(static_cast<uint32_t>(patches.size()));
  image.bytes.insert(image.bytes.end(), patches.begin(), patches.end());
  image.word(0);
  return image;
}

class TransportTest : public testing::Test {
 protected:
  void SetUp() override {
    selectOutputDevice(OutputDevice::None);
    recordedSteps.clear();
    stepListener = recordStep;
  }
  // Leaves the shared transport stopped and closed and the listener unhooked for whatever test
  // comes next.
  void TearDown() override {
    transport.stop();
    transport.close();
    stepListener = nullptr;
  }
  // Renders total frames in requests of chunk frames (the last one shorter).
  void renderFrames(uint32_t total, uint32_t chunk) {
    std::vector<StereoFrame> buffer(chunk);
    while (total > 0) {
      const uint32_t n = total < chunk ? total : chunk;
      Transport::render(0, buffer.data(), n);
      total -= n;
    }
  }
};

TEST_F(TransportTest, StepsLandOnTheFramesOfTheFrameExample) {
  const ImageBytes image = frameExampleImage();
  // A tick lasts 163839879 / 1280000 = 127.9999 frames and positions round down, so tick 1 falls
  // on frame 127, not 128.
  const std::vector<StepRecord> expected = {{0, 0}, {127, 1}, {156927, 1226}, {161791, 1264}};
  for (uint32_t chunk : {1u, 7u, 127u, 128u, 4096u, 16384u}) {
    transport.open(image.data(), nullptr);
    transport.play();
    // Drops the steps of the previous chunk size; the frame count needs no such reset here, as
    // open starts it at 0 again.
    recordedSteps.clear();
    renderFrames(170000, chunk);
    EXPECT_EQ(recordedSteps, expected) << "chunk " << chunk;
    EXPECT_EQ(transport.playing.load(), 0u) << "chunk " << chunk;
    EXPECT_EQ(transport.framesDelivered.load(), 170000u) << "chunk " << chunk;
  }
}

TEST_F(TransportTest, RequestEndingAtAnEventFrameStepsBeforeReturning) {
  const ImageBytes image = frameExampleImage();
  transport.open(image.data(), nullptr);
  transport.play();
  std::vector<StereoFrame> buffer(200);
  Transport::render(0, buffer.data(), 127);
  ASSERT_EQ(recordedSteps.size(), 2u);
  EXPECT_EQ(sequencer.currentTick, 1u);
  // The next request starts with the stretch to tick 1226: 156800 frames.
  EXPECT_EQ(transport.framesUntilEvent, 156800u);
  // What the division left over is carried on: tick 1 leaves 1279879, and 1225 * 163839879 +
  // 1279879 is 156800 * 1280000 + 1131654.
  EXPECT_EQ(transport.remainder, 1131654u);
  Transport::render(0, buffer.data(), 200);
  EXPECT_EQ(recordedSteps.size(), 2u);
  EXPECT_EQ(transport.framesUntilEvent, 156600u);
}

TEST_F(TransportTest, FirstRequestAfterPlayStepsBeforeRendering) {
  const ImageBytes image = frameExampleImage();
  transport.open(image.data(), nullptr);
  transport.play();
  std::vector<StereoFrame> buffer(1);
  Transport::render(0, buffer.data(), 1);
  ASSERT_EQ(recordedSteps.size(), 1u);
  EXPECT_EQ(recordedSteps[0], (StepRecord{0, 0}));
  // The step at tick 0 sets the distance to 127 frames, and the one frame rendered takes 1 off.
  EXPECT_EQ(transport.framesUntilEvent, 126u);
}

TEST_F(TransportTest, ZeroFrameRequestChangesNothing) {
  const ImageBytes image = frameExampleImage();
  transport.open(image.data(), nullptr);
  transport.play();
  Transport::render(0, nullptr, 0);
  EXPECT_TRUE(recordedSteps.empty());
  EXPECT_EQ(transport.framesDelivered.load(), 0u);
  // Still 0, meaning the first step is due as soon as a frame is requested.
  EXPECT_EQ(transport.framesUntilEvent, 0u);
  std::vector<StereoFrame> buffer(10);
  Transport::render(0, buffer.data(), 10);
  Transport::render(0, buffer.data(), 0);
  EXPECT_EQ(recordedSteps.size(), 1u);
  EXPECT_EQ(transport.framesDelivered.load(), 10u);
  EXPECT_EQ(transport.framesUntilEvent, 117u);
}

TEST_F(TransportTest, HaltedRequestsGetZerosAndAreCounted) {
  const ImageBytes image = frameExampleImage();
  transport.open(image.data(), nullptr);
  EXPECT_EQ(transport.halted.load(), 1u);
  EXPECT_EQ(transport.playing.load(), 0u);
  // Starts with non-zero samples, so that zeros afterwards prove render wrote them.
  std::vector<StereoFrame> buffer(300, StereoFrame{0.5f, -0.5f});
  Transport::render(0, buffer.data(), 300);
  Transport::render(0, buffer.data(), 100);
  for (const StereoFrame& f : buffer) {
    ASSERT_EQ(f.left, 0.0f);
    ASSERT_EQ(f.right, 0.0f);
  }
  EXPECT_TRUE(recordedSteps.empty());
  EXPECT_EQ(transport.framesDelivered.load(), 400u);
  // Play counts its song time from the frames delivered so far.
  transport.play();
  // The latch counts bytes: 400 frames of 4 bytes each.
  EXPECT_EQ(transport.positionLatch, 1600);
  transport.stop();
  buffer.assign(50, StereoFrame{1.0f, 1.0f});
  Transport::render(0, buffer.data(), 50);
  EXPECT_EQ(buffer[49].left, 0.0f);
  EXPECT_EQ(transport.framesDelivered.load(), 450u);
  EXPECT_TRUE(recordedSteps.empty());
}

TEST_F(TransportTest, AfterTheEndTheSynthRendersAlone) {
  const ImageBytes image = frameExampleImage();
  transport.open(image.data(), nullptr);
  transport.play();
  renderFrames(161792, 4096);
  ASSERT_EQ(recordedSteps.size(), 4u);
  EXPECT_EQ(transport.playing.load(), 0u);
  // The end of the song clears playing but does not halt, so requests still reach the Synth and
  // are not just zero-filled.
  EXPECT_EQ(transport.halted.load(), 0u);
  renderFrames(10000, 333);
  EXPECT_EQ(recordedSteps.size(), 4u);
  EXPECT_EQ(transport.playing.load(), 0u);
  EXPECT_EQ(transport.framesDelivered.load(), 171792u);
}

TEST_F(TransportTest, PlayRestartsFromTheFirstFrameAfterAStop) {
  const ImageBytes image = frameExampleImage();
  transport.open(image.data(), nullptr);
  transport.play();
  renderFrames(1000, 100);
  transport.stop();
  renderFrames(500, 100);
  transport.play();
  recordedSteps.clear();
  renderFrames(170000, 4096);
  // The song starts over, but play does not reset the frames delivered: 1000 played and 500 halted
  // frames shift each step by 1500.
  const std::vector<StepRecord> expected = {{1500, 0}, {1627, 1}, {158427, 1226}, {163291, 1264}};
  EXPECT_EQ(recordedSteps, expected);
}

TEST_F(TransportTest, ImageThatCannotPlayKeepsTheTransportHalted) {
  // A globalsSize out of range fails the parse; a ticksPerBeat of 0 leaves no divisor for the frames.
  ImageBytes badGlobals;
  badGlobals.word(128).word(0).word(0).emptyChannels(16).word(16385);
  ImageBytes noDivisor = frameExampleImage();
  // 128 has its only non-zero bits in the low byte, so clearing that byte makes ticksPerBeat 0.
  noDivisor.bytes[0] = 0;
  for (const ImageBytes* image : {&badGlobals, &noDivisor}) {
    recordedSteps.clear();
    transport.open(image->data(), nullptr);
    // After a failed open, play must leave the transport halted; the requests below are still
    // counted.
    transport.play();
    EXPECT_EQ(transport.playing.load(), 0u);
    EXPECT_EQ(transport.halted.load(), 1u);
    std::vector<StereoFrame> buffer(64, StereoFrame{0.25f, 0.25f});
    Transport::render(0, buffer.data(), 64);
    EXPECT_EQ(buffer[0].left, 0.0f);
    EXPECT_EQ(buffer[63].right, 0.0f);
    EXPECT_TRUE(recordedSteps.empty());
    EXPECT_EQ(transport.framesDelivered.load(), 64u);
  }
}

TEST_F(TransportTest, ConstantTempoStepsDoNotDrift) {
  // 200 notes one tick apart at 371519 microseconds per beat: step k comes at floor(k * 163839879 / 1280000).
  ImageBytes image;
  const uint32_t count = 200;
  image.word(128).word(count - 1).word(1).raw({0, 0, 0}).word(371519).raw({4, 4, 8});
  image.word(count);
  // The first note has delta 0 and the others 1, which puts the last at tick 199, the song's
  // length.
  for (uint32_t i = 0; i < count; ++i) image.raw({static_cast<uint8_t>(i == 0 ? 0 : 1)});
  image.fill(2 * count, 0).fill(1, 60).fill(count - 1, 0).fill(1, 100).fill(count - 1, 0);
  const std::vector<uint8_t> patches = plainPatchMap(1);
  image.fill(9 * 4, 0).emptyChannels(15).word(22).fill(22, 0).word(static_cast<uint32_t>(patches.size()));
  image.bytes.insert(image.bytes.end(), patches.begin(), patches.end());
  image.word(0);
  transport.open(image.data(), nullptr);
  transport.play();
  renderFrames(30000, 1000);
  ASSERT_EQ(recordedSteps.size(), count);
  for (uint32_t k = 0; k < count; ++k) {
    // Needs 64 bits, as 199 * 163839879 exceeds 2^32. Were each tick rounded down on its own to
    // 127 frames, step 199 would come at 25273 instead of 25471.
    const uint64_t expected = static_cast<uint64_t>(k) * 163839879u / 1280000u;
    EXPECT_EQ(recordedSteps[k].frame, expected) << k;
  }
}

TEST_F(TransportTest, SameTickStepsTakeZeroFramesAndTempoChangesApplyToTheNextDistance) {
  // 128 ticks per beat; 500000 microseconds per beat is 172.265625 frames per tick, 400000 from tick 5
  // on is 137.8125. Ticks 0, 3, 3, 5, 8 lie at 0, 516.8, 516.8, 861.3 and 1274.8 frames.
  SongImageSpec imageSpec = emptySpec();
  imageSpec.tempos = {{0, 500000}, {5, 400000}};
  imageSpec.channels[0].notes = {event(0, 60, 1), event(8, 60, 0)};
  imageSpec.channels[0].controllers[0] = {event(3, 1), event(3, 2)};
  const std::vector<uint8_t> image = writeOrDie(imageSpec);
  const std::vector<StepRecord> expected = {{0, 0}, {516, 3}, {516, 3}, {861, 5}, {1274, 8}};
  // 516 ends a request exactly on the frame of the two steps at tick 3, and 517 one frame after
  // it.
  for (uint32_t chunk : {1u, 516u, 517u, 4096u}) {
    transport.open(image.data(), nullptr);
    transport.play();
    recordedSteps.clear();
    renderFrames(2000, chunk);
    EXPECT_EQ(recordedSteps, expected) << "chunk " << chunk;
  }
}

TEST_F(TransportTest, ElapsedMillisecondsFollowTheOutputPosition) {
  const ImageBytes image = frameExampleImage();
  transport.open(image.data(), nullptr);
  const int32_t position = soundOut.position();
  struct Case { int32_t heardBytes, ms; };
  // One millisecond is 176.4 bytes and the result is cut toward zero: 175 gives 0, 177 gives 1,
  // and -65536, which is -371.5 ms, gives -371.
  const Case cases[] = {{176400, 1000}, {-65536, -371}, {0, 0}, {175, 0}, {177, 1}, {-177, -1}};
  for (const Case& c : cases) {
    // Moving the latch back by heardBytes stands for that many bytes played since play.
    transport.positionLatch = position - c.heardBytes;
    EXPECT_EQ(transport.elapsedMs(), c.ms) << c.heardBytes;
  }
}

TEST_F(TransportTest, ElapsedMillisecondsGoOnAcrossTheCountersWrapAndPast2To31Bytes) {
  // A device whose cursor stands still, so that the feeder thread neither renders nor counts and the
  // test sets the counters itself.
  scriptedAudio.reset();
  selectOutputDevice(createScriptedAudioDevice);
  const ImageBytes image = frameExampleImage();
  transport.open(image.data(), nullptr);
  // Frames delivered 4096 short of 2^32: the latch, in bytes, wraps to -16384.
  transport.framesDelivered.store(0xFFFFF000u);
  transport.play();
  ASSERT_EQ(transport.positionLatch, -16384);
  constexpr uint32_t bytesPerHour = 176400u * 3600u;  // 635040000
  // Hour by hour to ten hours; the position passes 2^31 after 3.4 hours, and the distance from the
  // latch passes 2^31 bytes as well.
  for (uint32_t hours = 0; hours <= 10; ++hours) {
    // The sum wraps at 2^32, and from hour 7 on the distance itself exceeds 2^32 bytes, so the two
    // counters alone no longer tell it. Successive readings lie 635040000 bytes apart, below 2^31,
    // which keeps each advance unambiguous.
    soundOut.bytesPlayed.store(static_cast<uint32_t>(transport.positionLatch) + hours * bytesPerHour + 176400u / 4);
    EXPECT_EQ(transport.elapsedMs(), static_cast<int32_t>(hours * 3600000u + 250u)) << hours << " h";
  }
  // Closes while the scripted device is still selected, then restores the fixture's choice;
  // TearDown will close once more.
  transport.close();
  selectOutputDevice(OutputDevice::None);
}

}  // namespace
