#include "tools/k_weighting.h"

#include <cmath>
#include <numbers>

KWeighting designKWeighting(double sampleRate) {
  KWeighting k{};
  // The shelf: +4 dB above about 1.7 kHz.
  {
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    const double t = std::tan(std::numbers::pi * f0 / sampleRate);
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + t / q + t * t;
    k.shelf = {(vh + vb * t / q + t * t) / a0, 2.0 * (t * t - vh) / a0, (vh - vb * t / q + t * t) / a0,
               2.0 * (t * t - 1.0) / a0, (1.0 - t / q + t * t) / a0};
  }
  // The high pass at about 38 Hz; its gain at high frequencies stays 1, so the feed-forward part
  // is left unnormalised.
  {
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double t = std::tan(std::numbers::pi * f0 / sampleRate);
    const double a0 = 1.0 + t / q + t * t;
    k.highPass = {1.0, -2.0, 1.0, 2.0 * (t * t - 1.0) / a0, (1.0 - t / q + t * t) / a0};
  }
  return k;
}
