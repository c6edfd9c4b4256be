#include "dsp/float_environment.h"

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define HARBOR_HAVE_MXCSR 1
#else
#include <cfenv>
#include <cstring>
#endif

#if defined(HARBOR_HAVE_MXCSR)
namespace {
// All six exception masks set, round to nearest, flush-to-zero and denormals-are-zero off.
constexpr uint32_t engineControl = 0x1F80u;
}  // namespace

FloatEnvironmentScope::FloatEnvironmentScope() : savedControl(_mm_getcsr()), savedEnvironment{} {
  _mm_setcsr(engineControl);
}

FloatEnvironmentScope::~FloatEnvironmentScope() {
  // The status flags raised meanwhile are the engine's business, not the caller's.
  _mm_setcsr(savedControl);
}

namespace {
constexpr uint32_t underflowFlag = 0x10u;  // UE, status bit 4
}  // namespace

void clearUnderflow() { _mm_setcsr(_mm_getcsr() & ~underflowFlag); }
bool underflowRaised() { return (_mm_getcsr() & underflowFlag) != 0; }
#else
static_assert(sizeof(std::fenv_t) <= sizeof(FloatEnvironmentScope::savedEnvironment),
              "fenv_t fits the saved environment");

FloatEnvironmentScope::FloatEnvironmentScope() : savedControl(0), savedEnvironment{} {
  std::fenv_t saved;
  std::feholdexcept(&saved);  // saves, clears the flags and stops every trap
  std::memcpy(savedEnvironment, &saved, sizeof saved);
  std::fesetround(FE_TONEAREST);
}

FloatEnvironmentScope::~FloatEnvironmentScope() {
  std::fenv_t saved;
  std::memcpy(&saved, savedEnvironment, sizeof saved);
  std::fesetenv(&saved);
}

void clearUnderflow() { std::feclearexcept(FE_UNDERFLOW); }
bool underflowRaised() { return std::fetestexcept(FE_UNDERFLOW) != 0; }
#endif
