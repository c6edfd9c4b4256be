#include "platform/keyboard.h"

#include <windows.h>

#include <cstdint>

// The key's global state, whatever window has the focus: nothing to switch on or off, and no typed
// keys to forget, since only a key down at the instant of the test counts.

namespace {

// Bit 15 of the key state, set while the key is down, is the sign of the 16-bit result.
bool keyDown(int virtualKey) { return static_cast<int16_t>(GetAsyncKeyState(virtualKey)) < 0; }

// A letter or digit key's virtual-key code is its uppercase character; other keys are not looked at.
int virtualKeyOf(char key) {
  if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return key;
  return 0;
}

}  // namespace

void beginKeyboard() {}
void endKeyboard() {}
void discardTypedKeys() {}

bool escapeDown(const char* alsoKeys) {
  if (keyDown(VK_ESCAPE)) return true;
  for (const char* key = alsoKeys; key != nullptr && *key != '\0'; ++key) {
    const int virtualKey = virtualKeyOf(*key);
    if (virtualKey != 0 && keyDown(virtualKey)) return true;
  }
  return false;
}
