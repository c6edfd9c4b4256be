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
