#pragma once
#include <string>
#include <vector>

#include "authoring/image_writer.h"
#include "authoring/midi_file.h"

// A song as a Standard MIDI File of format 1 for other tools: a tempo track, then one track for each
// channel with notes (MIDI channel N + 1 for song channel N) holding its programs, controllers 1..7,
// bend and notes in the order the Sequencer plays them (docs/midi-import.md).

struct MidiExportOptions {
  bool keepNumbers = false;  // note numbers as in the song, instead of an octave lower (General MIDI pitch)
};

struct MidiExport {
  MidiFile file;
  std::vector<std::string> warnings;
  uint64_t noteCount = 0;  // note-ons written
};

void exportMidi(const SongImageSpec& imageSpec, const MidiExportOptions& options, MidiExport& result);
