/*
 * Writes bytes unchanged to the process's standard handles, keeping the output handle after its
 * first use.
 */
#include "platform/console.h"

#include <windows.h>

namespace {
HANDLE standardOutput;
// A separate flag, because GetStdHandle can itself return null.
bool standardOutputOpened;
}  // namespace

void openConsole() {
  standardOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  standardOutputOpened = true;
}

void writeStandardOutput(const char* bytes, size_t count) {
  if (!standardOutputOpened) openConsole();
  DWORD written = 0;
  WriteFile(standardOutput, bytes, static_cast<DWORD>(count), &written, nullptr);
}

void writeStandardError(const char* bytes, size_t count) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes, static_cast<DWORD>(count), &written, nullptr);
}
