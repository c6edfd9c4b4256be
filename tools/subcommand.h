#pragma once

// A harbor-tool subcommand. run gets the subcommand's own arguments: argv[0] is its name.
// Returns the exit status: 0 success, 1 runtime failure, 2 bad usage or bad input.
struct Subcommand {
  const char* name;
  const char* summary;  // one line for `harbor-tool --help`
  int (*run)(int argc, char** argv);
};

// Adds a subcommand to the registry; returns true so that it can initialise a static.
bool registerSubcommand(const Subcommand& command);
const Subcommand* findSubcommand(const char* name);
// The registered subcommands, sorted by name; count receives their number.
const Subcommand* listSubcommands(int& count);

// Registers a subcommand from its own source file: adding a file to tools/ is all it takes.
//   HARBOR_SUBCOMMAND("midi", "list the Sequencer's steps", runMidi);
#define HARBOR_SUBCOMMAND(name, summary, fn) \
  static const bool harborSubcommandRegistered_##fn = registerSubcommand(Subcommand{name, summary, fn})
