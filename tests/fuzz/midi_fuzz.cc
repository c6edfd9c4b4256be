// Raw MIDI into the engine as a host of the library sends it: any bytes through harbor_send_midi, over
// the embedded song as it plays, with renders in between; no fault and every sample finite.
//
// Input: records of a byte of frames to render next (in 16-frame units), a byte of length and that
// many MIDI bytes (fewer at the input's end).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "harbor.h"

extern const uint8_t embeddedSongImage[];
extern const size_t embeddedSongImageSize;

namespace {

constexpr uint32_t maxFrames = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Opened once (its validation is the slow part); every input starts it again from its beginning.
  static harbor_song* song = [] {
    char error[200];
    harbor_song* opened = harbor_open(embeddedSongImage, embeddedSongImageSize, error, sizeof error);
    if (opened == nullptr) {
      std::fprintf(stderr, "the embedded song does not open: %s\n", error);
      std::abort();
    }
    return opened;
  }();
  harbor_set_seed(song, 1);
  static float frames[2 * 255 * 16];
  uint32_t rendered = 0;
  for (size_t at = 0; at + 2 <= size && rendered < maxFrames;) {
    const uint32_t renderFrames = 16u * data[at];
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    harbor_send_midi(song, data + at, length);
    at += length;
    harbor_render_float(song, frames, renderFrames);
    for (uint32_t i = 0; i < 2 * renderFrames; ++i) {
      if (!std::isfinite(frames[i])) {
        std::fprintf(stderr, "frame %u is not finite\n", rendered + i / 2);
        std::abort();
      }
    }
    rendered += renderFrames;
  }
  return 0;
}
