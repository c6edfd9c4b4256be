// Image path: a file that the validator accepts plays through the transport and the engine for a
// bounded number of frames, in request sizes taken from the input, without a fault and with every
// sample finite.
//
// Input: 4 bytes that choose the request sizes, then the image.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/sound_out.h"
#include "audio/transport.h"
#include "song/image_validator.h"
#include "song/song_renderer.h"

namespace {

constexpr uint32_t framesPerInput = 16384;  // a few hundred milliseconds: blocks, steps, effect tails

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // The image in storage of its own, as a tool reads a file.
  const std::vector<uint8_t> image(data + 4, data + size);
  std::string message;
  ImageLayout layout{};
  if (!validateSongImage(image.data(), image.size(), message, &layout)) return 0;

  selectOutputDevice(OutputDevice::None);
  static SongRenderer renderer;  // large: static, zero-initialised storage
  renderer.engine.noiseSeeds.useCounter(1);  // the same seeds every run, so that a finding repeats
  renderer.open(image.data());
  transport.open(renderer, nullptr);
  transport.play();
  static StereoFrame frames[4096];
  uint32_t done = 0;
  for (uint32_t request = 0; done < framesPerInput; ++request) {
    // 1..4096 frames, from the size bytes in turn.
    const uint32_t pick = data[request % 4];
    uint32_t n = pick < 128 ? pick + 1 : (pick - 127) * 32;
    if (n > framesPerInput - done) n = framesPerInput - done;
    Transport::render(0, frames, n);
    for (uint32_t i = 0; i < n; ++i) {
      if (!std::isfinite(frames[i].left) || !std::isfinite(frames[i].right)) {
        std::fprintf(stderr, "frame %u is not finite\n", done + i);
        std::abort();
      }
    }
    done += n;
  }
  transport.stop();
  transport.close();
  return 0;
}
