#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds a wait of timeoutMs took.
long long timedWait(WakeEvent& event, uint32_t timeoutMs) {
  const auto start = Clock::now();
  waitEvent(event, timeoutMs);
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Auto-reset: a signal given before the wait releases it at once, and signals do not add up, so
// the wait after it runs to its timeout. The bounds are loose: only a wait that ignores the signal
// or the timeout (5 s and 30 ms here) can cross them.
TEST(WakeEvent, SignalIsKeptForOneWaitAndDoesNotAddUp) {
  WakeEvent event{};
  ASSERT_TRUE(createEvent(event));
  EXPECT_GE(timedWait(event, 30), 25) << "not signalled yet";
  signalEvent(event);
  signalEvent(event);
  EXPECT_LT(timedWait(event, 5000), 2500) << "the signal given before the wait";
  EXPECT_GE(timedWait(event, 30), 25) << "the second signal was not kept";
  destroyEvent(event);
}

// A signal from another thread wakes a thread that is already waiting, many times in a row.
TEST(WakeEvent, SignalFromAnotherThreadWakesTheWaiter) {
  WakeEvent event{};
  ASSERT_TRUE(createEvent(event));
  for (int round = 0; round < 20; ++round) {
    std::thread signaller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      signalEvent(event);
    });
    EXPECT_LT(timedWait(event, 10000), 5000) << "round " << round;
    signaller.join();
  }
  destroyEvent(event);
}

}  // namespace
