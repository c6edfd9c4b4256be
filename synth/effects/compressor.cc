#include "synth/effects/compressor.h"

#include <cmath>
#include <cstring>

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
// The fast form: the detector's running values in a loop of their own, their square roots after it
// four at a time; then the gains, which skip their chain where the gain holds still (below the
// threshold, most of the time): the gain of such frames is known without computing it.

// Two sides in the two low lanes of one register (the others hold zeros and are never stored).
inline __m128 loadSides(const float* pair) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(pair)); }
inline void storeSides(float* pair, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64*>(pair), v); }
inline StereoFrame sidesOf(__m128 v) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  return {f[0], f[1]};
}

// out[i] = step(in[i]) over count floats (an even count), four at a time, the last pair alone.
template <typename Step>
inline void pairPass(const float* in, float* out, int count, Step step) {
  int i = 0;
  for (; i + 4 <= count; i += 4) _mm_storeu_ps(out + i, step(_mm_loadu_ps(in + i)));
  if (i < count) storeSides(out + i, step(loadSides(in + i)));
}

// Level pairs from mono values: out[2i] = out[2i + 1] = step(in[i]).
template <typename Step>
inline void monoToPairs(const float* in, float* out, int frames, Step step) {
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 v = step(_mm_loadu_ps(in + i));
    _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(v, v));
    _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(v, v));
  }
  for (; i < frames; ++i) {
    const __m128 v = step(_mm_set_ss(in[i]));
    storeSides(out + 2 * i, _mm_unpacklo_ps(v, v));
  }
}

// rmsLevel(sum) * rmsNormal * invThreshold per lane: the square root of a negative or NaN sum is
// masked to zero.
inline __m128 rmsDetectorValue(__m128 sum, __m128 invThreshold) {
  const __m128 level = _mm_and_ps(_mm_cmpgt_ps(sum, _mm_setzero_ps()), _mm_sqrt_ps(sum));
  return _mm_mul_ps(_mm_mul_ps(level, _mm_set1_ps(rmsNormal)), invThreshold);
}

// detect's values per frame and side into the pairs of detector, with the same operations: the
// chains alone, the square roots after them four at a time.
void detectLanes(Compressor& c, const float* in, float* detector, int frames) {
  const __m128 invThreshold = _mm_set1_ps(c.invThreshold);
  switch (c.modeCode & 3) {
    case 1: {  // RMS, linked
      float sums[maxBlockFrames];
      float sum = c.rmsSum.left;
      int32_t pos = c.rmsPos;
      float* window = c.rmsWindow;
      for (int i = 0; i < frames; ++i) {
        sum -= window[pos];
        const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f;
        const float q = m * m;
        sum += q;
        window[pos] = q;
        sums[i] = sum;
        pos = (pos + 1) & (Compressor::rmsWindowLength - 1);
      }
      c.rmsSum.left = sum;
      c.rmsPos = pos;
      monoToPairs(sums, detector, frames, [&](__m128 s) { return rmsDetectorValue(s, invThreshold); });
      break;
    }
    case 2: {  // peak, per side: maxOf(a, b) is what _mm_max_ps gives, NaN included
      const __m128 signBit = _mm_set1_ps(-0.0f), decay = _mm_set1_ps(peakDecay);
      __m128 peak = _mm_setr_ps(c.peak.left, c.peak.right, 0.0f, 0.0f);
      for (int i = 0; i < frames; ++i) {
        peak = _mm_max_ps(_mm_andnot_ps(signBit, loadSides(in + 2 * i)), _mm_mul_ps(peak, decay));
        storeSides(detector + 2 * i, _mm_mul_ps(peak, invThreshold));
      }
      c.peak = sidesOf(peak);
      break;
    }
    case 3: {  // RMS, per side
      __m128 sums = _mm_setr_ps(c.rmsSum.left, c.rmsSum.right, 0.0f, 0.0f);
      int32_t pos = c.rmsPos;
      float* window = c.rmsWindow;
      for (int i = 0; i < frames; ++i) {
        const __m128 x = loadSides(in + 2 * i);
        const __m128 q = _mm_mul_ps(x, x);
        sums = _mm_add_ps(_mm_sub_ps(sums, loadSides(window + 2 * pos)), q);
        storeSides(window + 2 * pos, q);
        storeSides(detector + 2 * i, sums);
        pos = (pos + 1) & (Compressor::rmsWindowLength - 1);
      }
      c.rmsSum = sidesOf(sums);
      c.rmsPos = pos;
      pairPass(detector, detector, 2 * frames, [&](__m128 s) { return rmsDetectorValue(s, invThreshold); });
      break;
    }
    default:  // peak, linked: the chain is all there is to it
      detect(c, in, detector, frames);
      break;
  }
}

inline uint64_t pairBits(const float* pair) {
  uint64_t bits;
  std::memcpy(&bits, pair, sizeof bits);
  return bits;
}

// Frames whose gains hold still through the look-ahead line, in stretches in which the position
// does not wrap: there every slot is read before it is written, and only once.
void heldFrames(Compressor& c, int32_t& pos, float* samples, __m128 gain, int frames) {
  float* line = reinterpret_cast<float*>(c.lookaheadBuffer);  // frames as float pairs
  const int32_t length = c.lookaheadLength;
  const __m128 invThreshold = _mm_set1_ps(c.invThreshold), outputGain = _mm_set1_ps(c.outputGain);
  const __m128 gains = _mm_movelh_ps(gain, gain);
  for (int i = 0; i < frames;) {
    // A position past the end (the look-ahead just shrank) is used once before the wrap.
    int n = pos <= length ? length + 1 - pos : 1;
    n = n < frames - i ? n : frames - i;
    float* slots = line + 2 * pos;
    float* x = samples + 2 * i;
    int j = 0;
    for (; j + 2 <= n; j += 2) {
      const __m128 delayed = _mm_loadu_ps(slots + 2 * j);
      _mm_storeu_ps(slots + 2 * j, _mm_mul_ps(_mm_loadu_ps(x + 2 * j), invThreshold));
      _mm_storeu_ps(x + 2 * j, _mm_mul_ps(_mm_mul_ps(delayed, outputGain), gains));
    }
    if (j < n) {
      const __m128 delayed = loadSides(slots + 2 * j);
      storeSides(slots + 2 * j, _mm_mul_ps(loadSides(x + 2 * j), invThreshold));
      storeSides(x + 2 * j, _mm_mul_ps(_mm_mul_ps(delayed, outputGain), gains));
    }
    pos += n;
    if (pos > length) pos = 0;
    i += n;
  }
}

// applyGain with both sides in lanes. When a step leaves both gains exactly as they were, every
// following frame with the same target repeats that step, so its gains are the same: such frames go
// through heldFrames, and the chain resumes where the target changes. The target stays 1 while both
// sides stay below the threshold, any other while the detector pair keeps its bits.
void applyGainLanes(Compressor& c, float* samples, const float* detector, int frames) {
  float* line = reinterpret_cast<float*>(c.lookaheadBuffer);  // frames as float pairs
  const int32_t length = c.lookaheadLength;
  const __m128 one = _mm_set1_ps(1.0f), invThreshold = _mm_set1_ps(c.invThreshold), ratio = _mm_set1_ps(c.ratio);
  const __m128 outputGain = _mm_set1_ps(c.outputGain), attack = _mm_set1_ps(c.attackCoef);
  const __m128 release = _mm_set1_ps(c.releaseCoef);
  int32_t pos = c.lookaheadPos;
  __m128 gain = _mm_setr_ps(c.gain.left, c.gain.right, 1.0f, 1.0f);
  for (int i = 0; i < frames;) {
    const __m128 x = loadSides(samples + 2 * i);
    const __m128 delayed = loadSides(line + 2 * pos);
    storeSides(line + 2 * pos, _mm_mul_ps(x, invThreshold));
    pos = pos + 1 > length ? 0 : pos + 1;
    const __m128 e = loadSides(detector + 2 * i);
    const __m128 below = _mm_cmplt_ps(e, one);
    const __m128 reduced = _mm_div_ps(one, _mm_add_ps(one, _mm_mul_ps(_mm_sub_ps(e, one), ratio)));
    const __m128 target = lanes4::select(below, one, reduced);
    const __m128 coef = lanes4::select(_mm_cmplt_ps(target, gain), attack, release);
    const __m128 next = _mm_add_ps(gain, _mm_mul_ps(coef, _mm_sub_ps(target, gain)));
    storeSides(samples + 2 * i, _mm_mul_ps(_mm_mul_ps(delayed, outputGain), next));
    const int held = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(next), _mm_castps_si128(gain))) & 0xFF;
    gain = next;
    ++i;
    if (held != 0xFF) continue;
    int end = i;
    if ((_mm_movemask_ps(below) & 3) == 3) {
      while (end < frames && detector[2 * end] < 1.0f && detector[2 * end + 1] < 1.0f) ++end;
    } else {
      const uint64_t detectorBits = pairBits(detector + 2 * (i - 1));
      while (end < frames && pairBits(detector + 2 * end) == detectorBits) ++end;
    }
    heldFrames(c, pos, samples + 2 * i, gain, end - i);
    i = end;
  }
  c.gain = sidesOf(gain);
  c.lookaheadPos = pos;
}

void renderLanes(Compressor& c, float* buffer, int frames) {
  alignas(16) float detector[2 * maxBlockFrames];
  detectLanes(c, buffer, detector, frames);
  applyGainLanes(c, buffer, detector, frames);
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
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    renderLanes(*this, buffer, frames);
  } else
#endif
  {
    alignas(16) float detector[2 * maxBlockFrames];  // the detector's level pairs of this block
    detect(*this, buffer, detector, frames);
    applyGain(*this, buffer, detector, frames);
  }
  // An infinity or NaN in the input stays in the running sums for good, and a NaN level reads as
  // silence: the compressor would quietly stop working. Such a state starts again from silence.
  const bool finite = std::isfinite(rmsSum.left) && std::isfinite(rmsSum.right) && std::isfinite(peak.left) &&
                      std::isfinite(peak.right) && std::isfinite(gain.left) && std::isfinite(gain.right);
  if (!finite) clearState();
}
