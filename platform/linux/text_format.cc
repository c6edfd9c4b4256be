/*
 * Formats through vsnprintf, which cuts text that does not fit.
 */
#include "platform/text_format.h"

#include <cstdio>

void formatText(char* out, size_t size, const char* format, va_list arguments) {
  std::vsnprintf(out, size, format, arguments);
}
