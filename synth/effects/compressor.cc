#include "synth/effects/compressor.h"

#include <cmath>

#include "synth/block_buffers.h"
#include "dsp/lanes4.h"
#include "dsp/numeric.h"

namespace {

constexpr float peakDecay = 0.9998000264167786f;         // per sample
constexpr float rmsNormal = 0.011048543266952038f;       // 1 / sqrt(8192)
constexpr float samplesPerMs = 44.099998474121094f;      // look-ahead counts milliseconds at 44100 Hz
constexpr int32_t offBit = 4;

inline float maxOf(float a, float b) { return a > b ? a : b; }

// Rounding can leave a running sum of squares slightly below zero after loud passages; such a sum
// stands for silence.
inline float rmsLevel(float sum) { return sum > 0.0f ? std::sqrt(sum) : 0.0f; }

}  // namespace

void Compressor::init() { modeCode = 2; }

void Compressor::set(const float* params) {
  // Two's complement arithmetic: mode 0 gives (-1 AND 5) = 5, which has the off bit.
  const uint32_t mode = static_cast<uint32_t>(dsp::roundToInt(params[0]));
  const uint32_t stereo = static_cast<uint32_t>(dsp::roundToInt(params[1]));
  modeCode = static_cast<int32_t>(((mode - 1u) & 5u) + 2u * stereo);
  if (modeCode != lastModeCode) {
    lastModeCode = modeCode;
    peak = {0.0f, 0.0f};
    rmsSum = {0.0f, 0.0f};
    for (float& square : rmsWindow) square = 0.0f;
    gain = {1.0f, 1.0f};
  }
  // A look-ahead byte above 129 would reach past the buffer; songs from files are not trusted.
  int32_t length = dsp::roundToInt(params[3] * samplesPerMs);
  length = length < 0 ? 0 : length;
  lookaheadLength = length > lookaheadFrames - 1 ? lookaheadFrames - 1 : length;
  const float threshold = 8.0f * dsp::expScale10(params[4] / 128.0f);  // 2^-7 .. 2^3
  invThreshold = 1.0f / threshold;
  const float base = dsp::roundToInt(params[2]) != 0 ? 1.0f : threshold;
  outputGain = base * dsp::exp2((params[8] - 64.0f) / 16.0f);
  ratio = params[5] / 128.0f;
  attackCoef = dsp::exp2(-12.0f * params[6] / 128.0f);
  releaseCoef = dsp::exp2(-16.0f * params[7] / 128.0f);
}

namespace {

// Detector values per frame and side into the scratch pairs.
void detect(Compressor& c, const float* in, float* detector, int frames) {
  const float invThreshold = c.invThreshold;
  switch (c.modeCode & 3) {
    case 0: {  // peak, linked
      float peak = c.peak.left;
      for (int i = 0; i < frames; ++i) {
        const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f;
        peak = maxOf(std::fabs(m), peak * peakDecay);
        const float e = peak * invThreshold;
        detector[2 * i] = e;
        detector[2 * i + 1] = e;
      }
      c.peak.left = peak;
      break;
    }
    case 1: {  // RMS, linked: the window is one list of 8192 squares
      float sum = c.rmsSum.left;
      int32_t pos = c.rmsPos;
      float* window = c.rmsWindow;
      for (int i = 0; i < frames; ++i) {
        sum -= window[pos];
        const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f;
        const float q = m * m;
        sum += q;
        window[pos] = q;
        const float e = rmsLevel(sum) * rmsNormal * invThreshold;
        detector[2 * i] = e;
        detector[2 * i + 1] = e;
        pos = (pos + 1) & (Compressor::rmsWindowLength - 1);
      }
      c.rmsSum.left = sum;
      c.rmsPos = pos;
      break;
    }
    case 2: {  // peak, per side
      float left = c.peak.left, right = c.peak.right;
      for (int i = 0; i < frames; ++i) {
        left = maxOf(std::fabs(in[2 * i]), left * peakDecay);
        right = maxOf(std::fabs(in[2 * i + 1]), right * peakDecay);
        detector[2 * i] = left * invThreshold;
        detector[2 * i + 1] = right * invThreshold;
      }
      c.peak = {left, right};
      break;
    }
    default: {  // RMS, per side: pairs of squares
      float left = c.rmsSum.left, right = c.rmsSum.right;
      int32_t pos = c.rmsPos;
      float* window = c.rmsWindow;
      for (int i = 0; i < frames; ++i) {
        left -= window[2 * pos];
        right -= window[2 * pos + 1];
        const float ql = in[2 * i] * in[2 * i];
        const float qr = in[2 * i + 1] * in[2 * i + 1];
        left += ql;
        right += qr;
        window[2 * pos] = ql;
        window[2 * pos + 1] = qr;
        detector[2 * i] = rmsLevel(left) * rmsNormal * invThreshold;
        detector[2 * i + 1] = rmsLevel(right) * rmsNormal * invThreshold;
        pos = (pos + 1) & (Compressor::rmsWindowLength - 1);
      }
      c.rmsSum = {left, right};
      c.rmsPos = pos;
      break;
    }
  }
}

// Both sides through the look-ahead line and their gains. The sides share only the position, so
// one loop over both gives the same values as a pass per side from the same start position.
void applyGain(Compressor& c, float* samples, const float* detector, int frames) {
  StereoFrame* line = c.lookaheadBuffer;
  const int32_t length = c.lookaheadLength;
  const float invThreshold = c.invThreshold, ratio = c.ratio, outputGain = c.outputGain;
  const float attack = c.attackCoef, release = c.releaseCoef;
  int32_t pos = c.lookaheadPos;
  float gainLeft = c.gain.left, gainRight = c.gain.right;
  for (int i = 0; i < frames; ++i) {
    const float xLeft = samples[2 * i], xRight = samples[2 * i + 1];
    const StereoFrame delayed = line[pos];
    line[pos] = {xLeft * invThreshold, xRight * invThreshold};
    pos = pos + 1 > length ? 0 : pos + 1;
    const float eLeft = detector[2 * i], eRight = detector[2 * i + 1];
    const float targetLeft = eLeft < 1.0f ? 1.0f : 1.0f / (1.0f + (eLeft - 1.0f) * ratio);
    const float targetRight = eRight < 1.0f ? 1.0f : 1.0f / (1.0f + (eRight - 1.0f) * ratio);
    gainLeft = gainLeft + (targetLeft < gainLeft ? attack : release) * (targetLeft - gainLeft);
    gainRight = gainRight + (targetRight < gainRight ? attack : release) * (targetRight - gainRight);
    samples[2 * i] = delayed.left * outputGain * gainLeft;
    samples[2 * i + 1] = delayed.right * outputGain * gainRight;
  }
  c.gain = {gainLeft, gainRight};
  c.lookaheadPos = pos;
}

#if defined(HARBOR_HAVE_LANES4)
// Two sides in the two low lanes of one register (the others hold zeros and are never stored).
inline __m128 loadSides(const float* pair) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(pair)); }
inline void storeSides(float* pair, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64*>(pair), v); }
inline StereoFrame sidesOf(__m128 v) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  return {f[0], f[1]};
}

// detect's peak per side, both sides in lanes: maxOf(a, b) is what _mm_max_ps gives, NaN included.
void detectPeakSides(Compressor& c, const float* in, float* detector, int frames) {
  const __m128 signBit = _mm_set1_ps(-0.0f), decay = _mm_set1_ps(peakDecay);
  const __m128 invThreshold = _mm_set1_ps(c.invThreshold);
  __m128 peak = _mm_setr_ps(c.peak.left, c.peak.right, 0.0f, 0.0f);
  for (int i = 0; i < frames; ++i) {
    peak = _mm_max_ps(_mm_andnot_ps(signBit, loadSides(in + 2 * i)), _mm_mul_ps(peak, decay));
    storeSides(detector + 2 * i, _mm_mul_ps(peak, invThreshold));
  }
  c.peak = sidesOf(peak);
}

// applyGain with both sides in lanes.
void applyGainSides(Compressor& c, float* samples, const float* detector, int frames) {
  float* line = reinterpret_cast<float*>(c.lookaheadBuffer);  // frames as float pairs
  const int32_t length = c.lookaheadLength;
  const __m128 one = _mm_set1_ps(1.0f), invThreshold = _mm_set1_ps(c.invThreshold), ratio = _mm_set1_ps(c.ratio);
  const __m128 outputGain = _mm_set1_ps(c.outputGain), attack = _mm_set1_ps(c.attackCoef);
  const __m128 release = _mm_set1_ps(c.releaseCoef);
  int32_t pos = c.lookaheadPos;
  __m128 gain = _mm_setr_ps(c.gain.left, c.gain.right, 1.0f, 1.0f);
  for (int i = 0; i < frames; ++i) {
    const __m128 x = loadSides(samples + 2 * i);
    const __m128 delayed = loadSides(line + 2 * pos);
    storeSides(line + 2 * pos, _mm_mul_ps(x, invThreshold));
    pos = pos + 1 > length ? 0 : pos + 1;
    const __m128 e = loadSides(detector + 2 * i);
    const __m128 reduced = _mm_div_ps(one, _mm_add_ps(one, _mm_mul_ps(_mm_sub_ps(e, one), ratio)));
    const __m128 target = lanes4::select(_mm_cmplt_ps(e, one), one, reduced);
    const __m128 coef = lanes4::select(_mm_cmplt_ps(target, gain), attack, release);
    gain = _mm_add_ps(gain, _mm_mul_ps(coef, _mm_sub_ps(target, gain)));
    storeSides(samples + 2 * i, _mm_mul_ps(_mm_mul_ps(delayed, outputGain), gain));
  }
  c.gain = sidesOf(gain);
  c.lookaheadPos = pos;
}
#endif

}  // namespace

void Compressor::clearState() {
  peak = {0.0f, 0.0f};
  rmsSum = {0.0f, 0.0f};
  rmsPos = 0;
  for (float& square : rmsWindow) square = 0.0f;
  gain = {1.0f, 1.0f};
  lookaheadPos = 0;
  for (StereoFrame& frame : lookaheadBuffer) frame = {0.0f, 0.0f};
}

void Compressor::render(float* buffer, int frames) {
  if (modeCode & offBit) return;  // passes unchanged, no delay, the state stands still
  alignas(16) float detector[2 * maxBlockFrames];  // the detector's level pairs of this block
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    if ((modeCode & 3) == 2) {
      detectPeakSides(*this, buffer, detector, frames);
    } else {
      detect(*this, buffer, detector, frames);
    }
    applyGainSides(*this, buffer, detector, frames);
  } else
#endif
  {
    detect(*this, buffer, detector, frames);
    applyGain(*this, buffer, detector, frames);
  }
  // An infinity or NaN in the input stays in the running sums for good, and a NaN level reads as
  // silence: the compressor would quietly stop working. Such a state starts again from silence.
  const bool finite = std::isfinite(rmsSum.left) && std::isfinite(rmsSum.right) && std::isfinite(peak.left) &&
                      std::isfinite(peak.right) && std::isfinite(gain.left) && std::isfinite(gain.right);
  if (!finite) clearState();
}
