// harbor-tool decompile: a SongImage back to a song source.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "song/source_printer.h"
#include "tools/subcommand.h"

namespace {

const char* const decompileUsage =
    "usage: harbor-tool decompile IMAGE -o SOURCE\n"
    "\n"
    "Writes a song source (format in docs/song-format.md) that `harbor-tool compile` turns back into\n"
    "exactly the bytes of IMAGE. What the readable form cannot express is written in the format's raw\n"
    "forms (hex blocks, on:/off: note events, positions in ticks).\n"
    "\n"
    "options:\n"
    "  -o SOURCE  the source to write; - writes it to stdout (required)\n"
    "  --help     this text\n"
    "\n"
    "example:\n"
    "  harbor-tool decompile song.img -o song.song\n";

int runDecompile(int argc, char** argv) {
  std::string input, output;
  bool haveOutput = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(decompileUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "harbor-tool: decompile: -o needs a file name\n");
        return 2;
      }
      output = argv[++i];
      haveOutput = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "harbor-tool: decompile: unknown option %s (see --help)\n", argv[i]);
      return 2;
    } else if (input.empty()) {
      input = argv[i];
    } else {
      std::fprintf(stderr, "harbor-tool: decompile: one IMAGE only, found also %s\n", argv[i]);
      return 2;
    }
  }
  if (input.empty() || !haveOutput) {
    std::fprintf(stderr, "harbor-tool: decompile: %s (see --help)\n", input.empty() ? "no IMAGE given" : "no -o SOURCE given");
    return 2;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "harbor-tool: %s: cannot read the file\n", input.c_str());
    return 2;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string title = input;
  size_t slash = title.rfind('/');
  if (slash != std::string::npos) title = title.substr(slash + 1);
  size_t dot = title.rfind('.');
  if (dot != std::string::npos && dot > 0) title = title.substr(0, dot);
  std::string source, error;
  if (!decompileSongImage(image.data(), image.size(), title, source, error)) {
    std::fprintf(stderr, "harbor-tool: %s: %s\n", input.c_str(), error.c_str());
    return 2;
  }
  bool written;
  if (output == "-") {
    written = std::fwrite(source.data(), 1, source.size(), stdout) == source.size() && std::fflush(stdout) == 0;
  } else {
    std::ofstream out(output, std::ios::binary);
    out << source;
    written = static_cast<bool>(out);
  }
  if (!written) {
    std::fprintf(stderr, "harbor-tool: %s: cannot write the source\n", output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("decompile", "write a SongImage back as a song source", runDecompile);
