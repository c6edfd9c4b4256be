// The player's waits with nothing in between: the same 10 ms spinner loop on the main thread (the
// key test, the two console writes, the sleep) and a high-priority thread that waits on an event for
// at most 21 ms, again and again, through the same platform calls the player makes. It renders
// nothing, takes no lock and queries no position. What it costs is what this machine charges for
// the wake-ups the player cannot do without: the floor under the player's figure in
// bench/linux_player.sh and bench/windows_player.sh, which run it beside the player when they find it.
// It runs until ESC (or an interrupt) like the player, and ends with exit code 0.
#include <atomic>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/threads.h"

namespace {

constexpr uint32_t pauseMs = 2000;  // as the player's pause before its spinner loop
constexpr uint32_t pollMs = 10;     // the player's spinner period
constexpr uint32_t feederWaitMs = 21;  // the feeder thread's longest wait

WakeEvent wakeEvent;
std::atomic<bool> stopRequested;

void waitOnly(void*) {
  while (!stopRequested.load()) waitEvent(wakeEvent, feederWaitMs);
}

}  // namespace

int main() {
  openConsole();
  if (!createEvent(wakeEvent)) {
    writeStandardError("player_floor: no event could be made\n", 37);
    return 1;
  }
  PlatformThread thread{};
  if (!startThread(thread, waitOnly, nullptr)) {
    writeStandardError("player_floor: no thread could be started\n", 41);
    return 1;
  }
  raiseThreadPriority(thread);
  beginKeyboard();
  sleepMs(pauseMs);
  discardTypedKeys();
  unsigned turn = 0;
  static const char spinner[4] = {'|', '/', '-', '\\'};
  while (!escapeDown()) {
    writeStandardOutput(&spinner[turn++ / 25 & 3], 1);
    writeStandardOutput("\r", 1);
    sleepMs(pollMs);
  }
  stopRequested.store(true);
  joinThread(thread, 1000);
  destroyEvent(wakeEvent);
  endKeyboard();
  return 0;
}
