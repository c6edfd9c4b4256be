#include "dsp/noise_seed.h"

#include <chrono>

#include "dsp/numeric.h"
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#include <x86intrin.h>
#define HARBOR_HAVE_RDTSC 1
#endif

namespace {
bool seedFromCounter = false;
uint32_t seedCounter = 0;

uint32_t readCycleCounter() {
#if defined(HARBOR_HAVE_RDTSC)
  return static_cast<uint32_t>(__rdtsc());
#else
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}
}  // namespace

void useSeedCounter(uint32_t start) {
  seedFromCounter = true;
  seedCounter = start;
}

void useCycleCounterSeeds() { seedFromCounter = false; }

uint32_t takeNoiseSeed() {
  if (!seedFromCounter) return readCycleCounter();
  const uint32_t seed = seedCounter;
  seedCounter = dsp::lcgNext(seedCounter);
  return seed;
}
