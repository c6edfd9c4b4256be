#pragma once
#include <cstdarg>
#include <cstddef>

// Text formatting, printf-style (%s, %.Ns, %d and the like), into a fixed buffer: the result is cut to
// size - 1 bytes where it is longer, and always ends in a NUL. size must be at least 1.
void formatText(char* out, size_t size, const char* format, va_list arguments);
