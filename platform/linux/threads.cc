#include "platform/threads.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Reads entry and argument through the caller's PlatformThread, so that object must stay in place
// while the thread starts.
void* runThread(void* thread) {
  PlatformThread& t = *static_cast<PlatformThread*>(thread);
  t.entry(t.argument);
  return nullptr;
}

// now + ms on the given clock, as pthread's absolute timeouts want it.
timespec deadlineAfter(clockid_t clock, uint32_t ms) {
  timespec deadline;
  clock_gettime(clock, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // pthread rejects nanoseconds of a full second or more. 10.9 s plus 1500 ms gives 11 s and
  // 1400000000 ns, carried to 12 s and 400000000 ns; one carry is enough, as both parts are below
  // a second.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  return deadline;
}

}  // namespace

bool startThread(PlatformThread& thread, ThreadEntry entry, void* argument) {
  thread.entry = entry;
  thread.argument = argument;
  thread.started = pthread_create(&thread.handle, nullptr, runThread, &thread) == 0;
  return thread.started;
}

void raiseThreadPriority(PlatformThread& thread) {
  if (!thread.started) return;
  // Real-time round robin at the top priority where the process is privileged; otherwise as high as
  // its real-time limit allows; otherwise the thread keeps the normal time-sharing priority.
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_RR);
  if (pthread_setschedparam(thread.handle, SCHED_RR, &param) == 0) return;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
    // With a limit of 20 and a maximum of 99, the second try asks for 20.
    if (limit.rlim_cur < static_cast<rlim_t>(param.sched_priority)) {
      param.sched_priority = static_cast<int>(limit.rlim_cur);
    }
    pthread_setschedparam(thread.handle, SCHED_RR, &param);
  }
}

// False means the thread still ran at the deadline or the join failed; started stays true, so the
// join can be tried again. A timeout of 0xFFFFFFFF is about 49.7 days, not endless.
bool joinThread(PlatformThread& thread, uint32_t timeoutMs) {
  if (!thread.started) return true;
  const timespec deadline = deadlineAfter(CLOCK_REALTIME, timeoutMs);
  int result;
  do {
    result = pthread_timedjoin_np(thread.handle, nullptr, &deadline);
  } while (result == EINTR);
  if (result != 0) return false;
  thread.started = false;
  return true;
}

void yieldThread() { sched_yield(); }

int processorCount() {
  // The processors of the affinity mask, as a process started with fewer is meant to use fewer.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// The word is a std::atomic<uint32_t>, which has the layout of the 32-bit integer the kernel reads.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

bool createEvent(WakeEvent& event) {
  event.signalled.store(0);
  event.waiters.store(0);
  return true;
}

void signalEvent(WakeEvent& event) {
  event.signalled.store(1);
  // Both sides write their word before they read the other's (sequentially consistent), so either
  // the waiter sees the signal before it sleeps or the signal sees the waiter and wakes it.
  if (event.waiters.load() != 0) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&event.signalled), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
}

void waitEvent(WakeEvent& event, uint32_t timeoutMs) {
  const timespec deadline = deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
  event.waiters.fetch_add(1);
  // The kernel sleeps only while the word still reads 0 (not signalled), until the deadline on the
  // monotonic clock; a wake, a signal handler or a changed word brings the thread back to look.
  while (event.signalled.exchange(0) == 0) {
    const long result = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&event.signalled), FUTEX_WAIT_BITSET_PRIVATE, 0,
                                &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    // Past the deadline, or a failure that a second try would only repeat.
    if (result != 0 && errno != EAGAIN && errno != EINTR) {
      event.signalled.store(0);  // a signal at the deadline is consumed too
      break;
    }
  }
  event.waiters.fetch_sub(1);
}

void destroyEvent(WakeEvent&) {}

bool createLock(PlatformLock& lock) { return pthread_mutex_init(&lock.mutex, nullptr) == 0; }
void enterLock(PlatformLock& lock) { pthread_mutex_lock(&lock.mutex); }
void leaveLock(PlatformLock& lock) { pthread_mutex_unlock(&lock.mutex); }
void destroyLock(PlatformLock& lock) { pthread_mutex_destroy(&lock.mutex); }
