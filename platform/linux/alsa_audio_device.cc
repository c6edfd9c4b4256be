#include "platform/linux/alsa_audio_device.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/linux/alsa_library.h"
#include "platform/ring_memory.h"
#include "platform/threads.h"

namespace {

constexpr unsigned sampleRate = 44100;
constexpr unsigned latencyMicroseconds = 50000;  // the card's own buffer, well inside one ring
constexpr uint32_t writerNapMs = 2;
constexpr uint32_t frameBytes = 4;

// The ring plays through a writer thread that hands the ring, in a loop, to the PCM as fast as it
// takes frames. The play cursor is the ring offset of the frame being heard: frames handed minus the
// PCM's delay. A PCM that takes frames faster than real time (one that plays into nothing) is held
// to the monotonic clock, so that the cursor still runs in real time.
struct AlsaRing final : AudioBuffer {
  uint8_t memory[65536];
  RingMemory ring;
  snd_pcm_t* pcm;
  snd_pcm_uframes_t bufferFrames;
  PlatformLock pcmLock;  // every PCM call, from the writer thread and from cursor reads
  PlatformThread writer;
  std::atomic<bool> stopWriter;
  std::atomic<bool> lost;  // an underrun or suspend since the last restore
  // The PCM failed for good: the ring goes on by the clock from failedNanoseconds, when
  // failedFrames had been handed, and the PCM is not called again. Under pcmLock.
  bool failed;
  uint64_t failedNanoseconds;
  uint64_t failedFrames;
  uint64_t handedFrames;   // under pcmLock
  bool clockPaced;
  bool pacingDecided;
  uint64_t startNanoseconds;
  bool inUse;

  DeviceResult setFormat(const AudioFormat&) override { return DeviceResult::failed; }
  DeviceResult lock(uint32_t offset, uint32_t count, bool entire, RingRegions& regions) override {
    if (!entire && lost.load()) return DeviceResult::bufferLost;
    return ring.lock(offset, count, entire, regions);
  }
  DeviceResult unlock(const RingRegions&) override { return DeviceResult::ok; }
  DeviceResult playLooping() override;
  DeviceResult playCursor(uint32_t& cursor) override;
  DeviceResult restore() override {
    lost.store(false);
    return DeviceResult::ok;
  }
  void release() override;

  void writeLoop();
  void recover(int error);
};

void runWriter(void* ring) { static_cast<AlsaRing*>(ring)->writeLoop(); }

void AlsaRing::recover(int error) {
  // Lost first: whoever sees the recovery under way also sees the range it costs.
  lost.store(true);
  if (alsa.recover(pcm, error, 1) >= 0) return;
  failed = true;
  failedNanoseconds = monotonicNanoseconds();
  failedFrames = handedFrames;
  setCardStoppedDuringPlay("%s", std::strerror(error < 0 ? -error : error));
}

DeviceResult AlsaRing::playLooping() {
  handedFrames = 0;
  clockPaced = false;
  pacingDecided = false;
  stopWriter.store(false);
  lost.store(false);
  failed = false;
  startNanoseconds = monotonicNanoseconds();
  if (!startThread(writer, runWriter, this)) return DeviceResult::failed;
  raiseThreadPriority(writer);
  return DeviceResult::ok;
}

void AlsaRing::writeLoop() {
  const uint64_t ringFrames = ring.size / frameBytes;
  while (!stopWriter.load()) {
    enterLock(pcmLock);
    if (failed) {
      // Nothing reaches the card any more; the frames count on in real time.
      const uint64_t elapsed = monotonicNanoseconds() - failedNanoseconds;
      handedFrames = failedFrames + elapsed / 1000000000u * sampleRate + elapsed % 1000000000u * sampleRate / 1000000000u;
      leaveLock(pcmLock);
      sleepMs(writerNapMs);
      continue;
    }
    snd_pcm_sframes_t room = alsa.availUpdate(pcm);
    if (room < 0) {
      recover(static_cast<int>(room));
      room = 0;
    }
    uint64_t frames = static_cast<uint64_t>(room);
    if (clockPaced) {
      const uint64_t elapsed = monotonicNanoseconds() - startNanoseconds;
      const uint64_t due = elapsed / 1000000000u * sampleRate + elapsed % 1000000000u * sampleRate / 1000000000u +
                           bufferFrames;
      const uint64_t allowed = due > handedFrames ? due - handedFrames : 0;
      if (frames > allowed) frames = allowed;
    }
    const uint64_t offset = handedFrames % ringFrames;
    if (frames > ringFrames - offset) frames = ringFrames - offset;
    if (frames > 0) {
      const snd_pcm_sframes_t written = alsa.writei(pcm, memory + offset * frameBytes, frames);
      if (written > 0) {
        handedFrames += static_cast<uint64_t>(written);
      } else if (written < 0 && written != -EAGAIN) {
        recover(static_cast<int>(written));
      }
    }
    // Once the card's buffer has been filled, a PCM that still holds no frames plays into nothing.
    if (!pacingDecided && handedFrames >= bufferFrames) {
      snd_pcm_sframes_t delay = 0;
      clockPaced = alsa.delay(pcm, &delay) == 0 && delay <= 0;
      pacingDecided = true;
    }
    leaveLock(pcmLock);
    if (frames == 0) sleepMs(writerNapMs);
  }
}

DeviceResult AlsaRing::playCursor(uint32_t& cursor) {
  if (lost.load()) return DeviceResult::bufferLost;
  enterLock(pcmLock);
  snd_pcm_sframes_t delay = 0;
  if (failed || alsa.delay(pcm, &delay) != 0 || delay < 0) delay = 0;
  uint64_t heard = handedFrames;
  heard = static_cast<uint64_t>(delay) < heard ? heard - static_cast<uint64_t>(delay) : 0;
  leaveLock(pcmLock);
  cursor = static_cast<uint32_t>(heard * frameBytes % ring.size);
  return DeviceResult::ok;
}

void AlsaRing::release() {
  if (writer.started) {
    stopWriter.store(true);
    joinThread(writer, 0xFFFFFFFFu);
  }
  inUse = false;
}

struct AlsaDevice final : AudioDevice {
  PrimaryBuffer primary;
  AlsaRing ring;
  bool inUse;

  DeviceResult setCooperativeLevel(void*) override { return DeviceResult::ok; }
  AudioBuffer* createPrimaryBuffer() override { return primary.take(); }
  AudioBuffer* createRing(uint32_t bytes, const AudioFormat& format) override {
    if (ring.inUse || bytes == 0 || bytes > sizeof ring.memory || bytes % frameBytes != 0 ||
        !isStereoPcm16(format) || format.samplesPerSecond != sampleRate) {
      return nullptr;
    }
    ring.ring = RingMemory{ring.memory, bytes};
    ring.writer = PlatformThread{};
    ring.inUse = true;
    return &ring;
  }
  void release() override {
    alsa.drop(ring.pcm);
    alsa.close(ring.pcm);
    destroyLock(ring.pcmLock);
    ring.pcm = nullptr;
    inUse = false;
  }
};

AlsaDevice alsaDevice;

}  // namespace

namespace {

// Why the PCM did not open, in the words of the one who chose it: the user through
// HARBOR_AUDIO_DEVICE, or the system's default.
void noteOpenFailure(const char* name, bool named, int error) {
  if (named && error == -ENOENT) {
    setCardAudioFailure("there is no ALSA device \"%.60s\" (named by HARBOR_AUDIO_DEVICE)", name);
  } else if (named) {
    setCardAudioFailure("the ALSA device \"%.60s\" (named by HARBOR_AUDIO_DEVICE) does not open: %s", name,
                        std::strerror(-error));
  } else if (error == -ENOENT) {
    setCardAudioFailure("no sound card found");
  } else {
    setCardAudioFailure("the sound card does not open: %s", std::strerror(-error));
  }
}

}  // namespace

AudioDevice* createAlsaAudioDevice() {
  if (alsaDevice.inUse) {
    setCardAudioFailure("the sound card is already in use by this program");
    return nullptr;
  }
  if (!loadAlsa()) return nullptr;
  const char* name = std::getenv("HARBOR_AUDIO_DEVICE");
  const bool named = name != nullptr && name[0] != '\0';
  if (!named) name = "default";
  snd_pcm_t* pcm = nullptr;
  if (const int error = alsa.open(&pcm, name, pcmStreamPlayback, pcmNonBlocking); error != 0) {
    noteOpenFailure(name, named, error);
    return nullptr;
  }
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (alsa.setParams(pcm, pcmFormatS16LittleEndian, pcmAccessRwInterleaved, 2, sampleRate, 1,
                     latencyMicroseconds) != 0 ||
      alsa.getParams(pcm, &bufferFrames, &periodFrames) != 0 || !createLock(alsaDevice.ring.pcmLock)) {
    setCardAudioFailure("the sound card does not take 44100 Hz 16-bit stereo");
    alsa.close(pcm);
    return nullptr;
  }
  alsaDevice.ring.pcm = pcm;
  alsaDevice.ring.bufferFrames = bufferFrames;
  alsaDevice.inUse = true;
  return &alsaDevice;
}
