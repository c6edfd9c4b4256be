/*
 * Puts DirectSound behind the AudioDevice and AudioBuffer interfaces. One static device holds one
 * primary buffer and one ring, and a non-null COM pointer in each marks it as in use.
 * createDirectSoundDevice loads the library, creates the COM object and stores it; the cooperative
 * level and the buffers then work through that object. Release the buffers before the device: its
 * release leaves their pointers set, and the next attempt to create them would return null.
 */
#include "platform/win32/direct_sound_device.h"

#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

namespace {

using DirectSoundCreateFunction = decltype(&DirectSoundCreate);

// A lost buffer is kept apart from the other failures because restore can bring it back.
DeviceResult resultOf(HRESULT result) {
  if (SUCCEEDED(result)) return DeviceResult::ok;
  return result == DSERR_BUFFERLOST ? DeviceResult::bufferLost : DeviceResult::failed;
}

// The derived fields are copied, not computed, so the caller's must agree: 16-bit stereo at 44100
// Hz needs blockAlign 4 and bytesPerSecond 176400.
WAVEFORMATEX waveFormatOf(const AudioFormat& format) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = WAVE_FORMAT_PCM;
  wave.nChannels = format.channels;
  wave.nSamplesPerSec = format.samplesPerSecond;
  wave.nAvgBytesPerSec = format.bytesPerSecond;
  wave.nBlockAlign = format.blockAlign;
  wave.wBitsPerSample = format.bitsPerSample;
  wave.cbSize = 0;
  return wave;
}

// The primary buffer and the ring alike: each call goes straight to the buffer object.
struct DirectSoundBuffer final : AudioBuffer {
  IDirectSoundBuffer* buffer;

  DeviceResult setFormat(const AudioFormat& format) override {
    const WAVEFORMATEX wave = waveFormatOf(format);
    return resultOf(buffer->SetFormat(&wave));
  }
  DeviceResult lock(uint32_t offset, uint32_t bytes, bool entireBuffer, RingRegions& regions) override {
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    // A range past the end comes back in two parts: 2048 bytes from offset 3072 of a 4096-byte
    // ring give 1024 there and 1024 from the start. Without a wrap, second stays null with 0
    // bytes. For the entire buffer DirectSound ignores the byte count.
    const HRESULT result = buffer->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes,
                                        entireBuffer ? DSBLOCK_ENTIREBUFFER : 0);
    // The caller's regions stay untouched on failure, so they must not be used then.
    if (FAILED(result)) return resultOf(result);
    regions = RingRegions{first, firstBytes, second, secondBytes};
    return DeviceResult::ok;
  }
  DeviceResult unlock(const RingRegions& regions) override {
    // DirectSound expects the pointers that its Lock gave out, so pass the regions back with those
    // unchanged.
    return resultOf(buffer->Unlock(regions.first, regions.firstBytes, regions.second, regions.secondBytes));
  }
  DeviceResult playLooping() override { return resultOf(buffer->Play(0, 0, DSBPLAY_LOOPING)); }
  DeviceResult playCursor(uint32_t& cursor) override {
    DWORD play = 0;
    const HRESULT result = buffer->GetCurrentPosition(&play, nullptr);
    if (SUCCEEDED(result)) cursor = play;
    return resultOf(result);
  }
  DeviceResult restore() override { return resultOf(buffer->Restore()); }
  void release() override {
    // Null marks the slot as free for the next create call, and makes a second release do nothing.
    if (buffer != nullptr) buffer->Release();
    buffer = nullptr;
  }
};

struct DirectSoundDevice final : AudioDevice {
  IDirectSound* device;
  DirectSoundBuffer primary;
  DirectSoundBuffer ring;

  DeviceResult setCooperativeLevel(void* window) override {
    // A top-level window is required; when none is in front, the desktop stands in for it.
    HWND owner = static_cast<HWND>(window);
    if (owner == nullptr) owner = GetDesktopWindow();
    // Priority level is what allows SetFormat on the primary buffer, so this call must come before
    // setFormat.
    return resultOf(device->SetCooperativeLevel(owner, DSSCL_PRIORITY));
  }
  AudioBuffer* createPrimaryBuffer() override {
    if (primary.buffer != nullptr) return nullptr;
    DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    // Size and format stay zero, as DirectSound requires for a primary buffer; its format is set
    // later through setFormat.
    description.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (FAILED(device->CreateSoundBuffer(&description, &primary.buffer, nullptr))) {
      primary.buffer = nullptr;
      return nullptr;
    }
    return &primary;
  }
  AudioBuffer* createRing(uint32_t bytes, const AudioFormat& format) override {
    if (ring.buffer != nullptr) return nullptr;
    WAVEFORMATEX wave = waveFormatOf(format);
    DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    // Plays on when another window has the focus; an exact play cursor.
    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    description.dwBufferBytes = bytes;
    description.lpwfxFormat = &wave;
    if (FAILED(device->CreateSoundBuffer(&description, &ring.buffer, nullptr))) {
      ring.buffer = nullptr;
      return nullptr;
    }
    return &ring;
  }
  void release() override {
    device->Release();
    device = nullptr;
  }
};

DirectSoundDevice directSoundDevice;
DirectSoundCreateFunction directSoundCreate;

bool loadDirectSound() {
  // After one success the library stays loaded and later opens reuse the entry; after a failure
  // the next open tries again.
  if (directSoundCreate != nullptr) return true;
  HMODULE library = LoadLibraryA("dsound.dll");
  if (library == nullptr) return false;
  // Through an untyped pointer: the library's entry has its own signature, not the generic one.
  directSoundCreate = reinterpret_cast<DirectSoundCreateFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "DirectSoundCreate")));
  if (directSoundCreate == nullptr) FreeLibrary(library);
  return directSoundCreate != nullptr;
}

}  // namespace

AudioDevice* createDirectSoundDevice() {
  // A second open would overwrite the pointer still in use, so it is refused until release clears
  // it.
  if (directSoundDevice.device != nullptr) {
    setCardAudioFailure("the sound card is already in use by this program");
    return nullptr;
  }
  if (!loadDirectSound()) {
    setCardAudioFailure("dsound.dll could not be loaded");
    return nullptr;
  }
  IDirectSound* device = nullptr;
  // The null first argument selects the default playback device.
  if (FAILED(directSoundCreate(nullptr, &device, nullptr)) || device == nullptr) {
    setCardAudioFailure("no sound card found (DirectSound has no device)");
    return nullptr;
  }
  directSoundDevice.device = device;
  return &directSoundDevice;
}
