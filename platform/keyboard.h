#pragma once

// The ESC key for a console program.
//
// On a terminal the input is switched to unbuffered, no-echo mode by beginKeyboard and put back by
// endKeyboard, and also on every other way out (exit, and the signals that end the process). An
// interrupt or termination request counts as ESC, so that it takes the program's orderly way out.

void beginKeyboard();
void endKeyboard();
// Forgets the keys typed so far: a key pressed and released meanwhile is not seen.
void discardTypedKeys();
// True when ESC counts as down at this instant: an ESC key press arrived since the previous test
// (on a terminal, one that does not start the byte sequence of another key), or an interrupt or
// termination request came. Any byte of alsoKeys, typed as a plain key, counts the same.
bool escapeDown(const char* alsoKeys = nullptr);
