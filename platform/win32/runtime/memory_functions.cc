// The C runtime's memory functions for the 32-bit player, in place of those of msvcrt.dll, which
// Wine's msvcrt.dll clears and copies four bytes at a time. The engine calls them for every block:
// it clears its voice, channel and mix buffers, copies frames, and compares each unit's parameters
// with those of the block before. The string instructions clear and copy in whole lines on current
// processors. (The Windows calling convention leaves the direction flag clear on every call.)
#include <cstddef>

extern "C" {

void* memset(void* destination, int value, size_t count) {
  void* d = destination;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return destination;
}

void* memcpy(void* destination, const void* source, size_t count) {
  void* d = destination;
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(count) : : "memory");
  return destination;
}

// The parameters compared are mostly the same: four bytes at a time while they are, then byte by
// byte from the first word that differs, for the sign of the first differing byte.
int memcmp(const void* a, const void* b, size_t count) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    unsigned wordX, wordY;
    __builtin_memcpy(&wordX, x + i, 4);
    __builtin_memcpy(&wordY, y + i, 4);
    if (wordX != wordY) break;
  }
  for (; i < count; ++i) {
    if (x[i] != y[i]) return x[i] - y[i];
  }
  return 0;
}

}  // extern "C"
