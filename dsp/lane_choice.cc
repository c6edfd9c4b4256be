#include "dsp/lane_choice.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

LaneKernels detectWidest() {
#if defined(HARBOR_HAVE_LANES8) && defined(__GNUC__)
  __builtin_cpu_init();  // this runs before the constructors that would otherwise set it up
#endif
#if !defined(HARBOR_HAVE_LANES4)
  return LaneKernels::Portable;
#elif defined(HARBOR_HAVE_LANES8) && defined(__GNUC__)
  // The processor's AVX2 flag together with the system's saving of the 256-bit registers.
  return __builtin_cpu_supports("avx2") ? LaneKernels::Avx2 : LaneKernels::Sse2;
#else
  return LaneKernels::Sse2;
#endif
}

LaneKernels requested(LaneKernels widest) {
  const char* setting = std::getenv("HARBOR_KERNELS");
  if (setting == nullptr) return widest;
  LaneKernels wanted = widest;
  if (std::strcmp(setting, "portable") == 0) wanted = LaneKernels::Portable;
  if (std::strcmp(setting, "sse2") == 0) wanted = LaneKernels::Sse2;
  return wanted < widest ? wanted : widest;
}

const LaneKernels widestKernels = detectWidest();
// Read by the feeder thread per call while a test may choose between renders.
std::atomic<int32_t> activeKernels{static_cast<int32_t>(requested(widestKernels))};

}  // namespace

namespace kernels {

LaneKernels widest() { return widestKernels; }

LaneKernels active() { return static_cast<LaneKernels>(activeKernels.load(std::memory_order_relaxed)); }

void choose(LaneKernels kernels) {
  const LaneKernels chosen = kernels < widestKernels ? kernels : widestKernels;
  activeKernels.store(static_cast<int32_t>(chosen), std::memory_order_relaxed);
}

const char* name(LaneKernels kernels) {
  switch (kernels) {
    case LaneKernels::Sse2:
      return "sse2";
    case LaneKernels::Avx2:
      return "avx2";
    default:
      return "portable";
  }
}

}  // namespace kernels
