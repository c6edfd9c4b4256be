#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "authoring/general_midi.h"
#include "authoring/image_writer.h"
#include "authoring/midi_file.h"
#include "authoring/midi_keys.h"

struct MidiImportOptions;
struct MidiImport;

// The MIDI import's own parts, for its two files alone. An import runs in two halves: what the file
// holds, channel by channel in its own ticks, and which song channel each MIDI channel (or kind of
// drum) goes to (midi_import_channels.cc); then the song made of that: ticks counted anew where the
// image cannot hold them, notes that take turns, program numbers and the patch section, the lanes,
// tempo records and globals of the image (midi_import.cc).

namespace midi_import {

using Span = KeySpan;

// An event of a program, controller or bend lane before it becomes a LaneEvent.
struct TimedValue {
  uint64_t tick;
  uint8_t values[2];
};

// What one MIDI channel holds, in the file's own ticks and key numbers.
struct MidiChannel {
  std::vector<Span> spans;
  std::vector<TimedValue> programs, bends, controllers[7];
  std::map<int, uint64_t> droppedControllers;  // controller number -> events
  KeyCounts keys;
  uint64_t pressure = 0;
};

struct TempoState {
  uint64_t tick;
  uint32_t microsecondsPerBeat;
  uint8_t numerator, denominator, third;
};

// A song channel being built: notes in song numbers, lanes in (possibly rescaled) ticks.
struct SongChannel {
  bool used = false;
  bool drums = false;
  std::string label;
  std::vector<Span> spans;
  std::vector<TimedValue> programs, bends, controllers[7];
};

std::string midiChannelName(int channel);  // "MIDI channel 10" for channel 9
std::string plural(uint64_t count, const char* one, const char* many);

struct Importer {
  const MidiFile& file;
  const MidiImportOptions& options;
  MidiImport& song;
  uint64_t ticksPerBeat = 96;
  bool smpte = false;
  uint32_t smpteMicroseconds = 0;
  MidiChannel midi[16];
  std::vector<TempoState> tempos;
  SongChannel channels[16];
  std::vector<int> drumKindChannel = std::vector<int>(drumKindCount, -1);
  uint64_t endTick = 0;

  Importer(const MidiFile& f, const MidiImportOptions& o, MidiImport& s) : file(f), options(o), song(s) {}

  void warn(const std::string& text);

  // The file's events and their channels (midi_import_channels.cc).
  void timing();
  void readEvents();
  int songChannelOf(int midiChannel) const;
  void placeMelodic(int ch, std::vector<int>& owner, std::string& error);
  void placeDrums(std::vector<int>& owner, std::string& error);
  void channelWarnings();

  // The song made of them (midi_import.cc).
  void extent(uint64_t& largestGap, uint64_t& lastTick) const;
  bool rescale(std::string& error);
  void settleNotes(int ch, SongChannel& c);
  bool build(std::string& error);
};

}  // namespace midi_import
