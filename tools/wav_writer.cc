/*
 * Builds the bytes of a stereo WAV file in memory and does no file output itself. wavHeader needs
 * the final frame count up front, because the sizes it stores come ahead of the samples.
 * framesToFloat32 produces the data that follows a Float32 header; 16-bit samples are not
 * converted here.
 */
#include "tools/wav_writer.h"

#include <bit>
#include <cstring>

#include "dsp/sample_rate.h"

namespace {

constexpr uint32_t sampleRate = songSampleRate;
constexpr uint16_t channels = 2;
constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatIeeeFloat = 3;

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  // Low byte first: 44100 (0xAC44) becomes 44 AC 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

bool wavHeader(WavFormat format, uint64_t frameCount, std::vector<uint8_t>& header) {
  const bool isFloat = format == WavFormat::Float32;
  const uint16_t bitsPerSample = isFloat ? 32 : 16;
  const uint16_t blockAlign = channels * bitsPerSample / 8;
  // Float files carry the extended format chunk (with its zero-size extension) and a fact chunk.
  const uint32_t formatChunkSize = isFloat ? 18 : 16;
  const uint32_t factChunkBytes = isFloat ? 12 : 0;
  const uint64_t dataBytes = frameCount * blockAlign;
  // Leaves out the 8 bytes of the RIFF tag and this size field: 44100 PCM frames give 176400 data
  // bytes and a size of 176436.
  const uint64_t riffSize = 4 + (8 + formatChunkSize) + factChunkBytes + 8 + dataBytes;
  // Checked before the clear, so a refused length leaves the caller's header unchanged.
  if (riffSize > 0xFFFFFFFFu) return false;

  header.clear();
  putTag(header, "RIFF");
  put32(header, static_cast<uint32_t>(riffSize));
  putTag(header, "WAVE");
  putTag(header, "fmt ");
  put32(header, formatChunkSize);
  put16(header, isFloat ? formatIeeeFloat : formatPcm);
  put16(header, channels);
  put32(header, sampleRate);
  put32(header, sampleRate * blockAlign);
  put16(header, blockAlign);
  put16(header, bitsPerSample);
  if (isFloat) {
    put16(header, 0);
    putTag(header, "fact");
    put32(header, 4);
    put32(header, static_cast<uint32_t>(frameCount));
  }
  putTag(header, "data");
  put32(header, static_cast<uint32_t>(dataBytes));
  return true;
}

void framesToFloat32(const StereoFrame* frames, uint32_t count, uint8_t* out) {
  // A little-endian machine holds the floats in the file's byte order already.
  if constexpr (std::endian::native == std::endian::little) {
    // Relies on StereoFrame being two packed floats, left first; out must hold 8 * count bytes.
    std::memcpy(out, frames, 8 * static_cast<size_t>(count));
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const float samples[2] = {frames[i].left, frames[i].right};
    for (int s = 0; s < 2; ++s) {
      uint32_t bits;
      std::memcpy(&bits, &samples[s], 4);
      // The right sample of frame 1 starts at byte 8 + 4 = 12.
      for (int b = 0; b < 4; ++b) out[8 * i + 4 * s + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
  }
}
