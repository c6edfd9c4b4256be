#include "platform/linux/alsa_audio_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "audio/sound_out.h"
#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/linux/alsa_library.h"

namespace {

// ALSA's own configuration is replaced by one that makes the default PCM the built-in null plugin,
// which takes frames and plays them nowhere, so that the real library runs on a machine without a
// sound card. ALSA reads its configuration at the first open, so this comes before any.
class AlsaAudioDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    configPath = testing::TempDir() + "harbor_alsa_" + std::to_string(getpid()) + ".conf";
    std::ofstream config(configPath);
    config << "pcm.!default {\n  type null\n}\n";
    config.close();
    setenv("ALSA_CONFIG_PATH", configPath.c_str(), 1);
    unsetenv("HARBOR_AUDIO");
    unsetenv("HARBOR_AUDIO_DEVICE");
  }
  void TearDown() override {
    soundOut.close();
    selectOutputDevice(OutputDevice::None);
    std::remove(configPath.c_str());
  }
  std::string configPath;
};

constexpr AudioFormat stereo16 = {2, 44100, 176400, 4, 16};

std::atomic<uint32_t> framesRequested;
uint32_t countFrames(uint32_t, StereoFrame* buffer, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) buffer[i] = StereoFrame{0.0f, 0.0f};
  framesRequested.fetch_add(count);
  return 0;
}

TEST_F(AlsaAudioDeviceTest, NullPcmPlaysTheRingInRealTime) {
  AudioDevice* device = createAlsaAudioDevice();
  ASSERT_NE(device, nullptr) << "libasound did not open its null PCM";
  EXPECT_EQ(device->setCooperativeLevel(nullptr), DeviceResult::ok);
  AudioBuffer* primary = device->createPrimaryBuffer();
  ASSERT_NE(primary, nullptr);
  AudioBuffer* ring = device->createRing(65536, stereo16);
  ASSERT_NE(ring, nullptr);
  RingRegions regions{};
  ASSERT_EQ(ring->lock(0, 0, true, regions), DeviceResult::ok);
  EXPECT_EQ(regions.firstBytes, 65536u);

  const uint64_t started = monotonicNanoseconds();
  ASSERT_EQ(ring->playLooping(), DeviceResult::ok);
  // The cursor moves, by whole frames, and (the null PCM taking frames at once) no faster than
  // the clock allows: the card's 50 ms buffer ahead of real time at most, plus a margin.
  uint32_t cursor = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cursor == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ring->playCursor(cursor), DeviceResult::ok);
  }
  EXPECT_NE(cursor, 0u);
  EXPECT_EQ(cursor % 4, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(ring->playCursor(cursor), DeviceResult::ok);
  const double elapsedSeconds = (monotonicNanoseconds() - started) * 1e-9;
  if (elapsedSeconds < 0.25) {
    EXPECT_LE(cursor, (elapsedSeconds + 0.1) * 176400);
  }

  ring->release();
  primary->release();
  device->release();
  // Everything was handed back: the PCM opens again.
  AudioDevice* again = createAlsaAudioDevice();
  ASSERT_NE(again, nullptr);
  again->release();
}

TEST_F(AlsaAudioDeviceTest, SoundOutOnTheNullPcmHearsTheFirstRenderedFrameAfterOneRing) {
  framesRequested.store(0);
  selectOutputDevice(OutputDevice::System);
  ASSERT_TRUE(soundOut.start(countFrames, 0, nullptr));
  EXPECT_FALSE(systemAudioIsSilent());
  EXPECT_LT(soundOut.position(), 0);
  int32_t position = soundOut.position();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (position < 176400 / 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    position = soundOut.position();
  }
  EXPECT_GE(position, 176400 / 10);
  soundOut.close();
  // Everything heard was rendered first: one ring ahead of the position.
  EXPECT_GE(static_cast<int64_t>(framesRequested.load()) * 4, static_cast<int64_t>(position) + 65536 - 32);
}

TEST_F(AlsaAudioDeviceTest, NoPcmOpensAndTheSystemFallsBackToTheClock) {
  setenv("HARBOR_AUDIO_DEVICE", "harbor_no_such_pcm", 1);
  EXPECT_EQ(createAlsaAudioDevice(), nullptr);
  AudioDevice* device = createSystemAudioDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(systemAudioIsSilent());
  device->release();
}

TEST_F(AlsaAudioDeviceTest, SilenceCanBeAskedForWhereAPcmWouldOpen) {
  setenv("HARBOR_AUDIO", "null", 1);
  AudioDevice* device = createSystemAudioDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(systemAudioIsSilent());
  device->release();
  unsetenv("HARBOR_AUDIO");
  device = createSystemAudioDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(systemAudioIsSilent());
  device->release();
}

// Underruns and suspends, which the null PCM never has, injected between the device and the real
// library: the next call of the chosen function fails with the chosen error.
struct Injection {
  std::atomic<int> availError;
  std::atomic<int> writeError;
  std::atomic<uint32_t> recovered;
  std::atomic<int> recoveredError;
};
Injection injection;
AlsaLibrary realAlsa;

snd_pcm_sframes_t availWithInjection(snd_pcm_t* pcm) {
  const int error = injection.availError.exchange(0);
  return error != 0 ? error : realAlsa.availUpdate(pcm);
}
snd_pcm_sframes_t writeWithInjection(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames) {
  const int error = injection.writeError.exchange(0);
  return error != 0 ? error : realAlsa.writei(pcm, buffer, frames);
}
int recoverAndCount(snd_pcm_t* pcm, int error, int silent) {
  injection.recoveredError.store(error);
  injection.recovered.fetch_add(1);
  return realAlsa.recover(pcm, error, silent);
}

bool waitForCursorMove(AudioBuffer* ring, uint32_t from) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  uint32_t cursor = from;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ring->playCursor(cursor) == DeviceResult::ok && cursor != from) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(AlsaAudioDeviceTest, UnderrunAndSuspendAreRecoveredAndReportedAsALostBuffer) {
  struct Case { bool inAvail; int error; const char* what; };
  const Case cases[] = {
      {true, -EPIPE, "underrun seen by the room query"},
      {false, -EPIPE, "underrun seen by a write"},
      {false, -ESTRPIPE, "suspend seen by a write"},
  };
  ASSERT_TRUE(loadAlsa());
  realAlsa = alsa;
  alsa.availUpdate = availWithInjection;
  alsa.writei = writeWithInjection;
  alsa.recover = recoverAndCount;
  for (const Case& c : cases) {
    AudioDevice* device = createAlsaAudioDevice();
    ASSERT_NE(device, nullptr);
    AudioBuffer* primary = device->createPrimaryBuffer();
    AudioBuffer* ring = device->createRing(65536, stereo16);
    ASSERT_NE(ring, nullptr);
    ASSERT_EQ(ring->playLooping(), DeviceResult::ok);
    ASSERT_TRUE(waitForCursorMove(ring, 0)) << c.what;

    injection.recovered.store(0);
    (c.inAvail ? injection.availError : injection.writeError).store(c.error);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (injection.recovered.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(injection.recovered.load(), 1u) << c.what;
    EXPECT_EQ(injection.recoveredError.load(), c.error) << c.what;

    uint32_t cursor = 0;
    EXPECT_EQ(ring->playCursor(cursor), DeviceResult::bufferLost) << c.what;
    RingRegions regions{};
    EXPECT_EQ(ring->lock(0, 32, false, regions), DeviceResult::bufferLost) << c.what;
    EXPECT_EQ(ring->restore(), DeviceResult::ok);
    ASSERT_EQ(ring->playCursor(cursor), DeviceResult::ok) << c.what;
    EXPECT_EQ(ring->lock(0, 32, false, regions), DeviceResult::ok) << c.what;
    EXPECT_TRUE(waitForCursorMove(ring, cursor)) << c.what << ": the ring plays on after recovery";

    ring->release();
    primary->release();
    device->release();
  }
  alsa = realAlsa;
}

// The card gone in the middle of play (an error that no recovery mends): the output goes on by the
// clock in silence, the song with it, and the programs learn why.
TEST_F(AlsaAudioDeviceTest, ACardThatFailsForGoodDuringPlayGoesOnByTheClock) {
  ASSERT_TRUE(loadAlsa());
  realAlsa = alsa;
  alsa.writei = writeWithInjection;
  alsa.recover = recoverAndCount;
  framesRequested.store(0);
  selectOutputDevice(OutputDevice::System);
  ASSERT_TRUE(soundOut.start(countFrames, 0, nullptr));
  ASSERT_FALSE(systemAudioIsSilent());
  EXPECT_EQ(cardStoppedDuringPlay(), nullptr);
  const auto waitFor = [](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  };
  ASSERT_TRUE(waitFor([] { return soundOut.position() > 0; })) << "the card never played";

  injection.recovered.store(0);
  injection.writeError.store(-ENODEV);
  ASSERT_TRUE(waitFor([] { return injection.recovered.load() > 0; }));
  ASSERT_TRUE(waitFor([] { return cardStoppedDuringPlay() != nullptr; }));
  EXPECT_STREQ(cardStoppedDuringPlay(), "No such device");
  // Half a second more of the song is rendered and heard, with the card no longer asked.
  const uint32_t requested = framesRequested.load();
  const int32_t heard = soundOut.position();
  EXPECT_TRUE(waitFor([&] { return framesRequested.load() > requested + 22050; })) << "the song stopped";
  EXPECT_TRUE(waitFor([&] { return soundOut.position() > heard + 88200; })) << "the position stopped";
  EXPECT_EQ(injection.recovered.load(), 1u);
  soundOut.close();
  alsa = realAlsa;
}

}  // namespace
