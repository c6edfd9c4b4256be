#include "tools/gated_loudness.h"

#include <cmath>

namespace {

constexpr int stretchesPerBlock = 4;  // 400 ms blocks, a new one every 100 ms

double loudnessOf(double meanSquare) { return -0.691 + 10.0 * std::log10(meanSquare); }

// The mean square at which a block reads the given loudness.
double meanSquareOf(double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); }

}  // namespace

double gatedLoudness(const std::vector<double>& stretchEnergies, uint32_t stretchFrames) {
  if (stretchEnergies.size() < stretchesPerBlock) return -INFINITY;
  const size_t blockCount = stretchEnergies.size() - stretchesPerBlock + 1;
  const double blockFrames = static_cast<double>(stretchFrames) * stretchesPerBlock;
  std::vector<double> blocks(blockCount);
  for (size_t j = 0; j < blockCount; ++j) {
    double sum = 0.0;
    for (int s = 0; s < stretchesPerBlock; ++s) sum += stretchEnergies[j + s];
    blocks[j] = sum / blockFrames;
  }
  // Mean square of the blocks above threshold, and their number.
  const auto meanAbove = [&blocks](double threshold, size_t& count) {
    double sum = 0.0;
    count = 0;
    for (const double z : blocks) {
      if (z > threshold) {
        sum += z;
        ++count;
      }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
  };
  size_t count;
  const double absoluteGate = meanSquareOf(-70.0);
  const double ungated = meanAbove(absoluteGate, count);
  if (count == 0) return -INFINITY;
  // 10 LU under: a tenth of the mean square.
  const double relativeGate = std::fmax(absoluteGate, ungated / 10.0);
  const double gated = meanAbove(relativeGate, count);
  return count == 0 ? -INFINITY : loudnessOf(gated);
}
