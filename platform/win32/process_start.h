#pragma once

// The start of a Windows program with an entry point of its own in place of the C runtime's start-up
// code, which would add some 10 KB to the player: what that code does before main, and the end.

struct ProgramArguments {
  int count;
  char** words;  // count words, then a null; words[0] names the program
};

// Sets the floating-point unit to the state the C runtime's start-up leaves it in (so that library
// maths gives the bits it gives in the other programs), has the C runtime split the command line and
// set up its environment table as that code has it do, and runs the static constructors in the order
// that code runs them. No words (count 0) where the runtime could not split the line.
ProgramArguments startProgram();
// Ends the process with the exit status; the static objects need no destruction.
[[noreturn]] void endProgram(int status);
