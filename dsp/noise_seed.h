#pragma once
#include <cstdint>

// Where the oscillators' and LFOs' random states get their seeds. By default each seed is read from
// the processor's free-running cycle counter, so noise differs between oscillators and between runs.
// Offline renders that must repeat switch to a counter: every seed taken is the counter's value, which
// then advances by one random step (lcgNext). Each engine has its own, so that what one engine takes
// never changes the seeds of another. Zero-initialised: the cycle counter.
struct NoiseSeeds {
  bool fromCounter;
  uint32_t counter;

  void useCounter(uint32_t start);  // from now on, seeds come from the counter starting at start
  void useCycleCounter();           // back to the cycle counter
  uint32_t take();
};

// The seeds of units used on their own, outside an engine (the tests and benchmarks of single units).
NoiseSeeds& standaloneNoiseSeeds();
inline void useSeedCounter(uint32_t start) { standaloneNoiseSeeds().useCounter(start); }
inline void useCycleCounterSeeds() { standaloneNoiseSeeds().useCycleCounter(); }
inline uint32_t takeNoiseSeed() { return standaloneNoiseSeeds().take(); }
