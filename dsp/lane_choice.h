#pragma once
// Which lane kernels the engine runs: the portable one-value-at-a-time forms, the four-lane SSE2 forms,
// the eight-lane AVX2 forms or the sixteen-lane AVX-512 forms. Every form gives the same bits, so the
// choice is one of speed only; it is made per call from the setting here. A level without a kernel of
// its own for some work runs the next narrower one there (kernels::avx2() holds at Avx512 too).
//
// The widest the build and the processor have is used, unless the environment variable HARBOR_KERNELS
// asks for a narrower one ("portable", "sse2", "avx2" or "avx512"), read once when the program starts:
// the test suite runs a second time with "portable", and the benchmarks compare the forms side by side.
#include <atomic>
#include <cstdint>

#include "dsp/numeric.h"

// The four-lane forms are built wherever SSE2 is; HARBOR_NO_LANES4 leaves them out, so that the
// portable paths can be checked alone.
#if defined(HARBOR_HAVE_SSE2) && !defined(HARBOR_NO_LANES4)
#define HARBOR_HAVE_LANES4 1
#endif

enum class LaneKernels : int32_t { Portable = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };

namespace kernels {

// The choice in force, read by the engine's units several times a block on every rendering thread,
// while a test may choose between renders: inline, so that a read is a load and not a call.
extern std::atomic<int32_t> activeKernels;

LaneKernels widest();  // what this build and this processor can run
inline LaneKernels active() { return static_cast<LaneKernels>(activeKernels.load(std::memory_order_relaxed)); }
// Chooses the kernels from here on (at most the widest); for tests and benchmarks, between renders.
void choose(LaneKernels kernels);
const char* name(LaneKernels kernels);

inline bool sse2() { return active() >= LaneKernels::Sse2; }
inline bool avx2() { return active() >= LaneKernels::Avx2; }
inline bool avx512() { return active() >= LaneKernels::Avx512; }

// Chooses kernels for its lifetime and restores the ones before.
struct ChoiceScope {
  explicit ChoiceScope(LaneKernels kernels) : before(active()) { choose(kernels); }
  ~ChoiceScope() { choose(before); }
  ChoiceScope(const ChoiceScope&) = delete;
  ChoiceScope& operator=(const ChoiceScope&) = delete;
  LaneKernels before;
};

}  // namespace kernels
