// harbor-tool decompile: a SongImage back to a song source.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "authoring/source_printer.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

const char* const decompileUsage =
    "usage: harbor-tool decompile [IMAGE] -o SOURCE\n"
    "\n"
    "Writes a song source (format in docs/song-format.md) that `harbor-tool compile` turns back into\n"
    "exactly the bytes of the SongImage file IMAGE, or of the embedded song. What the readable form cannot express is written in the format's raw\n"
    "forms (hex blocks, on:/off: note events, positions in ticks).\n"
    "\n"
    "Options:\n"
    "  -o SOURCE  the source to write; - writes it to stdout (required)\n"
    "  --help     this text\n"
    "\n"
    "Example: harbor-tool decompile song.img -o song.song\n";

int runDecompile(int argc, char** argv) {
  std::string input, output;
  bool haveOutput = false;
  for (int i = 1; i < argc; ++i) {
    if (isHelpOption(argv[i])) {
      std::fputs(decompileUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc) {
        return usageError("decompile", "-o needs a file name");
      }
      output = argv[++i];
      haveOutput = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      // Two characters are needed to count as an option, so a lone - falls through and is taken as
      // IMAGE.
      return usageError("decompile", std::string("unknown option ") + argv[i]);
    } else if (input.empty()) {
      input = argv[i];
    } else {
      return usageError("decompile", std::string("one IMAGE only, found also ") + argv[i]);
    }
  }
  if (!haveOutput) return usageError("decompile", "no -o SOURCE given");
  LoadedSong song;
  // Returns without printing a message of its own, unlike the failures further down.
  if (!loadSong(input.empty() ? nullptr : input.c_str(), song)) return 2;
  // The title names the source in its first line: the file's name without folder and extension.
  std::string title = input.empty() ? "harbor" : input;
  // The folder goes first, so that a dot in its name is not taken for an extension: v1.2/song
  // gives song, not v1.
  size_t slash = title.rfind('/');
  if (slash != std::string::npos) title = title.substr(slash + 1);
  size_t dot = title.rfind('.');
  // Only the last extension is cut, so a.b.img becomes a.b. A name that starts with its only dot,
  // such as .img, stays whole, as cutting it would leave an empty title.
  if (dot != std::string::npos && dot > 0) title = title.substr(0, dot);
  std::string source, error;
  if (!decompileSongImage(song.image, song.size, title, source, error)) {
    printError(song.name + ": " + error);
    return 2;
  }
  // The output is text, so there is no check for a terminal here as there is when an image is
  // written.
  if (!writeOutputFile(output, source.data(), source.size())) {
    printError(output + ": cannot write the source");
    return 1;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("decompile", "write a SongImage back as a song source", runDecompile);
