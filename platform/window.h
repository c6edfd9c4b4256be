#pragma once

// The window in front at this moment, normally the console window the program was started from; the
// sound device binds to it. Null where the platform has no windows.
void* foregroundWindow();
