#include "audio/sound_out.h"

#include <cstring>

#include "audio/pcm16.h"
#include "dsp/sample_rate.h"

SoundOut soundOut;

namespace {

constexpr uint32_t refillGranularity = 32;  // bytes: every request is a multiple of 8 frames
constexpr uint32_t feederWaitMs = 21;
constexpr uint32_t plausibleDistance = 16384;  // bytes, 4096 frames, about 93 ms
constexpr uint32_t threadEndWaitMs = 1000;

constexpr AudioFormat outputFormat = {2, songSampleRate, songSampleRate * 4, 4, 16};

AudioDevice* createNoDevice() { return nullptr; }

// No device until one is selected: a program that renders by itself never gets a feeder thread.
AudioDeviceCreator createOutputDevice = createNoDevice;

void runFeeder(void*) { soundOut.feederLoop(); }

}  // namespace

void selectOutputDevice(OutputDevice device) {
  createOutputDevice = device == OutputDevice::System ? createSystemAudioDevice : createNoDevice;
}

void selectOutputDevice(AudioDeviceCreator create) { createOutputDevice = create; }

bool SoundOut::start(RenderCallback renderCallback, uint32_t renderContext, void* window) {
  // A feeder thread left running by a close that gave up waiting still uses everything here.
  if (thread.started) {
    close();
    if (thread.started) return false;
  }

  streamBuffer = nullptr;
  primaryBuffer = nullptr;
  device = nullptr;
  callback = nullptr;
  context = 0;
  volumeFactor.store(0.0f);
  stopRequested.store(0);
  thread = PlatformThread{};
  currentLock = RingRegions{};
  playCursor = 0;
  writePos.store(0);
  wakeEventCreated = false;
  lock = PlatformLock{};
  lockCreated = false;
  queryCursor = 0;
  bytesPlayed.store(firstPosition);
  lastPosition = firstPosition;
  format = AudioFormat{};
  std::memset(static_cast<void*>(scratch), 0, sizeof scratch);

  callback = renderCallback;
  context = renderContext;

  device = createOutputDevice();
  if (device == nullptr) return false;
  const auto fail = [this] {
    close();
    return false;
  };
  if (device->setCooperativeLevel(window) != DeviceResult::ok) return fail();
  primaryBuffer = device->createPrimaryBuffer();
  if (primaryBuffer == nullptr) return fail();
  streamBuffer = device->createRing(ringBytes, outputFormat);
  if (streamBuffer == nullptr) return fail();

  format = outputFormat;
  primaryBuffer->setFormat(format);  // where it fails the device mixes into its own format

  RingRegions whole{};
  if (streamBuffer->lock(0, 0, true, whole) != DeviceResult::ok) return fail();
  if (whole.first != nullptr) std::memset(whole.first, 0, whole.firstBytes);
  if (whole.second != nullptr) std::memset(whole.second, 0, whole.secondBytes);
  if (streamBuffer->unlock(whole) != DeviceResult::ok) return fail();

  bytesPlayed.store(firstPosition);
  lastPosition = firstPosition;

  wakeEventCreated = createEvent(wakeEvent);
  if (!wakeEventCreated) return fail();
  lockCreated = createLock(lock);
  if (!lockCreated) return fail();

  if (streamBuffer->playLooping() != DeviceResult::ok) return fail();
  volumeFactor.store(pcm16GainScale);

  if (!startThread(thread, runFeeder, nullptr)) return fail();
  raiseThreadPriority(thread);
  return true;
}

void SoundOut::feederLoop() {
  while (stopRequested.load() == 0) {
    waitEvent(wakeEvent, feederWaitMs);
    currentLock.first = nullptr;
    currentLock.second = nullptr;
    enterLock(lock);
    for (;;) {
      while (streamBuffer->playCursor(playCursor) == DeviceResult::bufferLost) streamBuffer->restore();
      const uint32_t target = playCursor % ringBytes & ~(refillGranularity - 1);
      const uint32_t start = writePos.load(std::memory_order_relaxed);
      if (target == start) break;
      // A cursor behind writePos has wrapped past the ring's end.
      const uint32_t distance = target > start ? target - start : target + ringBytes - start;
      bytesPlayed.store(bytesPlayed.load(std::memory_order_relaxed) + distance, std::memory_order_relaxed);
      const DeviceResult locked = streamBuffer->lock(start, distance, false, currentLock);
      writePos.store(target, std::memory_order_relaxed);
      if (locked == DeviceResult::bufferLost) {
        // The range stays counted, so the position keeps in step with the cursor; its audio is lost.
        currentLock = RingRegions{};
        streamBuffer->restore();
        continue;
      }
      if (locked != DeviceResult::ok) currentLock = RingRegions{};

      // Rendered even when nothing can be written, so that the song moves on.
      const uint32_t frames = distance / 4;
      callback(context, scratch, frames);
      const float gain = volumeFactor.load(std::memory_order_relaxed);
      uint32_t firstFrames = 0;
      if (currentLock.first != nullptr) {
        firstFrames = currentLock.firstBytes / 4;
        if (firstFrames > frames) firstFrames = frames;
        convertToPcm16(scratch, firstFrames, gain, static_cast<uint8_t*>(currentLock.first));
      }
      if (currentLock.second != nullptr) {
        uint32_t secondFrames = currentLock.secondBytes / 4;
        if (secondFrames > frames - firstFrames) secondFrames = frames - firstFrames;
        convertToPcm16(scratch + firstFrames, secondFrames, gain, static_cast<uint8_t*>(currentLock.second));
      }
      streamBuffer->unlock(currentLock);
      break;
    }
    leaveLock(lock);
  }
}

int32_t SoundOut::position() {
  if (streamBuffer == nullptr || !lockCreated) return static_cast<int32_t>(lastPosition);
  enterLock(lock);
  uint32_t cursor;
  if (streamBuffer->playCursor(cursor) == DeviceResult::ok) queryCursor = cursor;
  leaveLock(lock);
  const uint32_t written = writePos.load(std::memory_order_relaxed);
  // A cursor behind writePos has wrapped past the ring's end.
  const uint32_t distance = queryCursor >= written ? queryCursor - written : queryCursor + ringBytes - written;
  // Further than the bound, the feeder thread is behind or the pair of values comes from two
  // different refills; the last answer stands.
  const uint32_t result =
      distance < plausibleDistance ? bytesPlayed.load(std::memory_order_relaxed) + distance : lastPosition;
  lastPosition = result;
  return static_cast<int32_t>(result);
}

void SoundOut::close() {
  stopRequested.fetch_add(1);
  if (thread.started && !joinThread(thread, threadEndWaitMs)) return;
  if (wakeEventCreated) {
    destroyEvent(wakeEvent);
    wakeEventCreated = false;
  }
  if (lockCreated) {
    destroyLock(lock);
    lockCreated = false;
  }
  if (streamBuffer != nullptr) {
    streamBuffer->release();
    streamBuffer = nullptr;
  }
  if (primaryBuffer != nullptr) {
    primaryBuffer->release();
    primaryBuffer = nullptr;
  }
  if (device != nullptr) {
    device->release();
    device = nullptr;
  }
}

void SoundOut::setVolume(float volume) { volumeFactor.store(volume * pcm16GainScale); }

void SoundOut::wake() {
  if (wakeEventCreated) signalEvent(wakeEvent);
}
