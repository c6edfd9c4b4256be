// The C interface of harbor (include/harbor.h) over the engine: each open song has a song renderer of
// its own, which renders it as `harbor-tool render` does.
#include "harbor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "audio/pcm16.h"
#include "dsp/noise_seed.h"
#include "song/image_validator.h"
#include "song/song_renderer.h"

namespace {

constexpr uint32_t blockFrames = 1024;  // frames rendered per pass into the song's own block
constexpr uint8_t midiEnd = 0xFD;       // ends a buffer for Synth::handleMidi
constexpr uint8_t systemReset = 0xFF;

// The engine is one per process; this marks it taken.
std::atomic<bool> engineTaken{false};

void putError(char* error, size_t errorSize, const std::string& message) {
  if (error == nullptr || errorSize == 0) return;
  std::snprintf(error, errorSize, "%s", message.c_str());
}

// Data bytes a channel message takes after its status.
int dataBytesOf(uint8_t status) {
  const int kind = status >> 4;
  return kind == 0xC || kind == 0xD ? 1 : 2;
}

}  // namespace

struct harbor_song {
  uint8_t* image;  // the caller's image, copied
  size_t size;
  uint64_t endFrame;
  bool seeded;
  uint32_t seed;
  // MIDI framing across harbor_send_midi calls.
  uint8_t runningStatus;  // 0: none (after a system message, or at the start)
  uint8_t data[2];
  int dataCount;
  bool inSystemExclusive;
  StereoFrame block[blockFrames];
  SongRenderer renderer;
};

namespace {

// From the song's beginning with the seeds the song asks for: the same steps as `harbor-tool render`,
// so that a seeded render here and there give the same bits.
void restart(harbor_song* song) {
  if (song->seeded) {
    song->renderer.engine.noiseSeeds.useCounter(song->seed);
  } else {
    song->renderer.engine.noiseSeeds.useCycleCounter();
  }
  song->renderer.open(song->image);
  song->renderer.play();
  song->runningStatus = 0;
  song->dataCount = 0;
  song->inSystemExclusive = false;
}

void deliver(harbor_song* song, const uint8_t* message, int length) {
  uint8_t buffer[4];
  std::memcpy(buffer, message, static_cast<size_t>(length));
  buffer[length] = midiEnd;
  song->renderer.engine.handleMidi(buffer);
  if (message[0] == systemReset) {
    // The engine's restart clears the effects' settings with everything else; the song goes on
    // playing, so it gets them back, and its texts.
    song->renderer.engine.applyGlobals(song->renderer.song.globals);
    song->renderer.engine.setSpeechTexts(song->renderer.song.speechTexts);
  }
}

}  // namespace

extern "C" {

harbor_song* harbor_open(const void* image, size_t size, char* error, size_t errorSize) {
  if (image == nullptr) {
    putError(error, errorSize, "no image given");
    return nullptr;
  }
  ImageLayout layout{};
  try {  // no exception may cross into a C caller
    std::string message;
    if (!validateSongImage(static_cast<const uint8_t*>(image), size, message, &layout)) {
      putError(error, errorSize, message);
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    putError(error, errorSize, "out of memory while checking the image");
    return nullptr;
  }
  bool expected = false;
  if (!engineTaken.compare_exchange_strong(expected, true)) {
    putError(error, errorSize, "another song is open in this process; harbor plays one at a time, close it first");
    return nullptr;
  }
  harbor_song* song = new (std::nothrow) harbor_song{};
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
  if (song == nullptr || copy == nullptr) {
    delete song;
    std::free(copy);
    engineTaken.store(false);
    if (error != nullptr && errorSize > 0) std::snprintf(error, errorSize, "out of memory for a song of %zu bytes", size);
    return nullptr;
  }
  std::memcpy(copy, image, size);
  song->image = copy;
  song->size = size;
  song->endFrame = layout.endFrame;
  restart(song);
  return song;
}

void harbor_close(harbor_song* song) {
  if (song == nullptr) return;
  std::free(song->image);
  delete song;
  engineTaken.store(false);
}

size_t harbor_render_float(harbor_song* song, float* out, size_t frames) {
  for (size_t done = 0; done < frames;) {
    const uint32_t n = frames - done < blockFrames ? static_cast<uint32_t>(frames - done) : blockFrames;
    song->renderer.render(song->block, n);
    std::memcpy(out + 2 * done, song->block, sizeof(StereoFrame) * n);
    done += n;
  }
  return frames;
}

size_t harbor_render_s16(harbor_song* song, int16_t* out, size_t frames) {
  for (size_t done = 0; done < frames;) {
    const uint32_t n = frames - done < blockFrames ? static_cast<uint32_t>(frames - done) : blockFrames;
    song->renderer.render(song->block, n);
    convertToPcm16(song->block, n, pcm16GainScale, reinterpret_cast<uint8_t*>(out + 2 * done));
    done += n;
  }
  return frames;
}

size_t harbor_send_midi(harbor_song* song, const uint8_t* bytes, size_t size) {
  size_t sent = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = bytes[i];
    if (byte >= 0xF8) {  // real-time bytes stand anywhere, even inside another message
      if (byte == systemReset) {
        deliver(song, &byte, 1);
        ++sent;
      }
      continue;
    }
    if (byte >= 0xF0) {  // system exclusive and system common: skipped with their data
      song->inSystemExclusive = byte == 0xF0;
      song->runningStatus = 0;
      song->dataCount = 0;
      continue;
    }
    if (byte >= 0x80) {
      song->inSystemExclusive = false;
      song->runningStatus = byte;
      song->dataCount = 0;
      continue;
    }
    if (song->inSystemExclusive || song->runningStatus == 0) continue;
    song->data[song->dataCount++] = byte;
    if (song->dataCount == dataBytesOf(song->runningStatus)) {
      const uint8_t message[3] = {song->runningStatus, song->data[0], song->data[1]};
      deliver(song, message, 1 + song->dataCount);
      song->dataCount = 0;
      ++sent;
    }
  }
  return sent;
}

void harbor_reset(harbor_song* song) { restart(song); }

void harbor_set_seed(harbor_song* song, uint32_t seed) {
  song->seeded = true;
  song->seed = seed;
  restart(song);
}

uint64_t harbor_song_frames(const harbor_song* song) { return song->endFrame; }

}  // extern "C"
