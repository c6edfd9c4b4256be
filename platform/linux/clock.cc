#include "platform/clock.h"

#include <time.h>

#include <cerrno>

uint64_t monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void sleepMs(uint32_t ms) {
  timespec remaining{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // A signal (the interrupt the keyboard turns into ESC) cuts the sleep short; sleep out the rest.
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}
