/*
 * Yields 32-bit seeds from a running clock or a repeatable sequence; in the latter, the order of
 * take calls decides who gets which seed.
 */
#include "dsp/noise_seed.h"

#include <chrono>

#include "dsp/numeric.h"
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#include <x86intrin.h>
#define HARBOR_HAVE_RDTSC 1
#endif

namespace {
NoiseSeeds standaloneSeeds;

uint32_t readCycleCounter() {
#if defined(HARBOR_HAVE_RDTSC)
  // The low half is kept because it changes between close reads.
  return static_cast<uint32_t>(__rdtsc());
#else
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}
}  // namespace

NoiseSeeds& standaloneNoiseSeeds() { return standaloneSeeds; }

void NoiseSeeds::useCounter(uint32_t start) {
  fromCounter = true;
  counter = start;
}

void NoiseSeeds::useCycleCounter() { fromCounter = false; }

uint32_t NoiseSeeds::take() {
  if (!fromCounter) return readCycleCounter();
  // After useCounter(0) the first two seeds are 0 and 907633515.
  const uint32_t seed = counter;
  counter = dsp::lcgNext(counter);
  return seed;
}
