#include "dsp/lane_choice.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(HARBOR_HAVE_LANES8) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace {

#if defined(HARBOR_HAVE_LANES8) && defined(__GNUC__)
// The widest lanes both the processor and the system have: the processor's flags together with the
// system's saving of the registers they use, asked of the processor itself: the compiler's own feature
// table would bring some 4 KB of code into the player.
LaneKernels processorWidest() {
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return LaneKernels::Sse2;
  unsigned savedLow, savedHigh;
  __asm__("xgetbv" : "=a"(savedLow), "=d"(savedHigh) : "c"(0));
  constexpr unsigned vectorStates = 0x6;  // the 128-bit registers and the upper 128-bit halves
  if ((savedLow & vectorStates) != vectorStates) return LaneKernels::Sse2;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & bit_AVX2) == 0) return LaneKernels::Sse2;
#if defined(HARBOR_HAVE_LANES16)
  // The mask registers, the upper 256-bit halves of registers 0..15 and registers 16..31.
  constexpr unsigned wideStates = 0xE0;
  constexpr unsigned wideFlags = bit_AVX512F | bit_AVX512DQ | bit_AVX512BW | bit_AVX512VL;
  if ((savedLow & wideStates) == wideStates && (b & wideFlags) == wideFlags) return LaneKernels::Avx512;
#endif
  return LaneKernels::Avx2;
}
#endif

LaneKernels detectWidest() {
#if !defined(HARBOR_HAVE_LANES4)
  return LaneKernels::Portable;
#elif defined(HARBOR_HAVE_LANES8) && defined(__GNUC__)
  return processorWidest();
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
  if (std::strcmp(setting, "avx2") == 0) wanted = LaneKernels::Avx2;
  return wanted < widest ? wanted : widest;
}

const LaneKernels widestKernels = detectWidest();

}  // namespace

namespace kernels {

std::atomic<int32_t> activeKernels{static_cast<int32_t>(requested(widestKernels))};

LaneKernels widest() { return widestKernels; }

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
    case LaneKernels::Avx512:
      return "avx512";
    default:
      return "portable";
  }
}

}  // namespace kernels
