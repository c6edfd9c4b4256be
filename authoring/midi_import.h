#pragma once
#include <string>
#include <vector>

#include "authoring/midi_file.h"
#include "authoring/image_writer.h"
#include "authoring/source_compiler.h"

// A Standard MIDI File as a song: notes with their ticks and velocities, programs, controllers 1..7,
// bend, the tempo map; sounds from the patch library chosen by General MIDI program, the drum channel
// split by kind of drum. The result is a song source for people (docs/midi-import.md).

struct MidiImportOptions {
  bool keepNumbers = false;  // note numbers as in the file, instead of raised by an octave
  // The song channel of each MIDI channel (index 0 is MIDI channel 1); -1 leaves a channel where it is.
  int channelMap[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  int drumChannel = 9;  // the MIDI channel (0-based) whose keys are drums; -1 for none
  // The song controller 1..7 a MIDI controller goes to, 0 to drop it; -1 for the default (1..7 to
  // themselves, the rest dropped).
  int controllerMap[128];
  std::vector<std::string> includes;  // patch library files, as the source includes them
  std::string title;                  // first comment line
  MidiImportOptions() {
    for (int& c : controllerMap) c = -1;
  }
};

struct MidiImport {
  SongImageSpec imageSpec;       // the song's events (the patch map left empty)
  std::string patchSection;      // includes and the program table
  std::string channelLabels[16];
  std::string preamble;          // the comment lines that open the source
  std::vector<std::string> warnings;
  uint64_t noteCount = 0;        // notes in the song
  int channelCount = 0;          // song channels with notes
};

// The song of a MIDI file. False with error set when the file cannot become a song (two MIDI
// channels on one song channel); what is dropped or changed on the way gives warnings.
bool importMidi(const MidiFile& file, const MidiImportOptions& options, MidiImport& song, std::string& error);

// The song source of an import; plainChannels (16 flags, or null) writes those channels' controllers
// event by event instead of as ramps.
std::string printImportedSong(const MidiImport& song, const bool* plainChannels = nullptr);

// The source, compiled once to check that it gives back the import's events (with controllers written
// event by event where a ramp would not). path is the name the source will have; files reads the
// files it includes. False with the compiler's first message when it does not compile.
bool compileImportedSong(const MidiImport& song, const std::string& path, const SourceReader& files, std::string& source,
                         std::string& error);
