#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

namespace {
int standardOutput = -1;
}

void openConsole() {
  standardOutput = STDOUT_FILENO;
  // Writes to a closed pipe fail and are ignored instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
}

void writeStandardOutput(const char* bytes, size_t count) {
  if (standardOutput < 0) openConsole();
  [[maybe_unused]] const ssize_t written = write(standardOutput, bytes, count);
}

void writeStandardError(const char* bytes, size_t count) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, bytes, count);
}
