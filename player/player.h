#pragma once
#include <cstdint>

// The player: banner, song, prompt, a spinner following the song time heard, and ESC to quit.

// Writes the text up to its terminating NUL to the standard output in one write.
void writeConsole(const char* text);

// Entry of the spinner table for a song time in milliseconds: 0 "|", 1 "/", 2 "-", 3 "\".
uint32_t spinnerIndex(int32_t ms);
extern const char* const spinnerChars[4];

// The process entry; it never returns.
[[noreturn]] void playerMain();
