// Runs the numeric helpers over every 32-bit input (or every float of their working range) against
// their plain formulas, and prints for each how many inputs were checked, how many differ and the
// largest difference in units of the last place. Takes a few minutes on six cores, so it is a
// program to run by hand after a change to the helpers, not a test:
//   cmake --build build/release --target harbor_numeric_check && build/release/harbor_numeric_check
// References: long double (64 significant bits) for the exponentials, the power and the arctangent
// forms; exact integer arithmetic for the bit constructions; the C library's fmod (exact) for the
// sine's reduction. A long double value too near a float rounding midpoint to decide its rounding is
// counted as undecided instead of compared.
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dsp/lanes4.h"
#include "dsp/numeric.h"

namespace {

unsigned threadCount() {
  const char* text = std::getenv("JOBS");
  const unsigned n = text ? static_cast<unsigned>(std::atoi(text)) : std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// Runs body(begin, end) over [first, last] in parallel slices.
void parallel(uint64_t first, uint64_t last, const std::function<void(uint64_t, uint64_t)>& body) {
  const unsigned n = threadCount();
  const uint64_t span = last - first + 1;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < n; ++t) {
    const uint64_t begin = first + span * t / n;
    const uint64_t end = first + span * (t + 1) / n;
    workers.emplace_back(body, begin, end);
  }
  for (std::thread& w : workers) w.join();
}

// Distance in floats between two values (0 when both are the same NaN class or equal).
uint64_t ulpDistance(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT32_MAX;
  auto ordered = [](float f) {
    const int64_t bits = dsp::floatToBits(f);
    return bits & 0x80000000 ? -(bits & 0x7FFFFFFF) : bits;
  };
  const int64_t d = ordered(a) - ordered(b);
  return static_cast<uint64_t>(d < 0 ? -d : d);
}

// The float nearest to v, and whether v lies far enough from a rounding midpoint for a 64-bit value
// to settle it.
struct Rounded {
  float value;
  bool decided;
};
Rounded roundOnce(long double v) {
  const float f = static_cast<float>(v);
  if (!std::isfinite(f) || f == 0.0f || v == static_cast<long double>(f)) return {f, true};
  const float other = std::nextafter(f, v < f ? -INFINITY : INFINITY);
  const long double midpoint = (static_cast<long double>(f) + other) / 2;
  const long double gap = std::fabs(static_cast<long double>(f) - other);
  return {f, std::fabs(v - midpoint) > gap * 0x1p-36L};
}

// The checks to run: all, or those whose title holds the word given on the command line.
const char* selection = nullptr;
bool selected(const char* what) { return selection == nullptr || std::strstr(what, selection) != nullptr; }

struct Tally {
  std::mutex lock;
  uint64_t checked = 0, differ = 0, undecided = 0, maxUlp = 0;
  uint32_t worst = 0;
  void add(uint64_t c, uint64_t d, uint64_t u, uint64_t m, uint32_t at) {
    std::lock_guard<std::mutex> hold(lock);
    checked += c;
    differ += d;
    undecided += u;
    if (m > maxUlp) maxUlp = m, worst = at;
  }
  void print(const char* what) const {
    std::printf("%-58s %11" PRIu64 " inputs, %10" PRIu64 " differ, max %" PRIu64 " ulp", what, checked, differ,
                maxUlp);
    if (undecided) std::printf(", %" PRIu64 " undecided", undecided);
    if (maxUlp) std::printf(" (input 0x%08X)", worst);
    std::printf("\n");
    std::fflush(stdout);
  }
};

// Counts, over inputs [begin, end), where f and the reference differ.
void tallyRange(Tally& tally, uint64_t begin, uint64_t end, const std::function<float(uint32_t)>& f,
                const std::function<Rounded(uint64_t)>& expectedAt) {
  uint64_t differ = 0, undecided = 0, maxUlp = 0;
  uint32_t at = 0;
  for (uint64_t i = begin; i < end; ++i) {
    const Rounded expected = expectedAt(i);
    if (!expected.decided) {
      ++undecided;
      continue;
    }
    const uint64_t d = ulpDistance(f(static_cast<uint32_t>(i)), expected.value);
    if (d) {
      ++differ;
      if (d > maxUlp) maxUlp = d, at = static_cast<uint32_t>(i);
    }
  }
  tally.add(end - begin, differ, undecided, maxUlp, at);
}

// Compares f(i) with reference(i) for the inputs i in [first, last], in parallel; f must be pure.
void comparePure(const char* what, uint64_t first, uint64_t last, const std::function<float(uint32_t)>& f,
                 const std::function<Rounded(uint32_t)>& reference) {
  if (!selected(what)) return;
  Tally tally;
  parallel(first, last, [&](uint64_t begin, uint64_t end) {
    tallyRange(tally, begin, end, f, [&](uint64_t i) { return reference(static_cast<uint32_t>(i)); });
  });
  tally.print(what);
}

// The same for an f that goes through exp2, whose memory of recent results serves one thread at a
// time: f runs on this thread alone, the references of a chunk of inputs in parallel ahead of it.
void compareOnOneThread(const char* what, uint64_t first, uint64_t last, const std::function<float(uint32_t)>& f,
                        const std::function<Rounded(uint32_t)>& reference) {
  if (!selected(what)) return;
  constexpr uint64_t chunk = 1u << 24;
  std::vector<Rounded> expected(chunk);
  Tally tally;
  for (uint64_t start = first; start <= last; start += chunk) {
    const uint64_t end = std::min(last + 1, start + chunk);
    parallel(start, end - 1, [&](uint64_t begin, uint64_t stop) {
      for (uint64_t i = begin; i < stop; ++i) expected[i - start] = reference(static_cast<uint32_t>(i));
    });
    tallyRange(tally, start, end, f, [&](uint64_t i) { return expected[i - start]; });
  }
  tally.print(what);
}

// exp2 over every input, visited in the order index * stride (an odd stride visits every pattern
// once), each asked twice, so that the second answer comes from the memory.
void compareExp2(const char* what, uint32_t stride) {
  if (!selected(what)) return;
  uint64_t memoryDiffers = 0;
  compareOnOneThread(
      what, 0, 0xFFFFFFFFull,
      [&](uint32_t i) {
        const float x = dsp::bitsToFloat(i * stride);
        const float first = dsp::exp2(x);
        if (dsp::floatToBits(dsp::exp2(x)) != dsp::floatToBits(first)) ++memoryDiffers;
        return first;
      },
      [&](uint32_t i) { return roundOnce(std::exp2(static_cast<long double>(dsp::bitsToFloat(i * stride)))); });
  std::printf("%-58s %11" PRIu64 " inputs, %10" PRIu64 " differ\n",
              "  exp2 asked again (from its memory) vs first answer", uint64_t{1} << 32, memoryDiffers);
}

// fastArctan with the form chosen by float comparisons instead of the exponent field.
float arctanByComparison(float y) {
  const float a = std::fabs(y);
  if (a >= 4294967296.0f) return std::signbit(y) ? -0.0f : 0.0f;  // where a^4 overflows
  const float a2 = a * a;
  const float a4 = a2 * a2;
  float v;
  if (a >= 1.0f && a < 2.0f) {
    const float numerator = a * static_cast<float>(a2 + 0.431597974);
    const float denominator = static_cast<float>((a4 + static_cast<float>(0.76443945 * a2)) + 0.05831938);
    v = static_cast<float>(1.5707963267948966 - numerator / denominator);
  } else {
    const float numerator = a * static_cast<float>(1.0 + static_cast<float>(0.43157974 * a2));
    const float denominator = static_cast<float>(1.0 + static_cast<float>(0.76443945 * a2)) +
                              static_cast<float>(0.05831938 * a4);
    v = numerator / denominator;
  }
  return std::signbit(y) ? -v : v;
}

// The arctangent forms evaluated in long double and rounded once.
long double arctanFormula(float y) {
  const long double a = std::fabs(static_cast<long double>(y));
  const long double a2 = a * a, a4 = a2 * a2;
  long double v;
  if (a >= 1 && a < 2) {
    v = 1.5707963267948966L - a * (a2 + 0.431597974L) / (a4 + 0.76443945L * a2 + 0.05831938L);
  } else {
    v = a * (1 + 0.43157974L * a2) / (1 + 0.76443945L * a2 + 0.05831938L * a4);
  }
  return std::signbit(y) ? -v : v;
}

float oldFloatRemainder(float x) {
  const float k = std::trunc(x / dsp::twoPi);
  return x - k * dsp::twoPi;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) selection = argv[1];
  setupRateConstants(44100);
  const uint64_t all = 0xFFFFFFFFull;
  std::printf("%u threads\n", threadCount());

  comparePure("phaseFraction(u) vs (u >> 9) / 2^23", 0, all,
              [](uint32_t u) { return dsp::phaseFraction(u); },
              [](uint32_t u) { return Rounded{static_cast<float>((u >> 9) / 8388608.0), true}; });
  comparePure("noiseSample(s) vs (s >> 9) / 2^22 - 1", 0, all, [](uint32_t s) { return dsp::noiseSample(s); },
              [](uint32_t s) { return Rounded{static_cast<float>((s >> 9) / 4194304.0 - 1.0), true}; });
#if defined(HARBOR_HAVE_LANES4)
  comparePure("lanes4::phaseFraction(u) vs (u >> 9) / 2^23", 0, all,
              [](uint32_t u) {
                return _mm_cvtss_f32(lanes4::phaseFraction(_mm_set1_epi32(static_cast<int>(u))));
              },
              [](uint32_t u) { return Rounded{static_cast<float>((u >> 9) / 8388608.0), true}; });
  if (selected("lanes4::lcgNext(s) lanes4::noiseSample(s)")) {
    // Four different states per call, so that both the even and the odd lanes of the product are
    // checked for every state.
    std::atomic<uint64_t> stepDiffers{0}, noiseDiffers{0};
    parallel(0, all, [&](uint64_t begin, uint64_t end) {
      uint64_t steps = 0, noises = 0;
      for (uint64_t i = begin; i < end; ++i) {
        const uint32_t s = static_cast<uint32_t>(i);
        alignas(16) uint32_t in[4] = {s, s ^ 0xA5A5A5A5u, s * 2654435761u, ~s}, next[4];
        alignas(16) float noise[4];
        const __m128i states = _mm_load_si128(reinterpret_cast<const __m128i*>(in));
        _mm_store_si128(reinterpret_cast<__m128i*>(next), lanes4::lcgNext(states));
        _mm_store_ps(noise, lanes4::noiseSample(states));
        for (int j = 0; j < 4; ++j) {
          if (next[j] != static_cast<uint32_t>(in[j] * 196314165ull + 907633515ull)) ++steps;
          if (noise[j] != static_cast<float>((in[j] >> 9) / 4194304.0 - 1.0)) ++noises;
        }
      }
      stepDiffers += steps;
      noiseDiffers += noises;
    });
    std::printf("%-58s %11" PRIu64 " inputs, %10" PRIu64 " differ\n",
                "lanes4::lcgNext(s) vs (s * 196314165 + 907633515) mod 2^32", 4 * (all + 1), stepDiffers.load());
    std::printf("%-58s %11" PRIu64 " inputs, %10" PRIu64 " differ\n", "lanes4::noiseSample(s) vs (s >> 9) / 2^22 - 1",
                4 * (all + 1), noiseDiffers.load());
  }
#endif

  comparePure("fastArctan(y) vs its forms chosen by float comparison", 0, all,
              [](uint32_t b) { return dsp::fastArctan(dsp::bitsToFloat(b)); },
              [](uint32_t b) { return Rounded{arctanByComparison(dsp::bitsToFloat(b)), true}; });
  // Below 2^32 in magnitude, both signs: index i below the bits of 2^32 stands for those bits, the
  // indices after them for the same magnitudes negated. From 2^32 on the float form overflows and gives 0.
  constexpr uint32_t belowTwoTo32 = 0x4F800000u;
  auto signedBits = [](uint32_t i) { return i < belowTwoTo32 ? i : (i - belowTwoTo32) | 0x80000000u; };
  comparePure("fastArctan(y) vs its forms in long double, |y| < 2^32", 0, 2ull * belowTwoTo32 - 1,
              [&](uint32_t i) { return dsp::fastArctan(dsp::bitsToFloat(signedBits(i))); },
              [&](uint32_t i) { return roundOnce(arctanFormula(dsp::bitsToFloat(signedBits(i)))); });
  if (selected("fastArctan for 0 <= y < 2")) {
    std::atomic<uint64_t> worstError{0};
    parallel(0, 0x40000000u - 1, [&](uint64_t begin, uint64_t end) {  // |y| < 2
      double worst = 0;
      for (uint64_t i = begin; i < end; ++i) {
        const float y = dsp::bitsToFloat(static_cast<uint32_t>(i));
        const double e = std::fabs(dsp::fastArctan(y) - std::atan(static_cast<double>(y)));
        if (e > worst) worst = e;
      }
      uint64_t bits;
      std::memcpy(&bits, &worst, sizeof bits);
      uint64_t seen = worstError.load();
      while (bits > seen && !worstError.compare_exchange_weak(seen, bits)) {}
    });
    const uint64_t bits = worstError.load();
    double worst;
    std::memcpy(&worst, &bits, sizeof worst);
    std::printf("%-58s largest |fastArctan(y) - atan(y)| = %.3g\n", "fastArctan for 0 <= y < 2", worst);
  }

  comparePure("twoPiRemainder(x) vs fmod(x, twoPi)", 0, all,
              [](uint32_t b) { return dsp::twoPiRemainder(dsp::bitsToFloat(b)); },
              [](uint32_t b) {
                const float x = dsp::bitsToFloat(b);
                const float r = static_cast<float>(std::fmod(static_cast<double>(x), double{dsp::twoPi}));
                return Rounded{r == 0.0f ? dsp::twoPiRemainder(x) : r, true};  // either zero's sign
              });
  comparePure("  the float reduction of before vs fmod, |x| <= 8 twoPi", 0, all,
              [](uint32_t b) {
                const float x = dsp::bitsToFloat(b);
                return std::fabs(x) <= 8.0f * dsp::twoPi ? oldFloatRemainder(x) : 0.0f;
              },
              [](uint32_t b) {
                const float x = dsp::bitsToFloat(b);
                if (!(std::fabs(x) <= 8.0f * dsp::twoPi)) return Rounded{0.0f, true};
                const float r = static_cast<float>(std::fmod(static_cast<double>(x), double{dsp::twoPi}));
                return Rounded{r == 0.0f ? oldFloatRemainder(x) : r, true};
              });
#if defined(HARBOR_HAVE_LANES4)
  comparePure("lanes4::fastSine(x) vs dsp::fastSine(x)", 0, all,
              [](uint32_t b) { return _mm_cvtss_f32(lanes4::fastSine(_mm_set1_ps(dsp::bitsToFloat(b)))); },
              [](uint32_t b) { return Rounded{dsp::fastSine(dsp::bitsToFloat(b)), true}; });
#endif

  // x in [0, 1], every float.
  const uint64_t one = dsp::floatToBits(1.0f);
  compareOnOneThread("expScale10(x) vs 2^(10 (x - 1)) in long double, 0 <= x <= 1", 0, one,
              [](uint32_t b) { return dsp::expScale10(dsp::bitsToFloat(b)); },
              [](uint32_t b) {
                return roundOnce(std::exp2(10 * (static_cast<long double>(dsp::bitsToFloat(b)) - 1)));
              });
  compareOnOneThread("expScale11(x) vs 2^(11 (x - 1)) in long double, 0 <= x <= 1", 0, one,
              [](uint32_t b) { return dsp::expScale11(dsp::bitsToFloat(b)); },
              [](uint32_t b) {
                return roundOnce(std::exp2(11 * (static_cast<long double>(dsp::bitsToFloat(b)) - 1)));
              });
  // Parameters as the units pass them: x = p / 128 for every float p in [0, 128].
  compareOnOneThread("expScale10(p / 128) vs 2^(10 (p / 128 - 1)), every float p in 0..128", 0,
              dsp::floatToBits(128.0f),
              [](uint32_t b) { return dsp::expScale10(dsp::bitsToFloat(b) * 0.0078125f); },
              [](uint32_t b) {
                return roundOnce(std::exp2(10 * (static_cast<long double>(dsp::bitsToFloat(b)) / 128 - 1)));
              });
  compareOnOneThread("expScale11(p / 128) vs 2^(11 (p / 128 - 1)), every float p in 0..128", 0,
              dsp::floatToBits(128.0f),
              [](uint32_t b) { return dsp::expScale11(dsp::bitsToFloat(b) * 0.0078125f); },
              [](uint32_t b) {
                return roundOnce(std::exp2(11 * (static_cast<long double>(dsp::bitsToFloat(b)) / 128 - 1)));
              });

  // The power over a dense grid: bases 0.5 .. 1 and exponents 0 .. 4096, 2^28 pairs.
  comparePure("power(b, e) vs b^e in long double, 2^28 pairs", 0, (1u << 28) - 1,
              [](uint32_t i) {
                const float base = 0.5f + (i >> 14) * 0x1p-15f;
                const float exponent = (i & 0x3FFF) * 0.25f + (i >> 14) * 0x1p-20f;
                return dsp::power(base, exponent);
              },
              [](uint32_t i) {
                const float base = 0.5f + (i >> 14) * 0x1p-15f;
                const float exponent = (i & 0x3FFF) * 0.25f + (i >> 14) * 0x1p-20f;
                return roundOnce(std::pow(static_cast<long double>(base), static_cast<long double>(exponent)));
              });

  compareExp2("exp2(x) vs 2^x in long double, in order", 1);
  compareExp2("exp2(x) vs 2^x in long double, in scattered order", 0x9E3779B9u | 1u);
  return 0;
}
