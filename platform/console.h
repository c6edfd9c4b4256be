#pragma once
#include <cstddef>

// The process's standard output and error streams.

// Obtains the standard output handle once; console writes go to it.
void openConsole();
// One write of count bytes to standard output; failures are ignored.
void writeStandardOutput(const char* bytes, size_t count);
// One write of count bytes to standard error; failures are ignored.
void writeStandardError(const char* bytes, size_t count);
