#include "platform/clock.h"

#include <windows.h>

uint64_t monotonicNanoseconds() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const uint64_t ticksPerSecond = static_cast<uint64_t>(frequency.QuadPart);
  const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
  // Seconds and the rest apart, so that the product stays far inside 64 bits.
  return ticks / ticksPerSecond * 1000000000u + ticks % ticksPerSecond * 1000000000u / ticksPerSecond;
}

void sleepMs(uint32_t ms) { Sleep(ms); }
