#include "platform/win32/process_start.h"

#include <float.h>
#include <windows.h>

// msvcrt.dll's split of the command line (and its environment table), as the C runtime's start-up
// code asks for it; the MinGW headers do not declare it.
struct MsvcrtStartupInfo {
  int newMode;  // 0: a failed malloc returns null
};
extern "C" __declspec(dllimport) int __cdecl __getmainargs(int* count, char*** words, char*** environment,
                                                           int expandWildcards, MsvcrtStartupInfo* info);

// The linker's table of static constructors: -1, the constructors, then a null.
extern "C" void (*__CTOR_LIST__[])();

ProgramArguments startProgram() {
  _fpreset();
  ProgramArguments arguments{0, nullptr};
  char** environment = nullptr;
  MsvcrtStartupInfo info{0};
  if (__getmainargs(&arguments.count, &arguments.words, &environment, 0, &info) < 0) arguments = {0, nullptr};
  int count = 0;
  while (__CTOR_LIST__[count + 1] != nullptr) ++count;
  for (int i = count; i >= 1; --i) __CTOR_LIST__[i]();  // from the last to the first, as the runtime does
  return arguments;
}

void endProgram(int status) { ExitProcess(static_cast<UINT>(status)); }
