// MIDI file path: any bytes read as a Standard MIDI File either fail with an offset inside the bytes
// or give a file that the import turns into a song and a printed source, without a fault; the
// export of that song is a file the reader takes back.
//
// Input: the file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "authoring/midi_export.h"
#include "authoring/midi_file.h"
#include "authoring/midi_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MidiReadResult read;
  if (!readMidiFile(data, size, read)) {
    if (read.errorOffset > size || read.error.empty()) {
      std::fprintf(stderr, "fault at byte %zu of %zu: \"%s\"\n", read.errorOffset, size, read.error.c_str());
      std::abort();
    }
    return 0;
  }
  MidiImportOptions options;
  options.title = "fuzz";
  MidiImport song;
  std::string error;
  if (!importMidi(read.file, options, song, error)) return 0;
  const std::string source = printImportedSong(song);
  if (source.empty()) std::abort();
  MidiExport exported;
  exportMidi(song.imageSpec, {}, exported);
  const std::vector<uint8_t> bytes = writeMidiFile(exported.file);
  MidiReadResult again;
  if (!readMidiFile(bytes.data(), bytes.size(), again)) {
    std::fprintf(stderr, "the export does not read back: byte %zu: %s\n", again.errorOffset, again.error.c_str());
    std::abort();
  }
  return 0;
}
