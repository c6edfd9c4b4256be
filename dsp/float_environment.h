#pragma once
#include <cstdint>

// The engine's floating-point setting for the length of one call: exceptions masked, rounding to
// nearest, denormals kept (no flush to zero) so that results are the same on every machine. The
// caller's setting is restored when the scope ends.
struct FloatEnvironmentScope {
  uint32_t savedControl;
  uint32_t savedEnvironment[16];  // room for a platform's fenv_t where there is no MXCSR

  FloatEnvironmentScope();
  ~FloatEnvironmentScope();
  FloatEnvironmentScope(const FloatEnvironmentScope&) = delete;
  FloatEnvironmentScope& operator=(const FloatEnvironmentScope&) = delete;
};

// The underflow flag of the engine's arithmetic, for a unit that ends a decaying tail once a result
// underflows: clear it, do the work, then ask. Where the arithmetic is SSE's, only its status word is
// read and written, directly: MinGW's C library asks the processor whether it has SSE (CPUID, which
// is slow under virtualisation) on every call of its flag functions.
void clearUnderflow();
bool underflowRaised();
