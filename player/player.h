#pragma once
#include <cstdint>

// The player: banner, song, prompt, a spinner following the song time heard, and ESC to quit.

// Writes the text up to its terminating NUL to the standard output in one write.
void writeConsole(const char* text);

// Entry of the spinner table for a song time in milliseconds: 0 "|", 1 "/", 2 "-", 3 "\".
uint32_t spinnerIndex(int32_t ms);
extern const char* const spinnerChars[4];

// The player's command: meant to be run as it is, it takes --help and --version and nothing else.
// Plays (through playerMain) when given no argument; otherwise the exit status.
int playerCommand(int argc, char** argv);

// Plays until ESC; it never returns.
[[noreturn]] void playerMain();
