#pragma once
#include <cstdint>

// Seeds of the oscillators' and LFOs' random states. By default each seed is read from the processor's
// free-running cycle counter, so noise differs between oscillators and between runs. Offline renders
// that must repeat switch to a counter: every seed taken is the counter's value, which then advances
// by one random step (lcgNext).
void useSeedCounter(uint32_t start);  // from now on, seeds come from the counter starting at start
void useCycleCounterSeeds();          // back to the cycle counter
uint32_t takeNoiseSeed();             // called once by every Oscillator::init and Lfo::init
