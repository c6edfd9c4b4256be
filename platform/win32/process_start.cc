#include "platform/win32/process_start.h"

#include <float.h>
#include <stdlib.h>
#include <windows.h>

// The linker's table of static constructors: -1, the constructors, then a null.
extern "C" void (*__CTOR_LIST__[])();

ProgramArguments startProgram() {
  _fpreset();
  int count = 0;
  while (__CTOR_LIST__[count + 1] != nullptr) ++count;
  for (int i = count; i >= 1; --i) __CTOR_LIST__[i]();  // from the last to the first, as the runtime does
  // msvcrt.dll splits the command line when it loads, before any program code runs.
  return ProgramArguments{__argc, __argv};
}

void endProgram(int status) { ExitProcess(static_cast<UINT>(status)); }
