#include "platform/linux/alsa_audio_device.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/ring_memory.h"
#include "platform/threads.h"

namespace {

// The few parts of the ALSA PCM interface used here, as its API manual gives them.
struct snd_pcm_t;
using snd_pcm_uframes_t = unsigned long;
using snd_pcm_sframes_t = long;
constexpr int pcmStreamPlayback = 0;      // SND_PCM_STREAM_PLAYBACK
constexpr int pcmFormatS16LittleEndian = 2;  // SND_PCM_FORMAT_S16_LE
constexpr int pcmAccessRwInterleaved = 3;    // SND_PCM_ACCESS_RW_INTERLEAVED
constexpr int pcmNonBlocking = 1;            // SND_PCM_NONBLOCK

using PcmOpen = int (*)(snd_pcm_t** pcm, const char* name, int stream, int mode);
using PcmSetParams = int (*)(snd_pcm_t* pcm, int format, int access, unsigned channels, unsigned rate,
                             int softResample, unsigned latencyMicroseconds);
using PcmGetParams = int (*)(snd_pcm_t* pcm, snd_pcm_uframes_t* bufferSize, snd_pcm_uframes_t* periodSize);
using PcmWritei = snd_pcm_sframes_t (*)(snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames);
using PcmAvailUpdate = snd_pcm_sframes_t (*)(snd_pcm_t* pcm);
using PcmDelay = int (*)(snd_pcm_t* pcm, snd_pcm_sframes_t* delay);
using PcmRecover = int (*)(snd_pcm_t* pcm, int error, int silent);
using PcmDrop = int (*)(snd_pcm_t* pcm);
using PcmClose = int (*)(snd_pcm_t* pcm);
using ErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
using SetErrorHandler = int (*)(ErrorHandler handler);

struct AlsaLibrary {
  void* handle;
  PcmOpen open;
  PcmSetParams setParams;
  PcmGetParams getParams;
  PcmWritei writei;
  PcmAvailUpdate availUpdate;
  PcmDelay delay;
  PcmRecover recover;
  PcmDrop drop;
  PcmClose close;
  SetErrorHandler setErrorHandler;
};

AlsaLibrary alsa;

// The library's own messages would break the console's exact output.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

template <typename Function>
bool resolve(Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(alsa.handle, name));
  return function != nullptr;
}

bool loadAlsa() {
  if (alsa.handle != nullptr) return true;
  void* handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  alsa.handle = handle;
  const bool complete = resolve(alsa.open, "snd_pcm_open") && resolve(alsa.setParams, "snd_pcm_set_params") &&
                        resolve(alsa.getParams, "snd_pcm_get_params") && resolve(alsa.writei, "snd_pcm_writei") &&
                        resolve(alsa.availUpdate, "snd_pcm_avail_update") && resolve(alsa.delay, "snd_pcm_delay") &&
                        resolve(alsa.recover, "snd_pcm_recover") && resolve(alsa.drop, "snd_pcm_drop") &&
                        resolve(alsa.close, "snd_pcm_close") &&
                        resolve(alsa.setErrorHandler, "snd_lib_error_set_handler");
  if (!complete) {
    dlclose(handle);
    alsa = AlsaLibrary{};
    return false;
  }
  alsa.setErrorHandler(ignoreAlsaMessage);
  return true;
}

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
  alsa.recover(pcm, error, 1);
  lost.store(true);
}

DeviceResult AlsaRing::playLooping() {
  handedFrames = 0;
  clockPaced = false;
  pacingDecided = false;
  stopWriter.store(false);
  lost.store(false);
  startNanoseconds = monotonicNanoseconds();
  if (!startThread(writer, runWriter, this)) return DeviceResult::failed;
  raiseThreadPriority(writer);
  return DeviceResult::ok;
}

void AlsaRing::writeLoop() {
  const uint64_t ringFrames = ring.size / frameBytes;
  while (!stopWriter.load()) {
    enterLock(pcmLock);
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
  if (alsa.delay(pcm, &delay) != 0 || delay < 0) delay = 0;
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
  AudioBuffer* createPrimaryBuffer() override {
    if (primary.inUse) return nullptr;
    primary.inUse = true;
    return &primary;
  }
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

AudioDevice* createAlsaAudioDevice() {
  if (alsaDevice.inUse || !loadAlsa()) return nullptr;
  const char* name = std::getenv("HARBOR_AUDIO_DEVICE");
  if (name == nullptr || name[0] == '\0') name = "default";
  snd_pcm_t* pcm = nullptr;
  if (alsa.open(&pcm, name, pcmStreamPlayback, pcmNonBlocking) != 0) return nullptr;
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_uframes_t periodFrames = 0;
  if (alsa.setParams(pcm, pcmFormatS16LittleEndian, pcmAccessRwInterleaved, 2, sampleRate, 1,
                     latencyMicroseconds) != 0 ||
      alsa.getParams(pcm, &bufferFrames, &periodFrames) != 0 || !createLock(alsaDevice.ring.pcmLock)) {
    alsa.close(pcm);
    return nullptr;
  }
  alsaDevice.ring.pcm = pcm;
  alsaDevice.ring.bufferFrames = bufferFrames;
  alsaDevice.inUse = true;
  return &alsaDevice;
}
