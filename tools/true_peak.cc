#include "tools/true_peak.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "dsp/lane_choice.h"
#include "tools/kernels/true_peak_lanes8.h"
#include "tools/sample_peak.h"

#if defined(HARBOR_HAVE_LANES4)
#include <emmintrin.h>
#endif

namespace {

constexpr int factor = 4;
constexpr int filterTaps = 49;  // 12 per phase between the samples, and the sample itself

TruePeakTaps designTaps() {
  double h[filterTaps];
  const int middle = (filterTaps - 1) / 2;
  for (int t = 0; t < filterTaps; ++t) {
    const double x = std::numbers::pi * (t - middle) / factor;
    const double sinc = t == middle ? 1.0 : std::sin(x) / x;
    const double window = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * t / (filterTaps - 1)));
    h[t] = sinc * window;
  }
  // Phase q's tap k, for x[n-k], is h[q + 4k].
  const auto phase = [&h](int q, int k) { return h[q + factor * k]; };
  TruePeakTaps taps{};
  double middleGain = 0.0, outerGain = 0.0;
  for (int k = 0; k < TruePeakTaps::pairs; ++k) {
    const int mirror = TruePeakTaps::reach - k;
    taps.middle[k] = static_cast<float>(phase(2, k));
    taps.outerSum[k] = static_cast<float>((phase(1, k) + phase(1, mirror)) / 2.0);
    taps.outerDifference[k] = static_cast<float>((phase(1, k) - phase(1, mirror)) / 2.0);
    // The taps in effect, on x[n-k] and x[n-11+k], are e + d and e - d (for the other outer phase
    // the other way round); the middle phase's are the same on both.
    const double e = taps.outerSum[k], d = taps.outerDifference[k];
    middleGain += 2.0 * std::fabs(taps.middle[k]);
    outerGain += std::fabs(e + d) + std::fabs(e - d);
  }
  // The sums on the way are below 2.5 here, and a few dozen float roundings of such sums move the
  // value by far less than 10^-4.
  taps.gain = static_cast<float>(std::fmax(middleGain, outerGain) + 1e-4);
  return taps;
}

// The largest absolute sample of frames, both sides. A render that is not finite fails, and its
// true peak with it, so whether it is does not matter here.
float samplePeak(const StereoFrame* frames, uint32_t count) {
  bool finite;
  return largestSample(frames, count, finite);
}

}  // namespace

const TruePeakTaps& truePeakTaps() {
  static const TruePeakTaps taps = designTaps();
  return taps;
}

float truePeakPortable(const TruePeakTaps& taps, const float* samples, uint32_t count, float peak) {
  constexpr int reach = TruePeakTaps::reach;
  for (uint32_t i = 0; i < 2 * count; ++i) {
    const float* x = samples + i;  // x[-2j] is the sample j frames back, on the same side
    float middle = 0.0f, outerSum = 0.0f, outerDifference = 0.0f;
    for (int k = 0; k < TruePeakTaps::pairs; ++k) {
      const float near = x[-2 * k], far = x[-2 * (reach - k)];
      const float s = near + far, d = near - far;
      middle = middle + taps.middle[k] * s;
      outerSum = outerSum + taps.outerSum[k] * s;
      outerDifference = outerDifference + taps.outerDifference[k] * d;
    }
    const float outer = std::fabs(outerSum) + std::fabs(outerDifference);
    const float m = std::fabs(middle);
    const float larger = outer > m ? outer : m;
    peak = larger > peak ? larger : peak;
  }
  return peak;
}

#if defined(HARBOR_HAVE_LANES4)
// Two frames at a time, the lanes left, right, left, right: the same operations per lane as the
// portable form.
float truePeakSse2(const TruePeakTaps& taps, const float* samples, uint32_t count, float peak) {
  constexpr int reach = TruePeakTaps::reach;
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 largest = _mm_set1_ps(peak);
  uint32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const float* x = samples + 2 * i;
    __m128 middle = _mm_setzero_ps(), outerSum = _mm_setzero_ps(), outerDifference = _mm_setzero_ps();
    for (int k = 0; k < TruePeakTaps::pairs; ++k) {
      const __m128 near = _mm_loadu_ps(x - 2 * k), far = _mm_loadu_ps(x - 2 * (reach - k));
      const __m128 s = _mm_add_ps(near, far), d = _mm_sub_ps(near, far);
      middle = _mm_add_ps(middle, _mm_mul_ps(_mm_set1_ps(taps.middle[k]), s));
      outerSum = _mm_add_ps(outerSum, _mm_mul_ps(_mm_set1_ps(taps.outerSum[k]), s));
      outerDifference = _mm_add_ps(outerDifference, _mm_mul_ps(_mm_set1_ps(taps.outerDifference[k]), d));
    }
    const __m128 outer = _mm_add_ps(_mm_and_ps(outerSum, magnitude), _mm_and_ps(outerDifference, magnitude));
    largest = _mm_max_ps(_mm_max_ps(outer, _mm_and_ps(middle, magnitude)), largest);
  }
  float lanes[4];
  _mm_storeu_ps(lanes, largest);
  for (const float lane : lanes) peak = lane > peak ? lane : peak;
  return truePeakPortable(taps, samples + 2 * i, count - i, peak);
}
#else
float truePeakSse2(const TruePeakTaps& taps, const float* samples, uint32_t count, float peak) {
  return truePeakPortable(taps, samples, count, peak);
}
#endif

float TruePeak::run(const float* samples, uint32_t count, float peak) const {
  const TruePeakTaps& taps = truePeakTaps();
#if defined(HARBOR_HAVE_TRUE_PEAK_LANES8)
  if (kernels::avx2()) {
    const uint32_t wide = count & ~3u;
    peak = truePeakAvx2(taps, samples, wide, peak);
    samples += 2 * wide;
    count -= wide;
  }
#endif
  if (kernels::sse2()) return truePeakSse2(taps, samples, count, peak);
  return truePeakPortable(taps, samples, count, peak);
}

void TruePeak::add(const StereoFrame* frames, uint32_t count) {
  constexpr uint32_t reach = TruePeakTaps::reach;
  if (count == 0) return;
  const float gain = truePeakTaps().gain;
  // The first frames read back into the history: they go through a copy joined to it.
  const uint32_t head = count < 2 * reach ? count : 2 * reach;
  StereoFrame joined[3 * reach];
  std::memcpy(joined, history_, sizeof history_);
  std::memcpy(joined + reach, frames, head * sizeof(StereoFrame));
  const float headPeak = samplePeak(joined, reach + head);

  // The samples count first, so that as many stretches as can be are passed over.
  const uint32_t rest = count - head;
  const uint32_t stretches = (rest + stretchFrames - 1) / stretchFrames;
  if (stretchPeaks_.size() < stretches) stretchPeaks_.resize(stretches);
  float peak = headPeak > peak_ ? headPeak : peak_;
  for (uint32_t s = 0; s < stretches; ++s) {
    const uint32_t first = head + s * stretchFrames;
    const uint32_t n = count - first < stretchFrames ? count - first : stretchFrames;
    stretchPeaks_[s] = samplePeak(frames + first, n);
    peak = stretchPeaks_[s] > peak ? stretchPeaks_[s] : peak;
  }

  if (gain * headPeak > peak) peak = run(&joined[reach].left, head, peak);
  // A stretch's phases read its own samples and the reach before it, which the stretch before
  // holds (the head, for the first); runs of stretches that could reach the peak go together.
  for (uint32_t s = 0; s < stretches;) {
    const auto reaches = [&](uint32_t t) {
      const float before = t == 0 ? headPeak : stretchPeaks_[t - 1];
      return gain * (before > stretchPeaks_[t] ? before : stretchPeaks_[t]) > peak;
    };
    if (!reaches(s)) {
      ++s;
      continue;
    }
    uint32_t end = s + 1;
    while (end < stretches && reaches(end)) ++end;
    const uint32_t first = head + s * stretchFrames;
    const uint32_t last = head + end * stretchFrames < count ? head + end * stretchFrames : count;
    peak = run(&frames[first].left, last - first, peak);
    s = end;
  }
  peak_ = peak;

  if (count >= reach) {
    std::memcpy(history_, frames + count - reach, sizeof history_);
  } else {
    std::memcpy(history_, joined + count, sizeof history_);
  }
}
