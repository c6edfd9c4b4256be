#include "platform/win32/process_start.h"
#include "player/player.h"

// harbor.exe starts here (the linker's entry point): no C runtime start-up code runs before it.
extern "C" void harborEntry() {
  const ProgramArguments arguments = startProgram();
  endProgram(playerCommand(arguments.count, arguments.words));
}
