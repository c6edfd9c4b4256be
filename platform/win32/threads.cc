/*
 * Carries out the portable thread, event and lock calls with Win32 objects kept in the caller's
 * structures. Those structures must stay in place while in use, because the running thread and the
 * critical section are reached through their addresses.
 */
#include "platform/threads.h"

#include <windows.h>

// The header reserves raw bytes instead of including windows.h; the build stops here if the real
// type outgrows them.
static_assert(sizeof(CRITICAL_SECTION) <= sizeof(PlatformLock::criticalSection));
static_assert(alignof(CRITICAL_SECTION) <= alignof(PlatformLock));

namespace {

DWORD WINAPI runThread(void* thread) {
  PlatformThread& t = *static_cast<PlatformThread*>(thread);
  t.entry(t.argument);
  return 0;
}

CRITICAL_SECTION* criticalSectionOf(PlatformLock& lock) {
  return reinterpret_cast<CRITICAL_SECTION*>(lock.criticalSection);
}

}  // namespace

bool startThread(PlatformThread& thread, ThreadEntry entry, void* argument) {
  // Entry and argument are stored before CreateThread, since the new thread may read them at once.
  thread.entry = entry;
  thread.argument = argument;
  thread.handle = CreateThread(nullptr, 0, runThread, &thread, 0, nullptr);
  thread.started = thread.handle != nullptr;
  return thread.started;
}

void raiseThreadPriority(PlatformThread& thread) {
  if (thread.started) SetThreadPriority(thread.handle, THREAD_PRIORITY_HIGHEST);
}

bool joinThread(PlatformThread& thread, uint32_t timeoutMs) {
  if (!thread.started) return true;
  // On a timeout the handle stays open and started stays true, so the join can be tried again.
  if (WaitForSingleObject(thread.handle, timeoutMs) != WAIT_OBJECT_0) return false;
  CloseHandle(thread.handle);
  thread.handle = nullptr;
  thread.started = false;
  return true;
}

void yieldThread() { SwitchToThread(); }

int processorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

bool createEvent(WakeEvent& event) {
  event.handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // auto-reset, not signalled, no name
  return event.handle != nullptr;
}

void signalEvent(WakeEvent& event) { SetEvent(event.handle); }
// A signal and a timeout look the same to the caller, which must check its own state afterwards.
void waitEvent(WakeEvent& event, uint32_t timeoutMs) { WaitForSingleObject(event.handle, timeoutMs); }

void destroyEvent(WakeEvent& event) {
  CloseHandle(event.handle);
  event.handle = nullptr;
}

bool createLock(PlatformLock& lock) {
  InitializeCriticalSection(criticalSectionOf(lock));
  return true;
}
void enterLock(PlatformLock& lock) { EnterCriticalSection(criticalSectionOf(lock)); }
void leaveLock(PlatformLock& lock) { LeaveCriticalSection(criticalSectionOf(lock)); }
void destroyLock(PlatformLock& lock) { DeleteCriticalSection(criticalSectionOf(lock)); }
