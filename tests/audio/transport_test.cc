/*
 * Checks how the transport answers output requests with song audio or silence, counts the frames
 * it hands out, and derives song time from the output position. Each test opens an image in its
 * own SongRenderer and attaches that to the shared transport. Tests that need audio call
 * Transport::render themselves in place of a device, which keeps the frame counts exact; the last
 * test sets the counters by hand. Play stores the frames delivered so far, at 4 bytes a frame, in
 * positionLatch, and elapsed time is the distance of the output position from that latch.
 */
#include "audio/transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/sound_out.h"
#include "platform/scripted_audio_device.h"
#include "song/song_renderer.h"
#include "tests/song/fixtures.h"
#include "tests/song/frame_example.h"
#include "tests/song/image_bytes.h"

namespace {

class TransportTest : public testing::Test {
 protected:
  void SetUp() override {
    selectOutputDevice(OutputDevice::None);
    renderer = std::make_unique<SongRenderer>();
  }
  // The transport outlives each test while the renderer belongs to the fixture, so it is stopped
  // and closed here, before the renderer is destroyed.
  void TearDown() override {
    transport.stop();
    transport.close();
  }
  void openImage(const uint8_t* image) {
    renderer->open(image);
    transport.open(*renderer, nullptr);
  }
  // Renders total frames through the output's callback in requests of chunk frames.
  void renderFrames(uint32_t total, uint32_t chunk) {
    std::vector<StereoFrame> buffer(chunk);
    while (total > 0) {
      // The last request is cut to what remains: 161790 frames by 4096 make 39 full requests and
      // one of 2046. A chunk of 0 would never end the loop.
      const uint32_t n = total < chunk ? total : chunk;
      Transport::render(0, buffer.data(), n);
      total -= n;
    }
  }
  std::unique_ptr<SongRenderer> renderer;
};

TEST_F(TransportTest, HaltedRequestsGetZerosAndAreCounted) {
  const ImageBytes image = frameExampleImage();
  openImage(image.data());
  EXPECT_EQ(transport.halted.load(), 1u);
  EXPECT_EQ(transport.playing.load(), 0u);
  // Nonzero samples, so the zeros checked below must have been written by the callback.
  std::vector<StereoFrame> buffer(300, StereoFrame{0.5f, -0.5f});
  Transport::render(0, buffer.data(), 300);
  Transport::render(0, buffer.data(), 100);
  for (const StereoFrame& f : buffer) {
    ASSERT_EQ(f.left, 0.0f);
    ASSERT_EQ(f.right, 0.0f);
  }
  EXPECT_EQ(renderer->framesRendered, 0u);
  EXPECT_EQ(transport.framesDelivered.load(), 400u);
  // Play counts its song time from the frames delivered so far.
  transport.play();
  EXPECT_EQ(transport.positionLatch, 1600);
  transport.stop();
  buffer.assign(50, StereoFrame{1.0f, 1.0f});
  Transport::render(0, buffer.data(), 50);
  EXPECT_EQ(buffer[49].left, 0.0f);
  EXPECT_EQ(transport.framesDelivered.load(), 450u);
  EXPECT_EQ(renderer->framesRendered, 0u);
}

TEST_F(TransportTest, PlayingRendersTheSongAndItsEndLeavesTheEngineSounding) {
  const ImageBytes image = frameExampleImage();
  openImage(image.data());
  transport.play();
  EXPECT_EQ(transport.playing.load(), 1u);
  renderFrames(161790, 4096);
  EXPECT_EQ(transport.playing.load(), 1u);
  renderFrames(1, 1);  // its last frame before the last step, which ends the request
  EXPECT_EQ(transport.playing.load(), 0u);
  EXPECT_EQ(transport.halted.load(), 0u);
  renderFrames(10000, 333);
  // The song's end clears playing but leaves halted at 0, so requests still reach the renderer:
  // 161790 + 1 + 10000 = 171791 frames.
  EXPECT_EQ(renderer->framesRendered, 171791u);
  EXPECT_EQ(transport.framesDelivered.load(), 171791u);
}

TEST_F(TransportTest, PlayRestartsFromTheFirstFrameAfterAStop) {
  const ImageBytes image = frameExampleImage();
  openImage(image.data());
  transport.play();
  renderFrames(1000, 100);
  transport.stop();
  renderFrames(500, 100);
  EXPECT_EQ(renderer->framesRendered, 1000u);
  transport.play();
  // The 1000 song frames and the 500 silent ones both count toward the latch, while the renderer
  // itself goes back to frame 0.
  EXPECT_EQ(transport.positionLatch, 1500 * 4);
  EXPECT_EQ(renderer->framesRendered, 0u);
  EXPECT_EQ(renderer->framesUntilStep, 0u);
  renderFrames(128, 128);
  EXPECT_EQ(renderer->sequencer.currentTick, 1u);
}

TEST_F(TransportTest, ImageThatCannotPlayKeepsTheTransportHalted) {
  ImageBytes noDivisor = frameExampleImage();
  noDivisor.bytes[0] = 0;
  openImage(noDivisor.data());
  transport.play();
  EXPECT_EQ(transport.playing.load(), 0u);
  EXPECT_EQ(transport.halted.load(), 1u);
  std::vector<StereoFrame> buffer(64, StereoFrame{0.25f, 0.25f});
  Transport::render(0, buffer.data(), 64);
  EXPECT_EQ(buffer[0].left, 0.0f);
  EXPECT_EQ(buffer[63].right, 0.0f);
  // Silence counts as delivered even though play never took effect.
  EXPECT_EQ(transport.framesDelivered.load(), 64u);
}

TEST_F(TransportTest, ElapsedMillisecondsFollowTheOutputPosition) {
  const ImageBytes image = frameExampleImage();
  openImage(image.data());
  const int32_t position = soundOut.position();
  struct Case { int32_t heardBytes, ms; };
  // At 176400 bytes a second, fractions are dropped toward zero: -65536 bytes are -371.5 ms and
  // give -371, 175 bytes are 0.99 ms and give 0.
  const Case cases[] = {{176400, 1000}, {-65536, -371}, {0, 0}, {175, 0}, {177, 1}, {-177, -1}};
  for (const Case& c : cases) {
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
  openImage(image.data());
  // Frames delivered 4096 short of 2^32: the latch, in bytes, wraps to -16384.
  transport.framesDelivered.store(0xFFFFF000u);
  transport.play();
  ASSERT_EQ(transport.positionLatch, -16384);
  constexpr uint32_t bytesPerHour = 176400u * 3600u;  // 635040000
  // Hour by hour to ten hours; the position passes 2^31 after 3.4 hours, and the distance from the
  // latch passes 2^31 bytes as well.
  for (uint32_t hours = 0; hours <= 10; ++hours) {
    // The quarter second adds 44100 bytes, or 250 ms. The sum wraps at 32 bits, and from hour 7
    // the distance itself exceeds 2^32, so one subtraction cannot give the time. It has to be
    // carried from call to call, which works while each step, here 635040000 bytes, stays below
    // 2^31.
    soundOut.bytesPlayed.store(static_cast<uint32_t>(transport.positionLatch) + hours * bytesPerHour + 176400u / 4);
    EXPECT_EQ(transport.elapsedMs(), static_cast<int32_t>(hours * 3600000u + 250u)) << hours << " h";
  }
  // Closed while the scripted device is still selected; TearDown then stops and closes once more.
  transport.close();
  selectOutputDevice(OutputDevice::None);
}

}  // namespace
