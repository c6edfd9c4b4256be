// harbor-tool export-c: a SongImage as a C array, for a program that plays it through include/harbor.h.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

// Turns a song image into C source text. The option loop collects an input, an output path and an
// array name; loadSong fills a LoadedSong, headerText builds the whole header in memory, and a
// single write sends it to a file or stdout. The name comes from the output path only when --name
// is absent, and it is checked before the song is loaded. Exit status 2 means the song did not
// load, 1 that the header could not be written.
const char* const exportUsage =
    "usage: harbor-tool export-c [IMAGE] -o HEADER [--name NAME]\n"
    "\n"
    "Writes IMAGE (default: the embedded song), once it validates, as a C header holding the image as\n"
    "a byte array NAME and its size NAME_size, both static, for one source file of a program to include\n"
    "and hand to harbor_open (include/harbor.h).\n"
    "\n"
    "Options:\n"
    "  -o HEADER  the header to write; - writes it to stdout (required)\n"
    "  --name N   the array's name, a C identifier (default: from HEADER's file name, else song)\n"
    "  --help     this text\n"
    "\n"
    "Example: harbor-tool export-c song.img -o song.h\n";

// The casts are needed because isdigit and isalnum are undefined for negative values, which a
// plain char above 127 can have.
bool isIdentifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// "out/my-song.h" -> "my_song"; a name that does not start as an identifier gets a leading '_'.
std::string nameFromPath(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
  // Cuts at the first dot, so "a.b.h" gives "a" and ".h" gives an empty stem, which becomes
  // "song".
  stem = stem.substr(0, stem.find('.'));
  if (stem.empty() || path == "-") return "song";
  std::string name = std::isdigit(static_cast<unsigned char>(stem[0])) ? "_" : "";
  for (char c : stem) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::string headerText(const LoadedSong& song, const std::string& name) {
  std::string guard;
  // The guard follows the array name, so two exports with different names can meet in one source
  // file: my_song gives MY_SONG_SONG_IMAGE_H.
  for (char c : name) guard += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  guard += "_SONG_IMAGE_H";
  std::string text = "/* The harbor song image " + song.name + ", " + std::to_string(song.size) +
                     " bytes, written by harbor-tool export-c. Open it with\n   harbor_open(" + name +
                     ", " + name + "_size, error, sizeof error). */\n#ifndef " + guard + "\n#define " +
                     guard + "\n\n#include <stddef.h>\n\nstatic const unsigned char " + name + "[" +
                     std::to_string(song.size) + "] = {";
  char byte[16];
  for (size_t i = 0; i < song.size; ++i) {
    // Sixteen bytes to a row. The longest piece is a newline, four spaces and "0xff,", 10
    // characters and the terminator, which fits the buffer of 16.
    std::snprintf(byte, sizeof byte, "%s0x%02x,", i % 16 == 0 ? "\n    " : " ", song.image[i]);
    text += byte;
  }
  text += "\n};\nstatic const size_t " + name + "_size = " + std::to_string(song.size) + ";\n\n#endif\n";
  return text;
}

int runExportC(int argc, char** argv) {
  const char* input = nullptr;
  std::string output, name;
  bool haveOutput = false, haveName = false;
  for (int i = 1; i < argc; ++i) {
    if (isHelpOption(argv[i])) {
      std::fputs(exportUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "-o") == 0 || std::strcmp(argv[i], "--name") == 0) {
      const bool isOutput = argv[i][1] == 'o';
      // The next argument is taken whatever it looks like, which is what lets "-o -" through.
      if (i + 1 >= argc) return usageError("export-c", std::string(argv[i]) + " needs a value");
      (isOutput ? output : name) = argv[++i];
      (isOutput ? haveOutput : haveName) = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usageError("export-c", std::string("unknown option ") + argv[i]);
    } else if (input == nullptr) {
      input = argv[i];
    } else {
      return usageError("export-c", std::string("one IMAGE only, found also ") + argv[i]);
    }
  }
  if (!haveOutput) return usageError("export-c", "no -o HEADER given");
  // Tests haveName and not an empty name, so that --name "" is refused below and not replaced by
  // the default.
  if (!haveName) name = nameFromPath(output);
  if (!isIdentifier(name)) return usageError("export-c", "--name " + name + " is not a C identifier");

  LoadedSong song;
  if (!loadSong(input, song)) return 2;
  const std::string text = headerText(song, name);
  const bool toStdout = output == "-";
  // Opening truncates an existing file, so it waits until the song has loaded and the text is
  // complete.
  FILE* out = toStdout ? stdout : std::fopen(output.c_str(), "wb");
  if (out == nullptr) {
    printError(output + ": cannot write: " + std::strerror(errno));
    return 1;
  }
  bool ok = writeAll(out, text.data(), text.size());
  // Buffered bytes may fail only here or at the close, for example on a full disk. A failure just
  // clears ok, so the file is still closed before it is removed.
  if (std::fflush(out) != 0) ok = false;
  if (!toStdout && std::fclose(out) != 0) ok = false;
  if (!ok) {
    if (!toStdout) removeUnfinishedFile(output);  // no half header left behind
    printError((toStdout ? std::string("stdout") : output) + ": cannot write");
    return 1;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("export-c", "write a SongImage as a C array for a program to embed", runExportC);
