// harbor-tool import: a Standard MIDI File as a song source.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "authoring/midi_import.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

// Reads a Standard MIDI File, converts it to a song and writes the song as source text. The
// options fill a MidiImportOptions, which also gets the include paths of the patch library and a
// title; importMidi turns the parsed file into a MidiImport, and compileImportedSong produces the
// source from that. The output is written only after the source has compiled, so a failed import
// leaves an existing file alone. Bad input or a missing library ends with status 2, a failed write
// with 1.
const char* const importUsage =
    "usage: harbor-tool import FILE.mid -o SONG [options]\n"
    "\n"
    "Writes a song source (docs/song-format.md) that plays the music of a Standard MIDI File of format\n"
    "0 or 1: its notes at their ticks and velocities, programs, controllers 1..7, bend and tempo map,\n"
    "with sounds from the patch library chosen by General MIDI program and the drums of MIDI channel 10\n"
    "split by kind (docs/midi-import.md). What is dropped or changed is reported as warnings.\n"
    "\n"
    "Options:\n"
    "  -o SONG          the source to write; - writes it to stdout (required)\n"
    "  --keep-numbers   keep the file's note numbers (default: raised by 12, so that note 60 sounds at\n"
    "                   261.6 Hz as in General MIDI)\n"
    "  --map M:S,...    MIDI channel M (1..16) plays on song channel S (0..15); default: S is M - 1,\n"
    "                   so MIDI channel 16 lands on the speech channel 15 unless moved\n"
    "  --drums M|none   the MIDI channel of General MIDI drums (default 10)\n"
    "  --cc C:K,...     MIDI controller C (0..127) becomes the song's controller K (1..7), K 0 drops it;\n"
    "                   e.g. --cc 10:6,11:5 keeps pan and expression (default: 1..7 kept, others dropped)\n"
    "  --patches DIR    the patch library the source includes (default: the one of the source tree)\n"
    "  --help           this text\n"
    "\n"
    "Example: harbor-tool import piece.mid -o piece.song --map 16:14\n";

// "A:B,C:D" with A in aMin..aMax and B in bMin..bMax.
bool parsePairs(const char* text, int aMin, int aMax, int bMin, int bMax, std::vector<std::pair<int, int>>& pairs) {
  std::string rest = text;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    // "16:14," leaves nothing after the comma. Without this test the loop would simply end and
    // accept the trailing comma; an empty item in the middle fails below for want of a colon.
    if (comma != std::string::npos && rest.empty()) return false;
    size_t colon = item.find(':');
    if (colon == std::string::npos) return false;
    uint64_t a, b;
    if (!parseCount(item.substr(0, colon).c_str(), aMin, aMax, a) || !parseCount(item.substr(colon + 1).c_str(), bMin, bMax, b))
      return false;
    pairs.push_back({static_cast<int>(a), static_cast<int>(b)});
  }
  // An empty text skips the loop and is refused here. On any refusal pairs may already hold the
  // items before the bad one, so callers must not use it then.
  return !pairs.empty();
}

// Reads the MIDI file and is also handed to compileImportedSong as its file reader. Binary mode
// keeps the MIDI bytes unchanged on Windows; an empty file counts as read.
bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int runImport(int argc, char** argv) {
  std::string input, output;
  bool haveOutput = false;
  MidiImportOptions options;
#ifdef HARBOR_PATCH_LIBRARY
  // A build that defines the macro names its own library folder. Otherwise the path is relative,
  // so it is found only when the tool runs from the folder that holds songs.
  std::string library = HARBOR_PATCH_LIBRARY;
#else
  std::string library = "songs/patches";
#endif
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (isHelpOption(arg)) {
      std::fputs(importUsage, stdout);
      return 0;
    }
    // Captures i by reference: taking a value also moves the option loop past it. Returns null
    // when the option is the last argument, which every caller must test.
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) return nullptr;
      (void)name;
      return argv[++i];
    };
    if (std::strcmp(arg, "-o") == 0) {
      const char* v = value(arg);
      if (!v) return usageError("import", "-o needs a file name");
      output = v;
      haveOutput = true;
    } else if (std::strcmp(arg, "--keep-numbers") == 0) {
      options.keepNumbers = true;
    } else if (std::strcmp(arg, "--map") == 0) {
      const char* v = value(arg);
      std::vector<std::pair<int, int>> pairs;
      if (!v || !parsePairs(v, 1, 16, 0, 15, pairs))
        return usageError("import", "--map needs MIDI:SONG channel pairs like 16:14 (MIDI 1..16, song 0..15)");
      // Channels count from 1 on the command line and from 0 in the map, so 16:14 sets
      // channelMap[15] to 14. A later pair for the same MIDI channel replaces the earlier one.
      for (auto [from, to] : pairs) options.channelMap[from - 1] = to;
    } else if (std::strcmp(arg, "--drums") == 0) {
      const char* v = value(arg);
      uint64_t channel;
      // The channel is stored counted from 0, so 10 becomes 9, and -1 stands for no drum channel.
      if (v && std::strcmp(v, "none") == 0)
        options.drumChannel = -1;
      else if (v && parseCount(v, 1, 16, channel))
        options.drumChannel = static_cast<int>(channel) - 1;
      else
        return usageError("import", "--drums needs a MIDI channel 1..16 or none");
    } else if (std::strcmp(arg, "--cc") == 0) {
      const char* v = value(arg);
      std::vector<std::pair<int, int>> pairs;
      if (!v || !parsePairs(v, 0, 127, 0, 7, pairs))
        return usageError("import", "--cc needs MIDI:SONG controller pairs like 10:6 (MIDI 0..127, song 1..7, 0 drops)");
      for (auto [from, to] : pairs) {
        // In MIDI, 64 is the sustain pedal and 120 to 127 are channel mode messages such as all
        // notes off. They are refused even with K 0.
        if (from == 64 || from >= 120)
          return usageError("import", "controller " + std::to_string(from) + " acts on the notes and cannot be mapped");
        options.controllerMap[from] = to;
      }
    } else if (std::strcmp(arg, "--patches") == 0) {
      const char* v = value(arg);
      if (!v) return usageError("import", "--patches needs a folder");
      library = v;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usageError("import", std::string("unknown option ") + arg);
    } else if (input.empty()) {
      // A lone "-" lands here too and is opened as a file of that name, not as stdin.
      input = arg;
    } else {
      return usageError("import", std::string("one FILE only, found also ") + arg);
    }
  }
  if (input.empty() || !haveOutput) return usageError("import", input.empty() ? "no FILE given" : "no -o SONG given");

  const auto started = std::chrono::steady_clock::now();
  std::string bytes;
  if (!readFile(input, bytes)) {
    printError(input + ": cannot read the file");
    return 2;
  }
  MidiReadResult read;
  if (!readMidiFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), read)) {
    printError(input + ": byte " + std::to_string(read.errorOffset) + ": " + read.error);
    return 2;
  }

  // The library's files, included by their path from the folder the source goes to.
  namespace fs = std::filesystem;
  // With an error code a missing folder does not throw: the iterator starts at its end, no file is
  // collected and the test below reports it.
  std::error_code failed;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(library, failed))
    if (entry.path().extension() == ".patch") files.push_back(entry.path());
  if (failed || files.empty()) {
    printError(library + ": no patch library there (give one with --patches DIR)");
    return 2;
  }
  // Directory order is unspecified; sorting gives the same include order on every run.
  std::sort(files.begin(), files.end());
  // For stdout the made-up name has no parent, so the includes are worked out from the current
  // folder.
  const std::string sourcePath = output == "-" ? "imported.song" : output;
  fs::path parent = fs::path(sourcePath).parent_path();
  // Made absolute and freed of ".." first, because lexically_relative below compares the text of
  // the paths without looking at the disk.
  fs::path folder = fs::absolute(parent.empty() ? fs::path(".") : parent, failed).lexically_normal();
  for (const fs::path& file : files) {
    fs::path absolute = fs::absolute(file, failed).lexically_normal();
    // Relative where the source and the library share a top folder, so that a tree can move whole.
    fs::path relative = absolute.lexically_relative(folder);
    // The element after the root: "home" for /home/a on a POSIX system, and empty for the root
    // folder itself.
    auto top = [](const fs::path& p) { return std::distance(p.begin(), p.end()) > 1 ? *std::next(p.begin()) : fs::path(); };
    // For a source in /home/a, a patch /home/b/x.patch is included as ../b/x.patch, while one in
    // /usr/share keeps its absolute path. A source in the root folder gets absolute paths
    // throughout.
    bool sameTree = !top(folder).empty() && top(absolute) == top(folder);
    // generic_string writes forward slashes on Windows as well, where a backslash would tie the
    // source to one platform.
    options.includes.push_back((relative.empty() || !sameTree ? absolute : relative).generic_string());
  }
  std::string title = fs::path(input).stem().string();
  options.title = title.empty() ? "imported" : title;

  MidiImport song;
  std::string error;
  if (!importMidi(read.file, options, song, error)) {
    printError(input + ": " + error);
    return 2;
  }
  std::string source;
  if (!compileImportedSong(song, sourcePath, readFile, source, error)) {
    printError(input + ": the imported song does not compile: " + error);
    return 2;
  }
  // Held back until the song has compiled, so that a failed import shows its error alone.
  for (const std::string& warning : read.warnings) printError(input + ": warning: " + warning);
  for (const std::string& warning : song.warnings) printError(input + ": warning: " + warning);

  if (!writeOutputFile(output, source.data(), source.size())) {
    printError(output + ": cannot write the source");
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const size_t warnings = read.warnings.size() + song.warnings.size();
  char time[32];
  std::snprintf(time, sizeof time, "%.3f s", seconds);
  printError(input + ": " + std::to_string(song.noteCount) + (song.noteCount == 1 ? " note" : " notes") + " on " +
             std::to_string(song.channelCount) + (song.channelCount == 1 ? " channel, " : " channels, ") +
             std::to_string(warnings) + (warnings == 1 ? " warning, " : " warnings, ") + time);
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("import", "write a Standard MIDI File as a song source", runImport);
