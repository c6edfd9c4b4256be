/*
 * Asks Windows for the foreground window, which can be null.
 */
#include "platform/window.h"

#include <windows.h>

void* foregroundWindow() { return GetForegroundWindow(); }
