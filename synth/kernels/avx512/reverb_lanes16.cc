// Compiled for AVX-512 without contracting multiply and add: only intrinsics run here, so that no
// shared inline function is emitted in an AVX-512 form that a processor without it could be given.
#include <immintrin.h>

// GCC 12 takes the deliberately undefined source register of its AVX-512 permute and extract
// intrinsics for an uninitialized value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "synth/effects/reverb.h"
#include "synth/kernels/reverb_lanes8.h"

namespace {

#define HARBOR_REVERB_INLINE inline __attribute__((always_inline))

// Where the lines start and how long they are, copied at compile time: the reverb's own tables would
// be shared data that this file, compiled for AVX-512, should not define.
struct LineTable {
  int32_t start[Reverb::lineCount];
  int32_t length[Reverb::lineCount];
};
constexpr LineTable lineTable = [] {
  LineTable t{};
  for (int k = 0; k < Reverb::lineCount; ++k) {
    t.start[k] = Reverb::lineStarts[k];
    t.length[k] = Reverb::lineLengths[k];
  }
  return t;
}();

// Eight slots of a line from pos on, past its end to its start.
struct Ring {
  float* line;
  int32_t length;
  int32_t pos;

  HARBOR_REVERB_INLINE __m256 load() const {
    if (pos + 8 <= length) return _mm256_loadu_ps(line + pos);
    // Put together in registers: a load of eight just stored one by one would wait for the stores.
    auto at = [this](int32_t k) { return line[pos + k < length ? pos + k : pos + k - length]; };
    return _mm256_setr_ps(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
  }
  HARBOR_REVERB_INLINE void store(__m256 v) const {
    if (pos + 8 <= length) {
      _mm256_storeu_ps(line + pos, v);
      return;
    }
    alignas(32) float values[8];
    _mm256_store_ps(values, v);
    for (int32_t k = 0, at = pos; k < 8; ++k, at = at + 1 == length ? 0 : at + 1) line[at] = values[k];
  }
  HARBOR_REVERB_INLINE void advance() { pos = pos + 8 >= length ? pos + 8 - length : pos + 8; }
};

// Two rows of eight in one register: a in the low half, b in the high one.
HARBOR_REVERB_INLINE __m512 pair(__m256 a, __m256 b) { return _mm512_insertf32x8(_mm512_castps256_ps512(a), b, 1); }

// The comb lanes are numbered c = 0..7: the left combs 1..4, then the right ones. Eight frames of the
// eight combs are turned from rows of one comb each into registers of one frame each, and back, in two
// steps of two-table permutes; a value is named by its comb and frame, code = 8 * comb + frame.
struct Layout {
  int code[16];
};
struct Index {
  int lane[16];
};

// The permute index that builds target from the two tables a (indices 0..15) and b (16..31).
constexpr Index indexFor(const Layout& a, const Layout& b, const Layout& target) {
  Index index{};
  for (int i = 0; i < 16; ++i) {
    index.lane[i] = -1;
    for (int j = 0; j < 16; ++j) {
      if (a.code[j] == target.code[i]) index.lane[i] = j;
      if (b.code[j] == target.code[i]) index.lane[i] = 16 + j;
    }
  }
  return index;
}

// Rows: comb k in the low half, comb k + 4 (the same comb of the right side) in the high half.
constexpr Layout rows(int k) {
  Layout l{};
  for (int i = 0; i < 16; ++i) l.code[i] = 8 * (i < 8 ? k : k + 4) + i % 8;
  return l;
}
// Halfway: four frames from 4q on of the four combs that two rows hold (2s, 2s + 4, 2s + 1, 2s + 5).
constexpr Layout quads(int q, int s) {
  const int combs[4] = {2 * s, 2 * s + 4, 2 * s + 1, 2 * s + 5};
  Layout l{};
  for (int i = 0; i < 16; ++i) l.code[i] = 8 * combs[i % 4] + 4 * q + i / 4;
  return l;
}
// Frames: frame 2m in the low half, frame 2m + 1 in the high one, each with the combs in lane order.
constexpr Layout frames(int m) {
  Layout l{};
  for (int i = 0; i < 16; ++i) l.code[i] = 8 * (i % 8) + 2 * m + i / 8;
  return l;
}

struct Transposes {
  Index toQuads[2][2];   // [q][s]: from rows 2s and 2s + 1
  Index toFrames[4];     // [m]: from the quads of q = m / 2, s = 0 and 1
  Index toQuadsBack[2][2];  // [q][s]: from the frames 2q and 2q + 1
  Index toRows[4];       // [k]: from the quads of s = k / 2, q = 0 and 1
};
constexpr Transposes transposes = [] {
  Transposes t{};
  for (int q = 0; q < 2; ++q)
    for (int s = 0; s < 2; ++s) {
      t.toQuads[q][s] = indexFor(rows(2 * s), rows(2 * s + 1), quads(q, s));
      t.toQuadsBack[q][s] = indexFor(frames(2 * q), frames(2 * q + 1), quads(q, s));
    }
  for (int m = 0; m < 4; ++m) t.toFrames[m] = indexFor(quads(m / 2, 0), quads(m / 2, 1), frames(m));
  for (int k = 0; k < 4; ++k) t.toRows[k] = indexFor(quads(0, k / 2), quads(1, k / 2), rows(k));
  return t;
}();

constexpr bool complete(const Transposes& t) {
  const Index* all[] = {&t.toQuads[0][0], &t.toQuads[0][1], &t.toQuads[1][0], &t.toQuads[1][1],
                        &t.toQuadsBack[0][0], &t.toQuadsBack[0][1], &t.toQuadsBack[1][0], &t.toQuadsBack[1][1],
                        &t.toFrames[0], &t.toFrames[1], &t.toFrames[2], &t.toFrames[3],
                        &t.toRows[0], &t.toRows[1], &t.toRows[2], &t.toRows[3]};
  for (const Index* index : all)
    for (int lane : index->lane)
      if (lane < 0) return false;
  return true;
}
static_assert(complete(transposes), "every value of a target is in one of its two tables");

HARBOR_REVERB_INLINE __m512i indexVector(const Index& index) { return _mm512_loadu_si512(index.lane); }

// The chain register of one frame: lanes 0..7 the comb states, lanes 8 and 9 the low cut's (left,
// right), lanes 10..15 zero. The combs' damping step and the low cut's step are the same operations
// (state plus coefficient times input minus state), so one chain runs both.
constexpr __mmask16 combLanes = 0x00FF, lowCutLanes = 0x0300;

// The input of the chain in frame t: lanes 0..7 the combs' inputs, from the pair of frames holding t;
// lanes 8 and 9 the all-pass outputs of frame t of the eight frames before (left and right, from a
// register holding the eight lefts, then the eight rights).
struct ChainInputs {
  Index lane[8];
};
constexpr ChainInputs chainInputs = [] {
  ChainInputs c{};
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 16; ++i) c.lane[t].lane[i] = 0;
    for (int i = 0; i < 8; ++i) c.lane[t].lane[i] = (t % 2) * 8 + i;
    c.lane[t].lane[8] = 16 + t;
    c.lane[t].lane[9] = 16 + 8 + t;
  }
  return c;
}();

}  // namespace

int renderReverbLanes16(Reverb& r, const float* send, float* mix, int frames) {
  // Rows of the comb lines: left combs 1..4, right combs 1..4.
  constexpr int combLine[8] = {0, 1, 2, 3, 6, 7, 8, 9};
  auto ring = [&r](int line) { return Ring{r.lines + lineTable.start[line], lineTable.length[line], r.linePos[line]}; };
  Ring combs[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) combs[k] = ring(combLine[k]);
  Ring allpass1[2] = {ring(4), ring(10)}, allpass2[2] = {ring(5), ring(11)};
  const float* g = r.combGain;
  const __m512 gains = _mm512_setr_ps(g[0], g[1], g[2], g[3], g[0], g[1], g[2], g[3], g[0], g[1], g[2], g[3], g[0],
                                      g[1], g[2], g[3]);
  // Combs 2 and 4 of each side take the input inverted.
  constexpr __mmask16 inverted = 0xAAAA;
  const float d = r.damping, c = r.lowCut;
  // The coefficients of the chain's steps; a lane whose step must leave its state as it is gets 0,
  // and its state is put back afterwards (a step of 0 would turn -0 into +0). A product with 0
  // never underflows, so the flag that ends the tail sees the portable form's operations alone.
  const __m512 coefficients = _mm512_setr_ps(d, d, d, d, d, d, d, d, c, c, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  const __m512 combCoefficients = _mm512_maskz_mov_ps(combLanes, coefficients);
  const __m512 lowCutCoefficients = _mm512_maskz_mov_ps(lowCutLanes, coefficients);
  const __m256 inputGain = _mm256_set1_ps(r.inputGain);
  const __m512 g1 = _mm512_set1_ps(r.allpassGain[0]), g2 = _mm512_set1_ps(r.allpassGain[1]);
  __m512 state = _mm512_maskz_loadu_ps(combLanes, r.combState);
  state = _mm512_mask_broadcast_f32x2(state, lowCutLanes, _mm_setr_ps(r.lowCutState[0], r.lowCutState[1], 0.0f, 0.0f));
  // The low cut of a group's frames runs in the chain of the next group's combs: pending holds the
  // all-pass outputs of the group before (eight lefts, then eight rights) and pendingOut their place
  // in the mix.
  __m512 pending = _mm512_setzero_ps();
  float* pendingOut = nullptr;
  // The low cut's states of frames 0..7 gathered into the mix's order (left, right per frame), then
  // the outputs (all-pass output minus state) added to the mix.
  const __m512i toStates = _mm512_setr_epi32(8, 9, 8, 9, 8, 9, 8, 9, 8, 9, 8, 9, 8, 9, 8, 9);
  const __m512i toMixOrder = _mm512_setr_epi32(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  auto finishPending = [&](__m512 held) {
    const __m512 out = _mm512_sub_ps(_mm512_permutexvar_ps(toMixOrder, pending), held);
    _mm512_storeu_ps(pendingOut, _mm512_add_ps(_mm512_loadu_ps(pendingOut), out));
  };
  int i = 0;
  for (; i + 8 <= frames; i += 8) {
    __m512 rowsOf[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) rowsOf[k] = pair(combs[k].load(), combs[k + 4].load());
    __m512 quad[2][2];
#pragma GCC unroll 2
    for (int q = 0; q < 2; ++q) {
#pragma GCC unroll 2
      for (int s = 0; s < 2; ++s)
        quad[q][s] = _mm512_permutex2var_ps(rowsOf[2 * s], indexVector(transposes.toQuads[q][s]), rowsOf[2 * s + 1]);
    }
    const __m512 xs = _mm512_castps256_ps512(_mm256_mul_ps(_mm256_loadu_ps(send + i), inputGain));
    const bool lowCut = pendingOut != nullptr;
    const __mmask16 active = lowCut ? combLanes | lowCutLanes : combLanes;
    const __m512 steps = lowCut ? coefficients : combCoefficients;
    const __m512 before = state;
    __m512 held = _mm512_setzero_ps();
    __m512 framePairs[4];
#pragma GCC unroll 4
    for (int m = 0; m < 4; ++m) {
      const __m512 slots = _mm512_permutex2var_ps(quad[m / 2][0], indexVector(transposes.toFrames[m]), quad[m / 2][1]);
      // The send of frames 2m and 2m + 1, each in the half of its frame.
      const __m512 x = _mm512_permutexvar_ps(
          _mm512_setr_epi32(2 * m, 2 * m, 2 * m, 2 * m, 2 * m, 2 * m, 2 * m, 2 * m, 2 * m + 1, 2 * m + 1, 2 * m + 1,
                            2 * m + 1, 2 * m + 1, 2 * m + 1, 2 * m + 1, 2 * m + 1),
          xs);
      const __m512 fed = _mm512_mul_ps(slots, gains);
      const __m512 in = _mm512_mask_blend_ps(inverted, _mm512_add_ps(fed, x), _mm512_sub_ps(fed, x));
      __m512 states[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        const int t = 2 * m + h;
        const __m512 input = _mm512_maskz_permutex2var_ps(active, in, indexVector(chainInputs.lane[t]), pending);
        state = _mm512_add_ps(state, _mm512_mul_ps(steps, _mm512_sub_ps(input, state)));
        held = _mm512_mask_permutexvar_ps(held, static_cast<__mmask16>(3u << (2 * t)), toStates, state);
        states[h] = state;
      }
      framePairs[m] = _mm512_insertf32x8(states[0], _mm512_castps512_ps256(states[1]), 1);
    }
    if (lowCut)
      finishPending(held);
    else
      state = _mm512_mask_blend_ps(lowCutLanes, state, before);
#pragma GCC unroll 2
    for (int q = 0; q < 2; ++q) {
#pragma GCC unroll 2
      for (int s = 0; s < 2; ++s)
        quad[q][s] = _mm512_permutex2var_ps(framePairs[2 * q], indexVector(transposes.toQuadsBack[q][s]),
                                            framePairs[2 * q + 1]);
    }
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      rowsOf[k] = _mm512_permutex2var_ps(quad[0][k / 2], indexVector(transposes.toRows[k]), quad[1][k / 2]);
      combs[k].store(_mm512_castps512_ps256(rowsOf[k]));
      combs[k + 4].store(_mm512_extractf32x8_ps(rowsOf[k], 1));
      combs[k].advance();
      combs[k + 4].advance();
    }
    // Both sides' all-passes at once: the lefts in the low half, the rights in the high one.
    const __m512 sum = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(rowsOf[0], rowsOf[1]), rowsOf[2]), rowsOf[3]);
    __m512 delayed = pair(allpass1[0].load(), allpass1[1].load());
    __m512 w = _mm512_add_ps(sum, _mm512_mul_ps(g1, delayed));
    allpass1[0].store(_mm512_castps512_ps256(w));
    allpass1[1].store(_mm512_extractf32x8_ps(w, 1));
    const __m512 o1 = _mm512_sub_ps(delayed, _mm512_mul_ps(g1, w));
    delayed = pair(allpass2[0].load(), allpass2[1].load());
    w = _mm512_add_ps(o1, _mm512_mul_ps(g2, delayed));
    allpass2[0].store(_mm512_castps512_ps256(w));
    allpass2[1].store(_mm512_extractf32x8_ps(w, 1));
#pragma GCC unroll 2
    for (int side = 0; side < 2; ++side) {
      allpass1[side].advance();
      allpass2[side].advance();
    }
    pending = _mm512_sub_ps(delayed, _mm512_mul_ps(g2, w));
    pendingOut = mix + 2 * i;
  }
  _mm512_mask_storeu_ps(r.combState, combLanes, state);
  if (pendingOut != nullptr) {
    // The last group's low cut on its own.
    __m512 held = _mm512_setzero_ps();
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) {
      const __m512 input =
          _mm512_maskz_permutex2var_ps(lowCutLanes, pending, indexVector(chainInputs.lane[t]), pending);
      state = _mm512_add_ps(state, _mm512_mul_ps(lowCutCoefficients, _mm512_sub_ps(input, state)));
      held = _mm512_mask_permutexvar_ps(held, static_cast<__mmask16>(3u << (2 * t)), toStates, state);
    }
    finishPending(held);
  }
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, state);
  r.lowCutState[0] = lanes[8];
  r.lowCutState[1] = lanes[9];
  for (int k = 0; k < 8; ++k) r.linePos[combLine[k]] = combs[k].pos;
  r.linePos[4] = allpass1[0].pos;
  r.linePos[10] = allpass1[1].pos;
  r.linePos[5] = allpass2[0].pos;
  r.linePos[11] = allpass2[1].pos;
  return i;
}
