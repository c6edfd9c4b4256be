/*
 * Reports no foreground window, whatever is on screen.
 */
#include "platform/window.h"

void* foregroundWindow() { return nullptr; }
