// harbor-tool: offline work on song images. Each subcommand lives in its own file and registers itself.
#include <cstdio>
#include <cstring>

#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

void printUsage(FILE* out) {
  std::fprintf(out,
               "usage: harbor-tool SUBCOMMAND [OPTIONS] [ARGS]\n"
               "       harbor-tool SUBCOMMAND --help\n"
               "       harbor-tool --version\n\n"
               "Subcommands:\n");
  int count = 0;
  const Subcommand* commands = listSubcommands(count);
  for (int i = 0; i < count; ++i) std::fprintf(out, "  %-12s %s\n", commands[i].name, commands[i].summary);
  std::fprintf(out, "\nExample: harbor-tool render -o song.wav\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Set before anything is printed: a subcommand may send a WAV file to stdout, where translated
  // line ends would corrupt the samples.
  useBinaryStandardOutput();
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("harbor-tool %s\n", HARBOR_VERSION);
    return 0;
  }
  // Help that was asked for goes to stdout with status 0, while a missing subcommand puts the same
  // text on stderr with status 2.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
    printUsage(stdout);
    return 0;
  }
  const Subcommand* command = findSubcommand(argv[1]);
  if (command == nullptr) {
    std::fprintf(stderr, "harbor-tool: unknown subcommand '%s' (see harbor-tool --help)\n", argv[1]);
    return 2;
  }
  // The subcommand sees its own name as argv[0], so its option loop starts at 1: "harbor-tool midi
  // --chunk 100" arrives with argc 3 and "--chunk" at index 1.
  return command->run(argc - 1, argv + 1);
}
