#pragma once
#include <cstdint>

#if !defined(_WIN32)
#include <pthread.h>

#include <atomic>
#endif

// Threads, an auto-reset event and a lock, in zero-initialised storage: each is usable after its
// create or start call and until its matching destroy or join.

#if defined(_WIN32)
struct PlatformThread {
  void* handle;
  bool started;  // start succeeded and the thread has not been joined yet
  void (*entry)(void*);
  void* argument;
};
struct WakeEvent {
  void* handle;
};
struct PlatformLock {
  alignas(8) unsigned char criticalSection[40];
};
#else
struct PlatformThread {
  pthread_t handle;
  bool started;  // start succeeded and the thread has not been joined yet
  void (*entry)(void*);
  void* argument;
};
// A futex word and a count of the threads that may sleep on it: a signal without a waiter makes no
// system call, a wait makes one, and neither takes a lock.
struct WakeEvent {
  std::atomic<uint32_t> signalled;  // 1: signalled and not yet consumed
  std::atomic<uint32_t> waiters;
};
struct PlatformLock {
  pthread_mutex_t mutex;
};
#endif

using ThreadEntry = void (*)(void* argument);

// Starts entry(argument) at once with the default stack size; false when no thread could be made.
bool startThread(PlatformThread& thread, ThreadEntry entry, void* argument);
// Raises the thread to the highest scheduling priority the process may take; where it may take none
// above normal, the thread stays at normal priority.
void raiseThreadPriority(PlatformThread& thread);
// Waits at most timeoutMs for the thread to end; true (and the thread joined) when it did.
bool joinThread(PlatformThread& thread, uint32_t timeoutMs);
// Gives the rest of the calling thread's time slice to another thread that is ready to run.
void yieldThread();
// The processors the process may run on, at least 1.
int processorCount();

// Auto-reset event: a signal releases one wait, or the next one if none is waiting.
bool createEvent(WakeEvent& event);  // not signalled
void signalEvent(WakeEvent& event);
// Waits until signalled or timeoutMs passed; clears the signal it consumed.
void waitEvent(WakeEvent& event, uint32_t timeoutMs);
void destroyEvent(WakeEvent& event);

bool createLock(PlatformLock& lock);
void enterLock(PlatformLock& lock);
void leaveLock(PlatformLock& lock);
void destroyLock(PlatformLock& lock);
