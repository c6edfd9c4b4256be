#pragma once
#include <cstdint>

// Monotonic time and sleeping.

// Nanoseconds of a clock that never jumps, from an arbitrary origin.
uint64_t monotonicNanoseconds();
void sleepMs(uint32_t ms);
