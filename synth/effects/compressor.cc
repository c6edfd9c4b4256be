#include "synth/effects/compressor.h"

#include <cmath>
#include <cstring>

#include "synth/block_buffers.h"
#include "synth/effects/bass_boost.h"
#include "synth/effects/cut_filters.h"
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
// The fast form: detector, gain and whatever the caller runs before and after the compressor in one
// loop over the frames, both sides in the two low lanes of a register (the others never reach memory).
// Each is a recurrence of its own, and one loop lets their chains overlap. The gain skips its chain
// where it holds still (below the threshold, most of the time): the gain of such frames is known
// without computing it.

inline __m128 loadSides(const float* pair) { return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(pair)); }
inline void storeSides(float* pair, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64*>(pair), v); }
inline StereoFrame sidesOf(__m128 v) {
  alignas(16) float f[4];
  _mm_store_ps(f, v);
  return {f[0], f[1]};
}
inline __m128 sidesFrom(StereoFrame f) { return _mm_setr_ps(f.left, f.right, 0.0f, 0.0f); }

// rmsLevel(sum) * rmsNormal * invThreshold per lane: the square root of a negative or NaN sum is
// masked to zero.
inline __m128 rmsDetectorValue(__m128 sum, __m128 invThreshold) {
  const __m128 level = _mm_and_ps(_mm_cmpgt_ps(sum, _mm_setzero_ps()), _mm_sqrt_ps(sum));
  return _mm_mul_ps(_mm_mul_ps(level, _mm_set1_ps(rmsNormal)), invThreshold);
}

// (left + right) * 0.5 in the low lane.
inline __m128 midOf(__m128 x) {
  return _mm_mul_ss(_mm_add_ss(x, _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1))), _mm_set_ss(0.5f));
}
inline __m128 bothSides(__m128 low) { return _mm_shuffle_ps(low, low, _MM_SHUFFLE(0, 0, 0, 0)); }

// detect's steps, one frame each: the detector pair of the frame. The linked ones give the same
// value to both sides. maxOf(a, b) is what _mm_max_ps gives, NaN included.
struct PeakLinked {
  __m128 peak;
  explicit PeakLinked(const Compressor& c) : peak(_mm_set_ss(c.peak.left)) {}
  __m128 step(__m128 x, __m128 invThreshold) {
    peak = _mm_max_ss(_mm_andnot_ps(_mm_set1_ps(-0.0f), midOf(x)), _mm_mul_ss(peak, _mm_set_ss(peakDecay)));
    return bothSides(_mm_mul_ss(peak, invThreshold));
  }
  void finish(Compressor& c) const { c.peak.left = _mm_cvtss_f32(peak); }
};

struct RmsLinked {  // the window is one list of 8192 squares
  __m128 sum;
  int32_t pos;
  float* window;
  explicit RmsLinked(Compressor& c) : sum(_mm_set_ss(c.rmsSum.left)), pos(c.rmsPos), window(c.rmsWindow) {}
  __m128 step(__m128 x, __m128 invThreshold) {
    const __m128 m = midOf(x);
    const __m128 q = _mm_mul_ss(m, m);
    sum = _mm_add_ss(_mm_sub_ss(sum, _mm_load_ss(window + pos)), q);
    _mm_store_ss(window + pos, q);
    pos = (pos + 1) & (Compressor::rmsWindowLength - 1);
    return bothSides(rmsDetectorValue(sum, invThreshold));
  }
  void finish(Compressor& c) const {
    c.rmsSum.left = _mm_cvtss_f32(sum);
    c.rmsPos = pos;
  }
};

struct PeakPerSide {
  __m128 peak;
  explicit PeakPerSide(const Compressor& c) : peak(sidesFrom(c.peak)) {}
  __m128 step(__m128 x, __m128 invThreshold) {
    peak = _mm_max_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_mul_ps(peak, _mm_set1_ps(peakDecay)));
    return _mm_mul_ps(peak, invThreshold);
  }
  void finish(Compressor& c) const { c.peak = sidesOf(peak); }
};

struct RmsPerSide {  // pairs of squares
  __m128 sums;
  int32_t pos;
  float* window;
  explicit RmsPerSide(Compressor& c) : sums(sidesFrom(c.rmsSum)), pos(c.rmsPos), window(c.rmsWindow) {}
  __m128 step(__m128 x, __m128 invThreshold) {
    const __m128 q = _mm_mul_ps(x, x);
    sums = _mm_add_ps(_mm_sub_ps(sums, loadSides(window + 2 * pos)), q);
    storeSides(window + 2 * pos, q);
    pos = (pos + 1) & (Compressor::rmsWindowLength - 1);
    return rmsDetectorValue(sums, invThreshold);
  }
  void finish(Compressor& c) const {
    c.rmsSum = sidesOf(sums);
    c.rmsPos = pos;
  }
};

// The frame as it enters and as it leaves: nothing before or after the compressor.
struct NoStage {
  __m128 step(__m128 x) { return x; }
  void finish() {}
};

// The bass boost after the compressor: BassBoost::render's lane form.
struct BoostStage {
  BassBoost& boost;
  __m128 a1, a2, b0, b1, b2, x1, x2, y1, y2;
  explicit BoostStage(BassBoost& u)
      : boost(u), a1(_mm_set1_ps(u.a1)), a2(_mm_set1_ps(u.a2)), b0(_mm_set1_ps(u.b0)), b1(_mm_set1_ps(u.b1)),
        b2(_mm_set1_ps(u.b2)), x1(sidesFrom(u.x1)), x2(sidesFrom(u.x2)), y1(sidesFrom(u.y1)), y2(sidesFrom(u.y2)) {}
  __m128 step(__m128 x) {
    const __m128 y = _mm_add_ps(_mm_mul_ps(b0, x), _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x1), _mm_mul_ps(a1, y1)),
                                                            _mm_sub_ps(_mm_mul_ps(b2, x2), _mm_mul_ps(a2, y2))));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  void finish() {
    boost.x1 = sidesOf(x1);
    boost.x2 = sidesOf(x2);
    boost.y1 = sidesOf(y1);
    boost.y2 = sidesOf(y2);
  }
};

// The master's one-pole low cut, then its high cut (a coefficient of exactly 1 bypasses it), before
// the compressor: CutFilters::render's steps.
struct CutStage {
  CutFilters& cuts;
  bool highCutOn;
  __m128 lowCut, highCut, low, high;
  explicit CutStage(CutFilters& f)
      : cuts(f), highCutOn(f.highCutCoef != 1.0f), lowCut(_mm_set1_ps(f.lowCutCoef)),
        highCut(_mm_set1_ps(f.highCutCoef)),
        low(_mm_setr_ps(f.lowCutStateLeft, f.lowCutStateRight, 0.0f, 0.0f)),
        high(_mm_setr_ps(f.highCutStateLeft, f.highCutStateRight, 0.0f, 0.0f)) {}
  __m128 step(__m128 x) {
    const __m128 cut = _mm_sub_ps(x, low);
    low = _mm_add_ps(low, _mm_mul_ps(lowCut, cut));
    if (!highCutOn) return cut;
    high = _mm_add_ps(high, _mm_mul_ps(highCut, _mm_sub_ps(cut, high)));
    return high;
  }
  void finish() {
    const StereoFrame lowState = sidesOf(low), highState = sidesOf(high);
    cuts.lowCutStateLeft = lowState.left;
    cuts.lowCutStateRight = lowState.right;
    cuts.highCutStateLeft = highState.left;
    cuts.highCutStateRight = highState.right;
  }
};

// detect then applyGain, with before's step ahead of both and after's behind them, per frame. When a
// step leaves both gains exactly as they were, every following frame with the same target repeats
// that step, so its gains are the same: such frames skip the chain until the target changes. The
// target stays 1 while both sides stay below the threshold, any other while the detector pair keeps
// its bits.
template <typename Detector, typename Before, typename After>
void renderLanes(Compressor& c, float* samples, int frames, Before& before, After& after) {
  float* line = reinterpret_cast<float*>(c.lookaheadBuffer);  // frames as float pairs
  const int32_t length = c.lookaheadLength;
  const __m128 one = _mm_set1_ps(1.0f), invThreshold = _mm_set1_ps(c.invThreshold), ratio = _mm_set1_ps(c.ratio);
  const __m128 outputGain = _mm_set1_ps(c.outputGain), attack = _mm_set1_ps(c.attackCoef);
  const __m128 release = _mm_set1_ps(c.releaseCoef);
  Detector detector(c);
  int32_t pos = c.lookaheadPos;
  __m128 gain = _mm_setr_ps(c.gain.left, c.gain.right, 1.0f, 1.0f);
  enum { moving, heldBelow, heldSame } hold = moving;
  __m128i heldDetector = _mm_setzero_si128();
  for (int i = 0; i < frames; ++i) {
    const __m128 x = before.step(loadSides(samples + 2 * i));
    const __m128 e = detector.step(x, invThreshold);
    const __m128 delayed = loadSides(line + 2 * pos);
    storeSides(line + 2 * pos, _mm_mul_ps(x, invThreshold));
    pos = pos + 1 > length ? 0 : pos + 1;
    const __m128 below = _mm_cmplt_ps(e, one);
    if (hold == heldBelow) {
      if ((_mm_movemask_ps(below) & 3) != 3) hold = moving;
    } else if (hold == heldSame) {
      if ((_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(e), heldDetector)) & 0xFF) != 0xFF) hold = moving;
    }
    if (hold == moving) {
      const __m128 reduced = _mm_div_ps(one, _mm_add_ps(one, _mm_mul_ps(_mm_sub_ps(e, one), ratio)));
      const __m128 target = lanes4::select(below, one, reduced);
      const __m128 coef = lanes4::select(_mm_cmplt_ps(target, gain), attack, release);
      const __m128 next = _mm_add_ps(gain, _mm_mul_ps(coef, _mm_sub_ps(target, gain)));
      if ((_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(next), _mm_castps_si128(gain))) & 0xFF) == 0xFF) {
        hold = (_mm_movemask_ps(below) & 3) == 3 ? heldBelow : heldSame;
        heldDetector = _mm_castps_si128(e);
      }
      gain = next;
    }
    storeSides(samples + 2 * i, after.step(_mm_mul_ps(_mm_mul_ps(delayed, outputGain), gain)));
  }
  detector.finish(c);
  before.finish();
  after.finish();
  c.gain = sidesOf(gain);
  c.lookaheadPos = pos;
}

#if !defined(HARBOR_COMPACT_LANES)
template <typename Before, typename After>
void renderWithDetector(Compressor& c, float* buffer, int frames, Before& before, After& after) {
  switch (c.modeCode & 3) {
    case 0: return renderLanes<PeakLinked>(c, buffer, frames, before, after);
    case 1: return renderLanes<RmsLinked>(c, buffer, frames, before, after);
    case 2: return renderLanes<PeakPerSide>(c, buffer, frames, before, after);
    default: return renderLanes<RmsPerSide>(c, buffer, frames, before, after);
  }
}

// The compressor with the cuts before it or the boost after it (at most one of them): a loop for each.
void renderStages(Compressor& c, float* buffer, int frames, CutStage* before, BoostStage* after) {
  NoStage none;
  if (before != nullptr) return renderWithDetector(c, buffer, frames, *before, none);
  if (after != nullptr) return renderWithDetector(c, buffer, frames, none, *after);
  renderWithDetector(c, buffer, frames, none, none);
}
#else
// The compact engine's one loop for every detector and stage, each chosen per frame.
struct AnyDetector {
  int32_t code;
  PeakLinked peakLinked;
  RmsLinked rmsLinked;
  PeakPerSide peakPerSide;
  RmsPerSide rmsPerSide;
  explicit AnyDetector(Compressor& c)
      : code(c.modeCode & 3), peakLinked(c), rmsLinked(c), peakPerSide(c), rmsPerSide(c) {}
  __m128 step(__m128 x, __m128 invThreshold) {
    switch (code) {
      case 0: return peakLinked.step(x, invThreshold);
      case 1: return rmsLinked.step(x, invThreshold);
      case 2: return peakPerSide.step(x, invThreshold);
      default: return rmsPerSide.step(x, invThreshold);
    }
  }
  void finish(Compressor& c) const {  // only the running one: the others would write back old values
    switch (code) {
      case 0: return peakLinked.finish(c);
      case 1: return rmsLinked.finish(c);
      case 2: return peakPerSide.finish(c);
      default: return rmsPerSide.finish(c);
    }
  }
};

template <typename Stage>
struct OptionalStage {
  Stage* stage;
  __m128 step(__m128 x) { return stage != nullptr ? stage->step(x) : x; }
  void finish() {
    if (stage != nullptr) stage->finish();
  }
};

void renderStages(Compressor& c, float* buffer, int frames, CutStage* before, BoostStage* after) {
  OptionalStage<CutStage> optionalBefore{before};
  OptionalStage<BoostStage> optionalAfter{after};
  renderLanes<AnyDetector>(c, buffer, frames, optionalBefore, optionalAfter);
}
#endif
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

namespace {

// An infinity or NaN in the input stays in the running sums for good, and a NaN level reads as
// silence: the compressor would quietly stop working. Such a state starts again from silence.
void restartIfNotFinite(Compressor& c) {
  const bool finite = std::isfinite(c.rmsSum.left) && std::isfinite(c.rmsSum.right) && std::isfinite(c.peak.left) &&
                      std::isfinite(c.peak.right) && std::isfinite(c.gain.left) && std::isfinite(c.gain.right);
  if (!finite) c.clearState();
}

void renderPortable(Compressor& c, float* buffer, int frames) {
  alignas(16) float detector[2 * maxBlockFrames];  // the detector's level pairs of this block
  detect(c, buffer, detector, frames);
  applyGain(c, buffer, detector, frames);
  restartIfNotFinite(c);
}

}  // namespace

void Compressor::render(float* buffer, int frames) {
  if (modeCode & offBit) return;  // passes unchanged, no delay, the state stands still
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2()) {
    renderStages(*this, buffer, frames, nullptr, nullptr);
    return restartIfNotFinite(*this);
  }
#endif
  renderPortable(*this, buffer, frames);
}

void renderCompressorAndBoost(Compressor& compressor, BassBoost& boost, float* buffer, int frames) {
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2() && !(compressor.modeCode & offBit) && boost.enabled != 0) {
    BoostStage after(boost);
    renderStages(compressor, buffer, frames, nullptr, &after);
    return restartIfNotFinite(compressor);
  }
#endif
  compressor.render(buffer, frames);
  boost.render(buffer, frames);
}

void renderCutsAndCompressor(CutFilters& cuts, Compressor& compressor, float* buffer, int frames) {
#if defined(HARBOR_HAVE_LANES4)
  if (kernels::sse2() && !(compressor.modeCode & offBit)) {
    CutStage before(cuts);
    renderStages(compressor, buffer, frames, &before, nullptr);
    return restartIfNotFinite(compressor);
  }
#endif
  cuts.render(buffer, frames);
  compressor.render(buffer, frames);
}
