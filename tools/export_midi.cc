// harbor-tool export-midi: a song as a Standard MIDI File.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/midi_export.h"
#include "tools/subcommand.h"
#include "tools/tool_support.h"

namespace {

// Converts a song image to a Standard MIDI File in memory and writes it in one go. The data passes
// through four forms: the loaded image, a SongImageSpec, a MidiExport with its warnings, and the
// bytes of the file. Each step runs only if the one before succeeded, so a song that cannot be
// read leaves the output untouched. Status 2 covers a bad song or a refused terminal, 1 a failed
// write.
const char* const exportUsage =
    "usage: harbor-tool export-midi [IMAGE] -o FILE.mid [--keep-numbers]\n"
    "\n"
    "Writes the song's events as a Standard MIDI File of format 1, for a DAW or another player: a tempo\n"
    "track (tempo map and time signatures), then one track for each channel with notes, song channel N\n"
    "on MIDI channel N + 1, with its programs (the song's program numbers), controllers 1..7, bend and\n"
    "notes. Without IMAGE it writes the embedded song.\n"
    "\n"
    "Options:\n"
    "  -o FILE.mid      the file to write; - writes it to stdout (required)\n"
    "  --keep-numbers   keep the song's note numbers (default: an octave lower, so that each note has\n"
    "                   the General MIDI number of the pitch it sounds; notes below 12 are left out)\n"
    "  --help           this text\n"
    "\n"
    "Example: harbor-tool export-midi song.img -o song.mid\n";

// Options and IMAGE may come in any order, and a repeated -o replaces the earlier one. --help ends
// the run as soon as it is reached, but a bad argument before it is reported first.
int runExportMidi(int argc, char** argv) {
  const char* input = nullptr;
  std::string output;
  bool haveOutput = false;
  MidiExportOptions options;
  for (int i = 1; i < argc; ++i) {
    if (isHelpOption(argv[i])) {
      std::fputs(exportUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "-o") == 0) {
      if (i + 1 >= argc) return usageError("export-midi", "-o needs a file name");
      output = argv[++i];
      haveOutput = true;
    } else if (std::strcmp(argv[i], "--keep-numbers") == 0) {
      options.keepNumbers = true;
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      return usageError("export-midi", std::string("unknown option ") + argv[i]);
    } else if (input == nullptr) {
      // A lone "-" is not an option by the test above, so it is taken as IMAGE.
      input = argv[i];
    } else {
      return usageError("export-midi", std::string("one IMAGE only, found also ") + argv[i]);
    }
  }
  if (!haveOutput) return usageError("export-midi", "no -o FILE.mid given");
  LoadedSong song;
  if (!loadSong(input, song)) return 2;
  SongImageSpec imageSpec;
  std::string error;
  // loadSong gives the raw bytes and their layout; the exporter works on the decoded events, so
  // the image is read a second time into a spec.
  if (!readSongImage(song.image, song.size, imageSpec, error)) {
    printError(song.name + ": " + error);
    return 2;
  }
  if (output == "-" && refuseBinaryToTerminal("a MIDI file")) return 2;
  MidiExport result;
  exportMidi(imageSpec, options, result);
  // Warnings do not stop the export or change the exit status.
  for (const std::string& warning : result.warnings) printError(song.name + ": warning: " + warning);
  const std::vector<uint8_t> bytes = writeMidiFile(result.file);
  if (!writeOutputFile(output, bytes.data(), bytes.size())) {
    printError(output + ": cannot write the MIDI file");
    return 1;
  }
  return 0;
}

}  // namespace

HARBOR_SUBCOMMAND("export-midi", "write a song as a Standard MIDI File", runExportMidi);
