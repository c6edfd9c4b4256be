#include "platform/text_format.h"

#include <stdio.h>

// The C runtime's own formatter (msvcrt.dll), not the C++ library's portable one, which would bring
// some 25 KB of floating-point printing into the program for a few phrases of text. It writes no
// NUL when the text fills the buffer or is cut, so one goes at the end in any case.
void formatText(char* out, size_t size, const char* format, va_list arguments) {
  _vsnprintf(out, size - 1, format, arguments);
  out[size - 1] = '\0';
}
