// Renders the embedded song as the player would, with a fixed noise seed, and prints a hash of the
// frames' bits. Built twice, against the fast engine and against the compact one the player ships
// with, so that a test can show that both make the same sound to the last bit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp/noise_seed.h"
#include "song/song_renderer.h"

extern const uint8_t embeddedSongImage[];

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 30;
  static SongRenderer renderer;
  renderer.engine.noiseSeeds.useCounter(1);
  renderer.open(embeddedSongImage);
  renderer.play();
  static StereoFrame frames[4096];
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the float bits
  for (long left = seconds * 44100; left > 0; left -= 4096) {
    const uint32_t n = left < 4096 ? static_cast<uint32_t>(left) : 4096u;
    renderer.render(frames, n);
    const auto* bytes = reinterpret_cast<const uint8_t*>(frames);
    for (size_t i = 0; i < n * sizeof(StereoFrame); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  }
  std::printf("%016llx\n", static_cast<unsigned long long>(hash));
  return 0;
}
