#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Standard MIDI Files: a strict reader of formats 0 and 1 and a writer. The reader checks every length
// against what holds it (the file, the chunk, the track), so any bytes at all give either a file or one
// message with the byte offset of the fault.

// One event of a track at its absolute tick. Channel messages keep their status and data bytes; of meta
// events the reader keeps the type and the payload of those the import reads (tempo, time signature,
// track name); SysEx and the other meta events are skipped.
struct MidiEvent {
  uint64_t tick;
  uint8_t status;  // 0x80..0xEF a channel message, 0xFF a meta event
  uint8_t data[2];  // channel message data bytes (program and channel pressure use data[0] only)
  uint8_t metaType;
  std::vector<uint8_t> payload;  // meta payload
  uint32_t offset;  // byte offset of the event in the file, for messages
};

constexpr uint8_t metaTrackName = 0x03;
constexpr uint8_t metaEndOfTrack = 0x2F;
constexpr uint8_t metaTempo = 0x51;
constexpr uint8_t metaTimeSignature = 0x58;

struct MidiFile {
  int format = 1;
  // The header's division word: ticks per quarter note when bit 15 is clear, else SMPTE time
  // (high byte: minus the frames per second; low byte: ticks per frame).
  uint16_t division = 96;
  std::vector<std::vector<MidiEvent>> tracks;
};

struct MidiReadResult {
  MidiFile file;
  // On failure: the byte offset of the fault and what is wrong.
  size_t errorOffset = 0;
  std::string error;
  // Things that do not stop the reading ("byte N: ...").
  std::vector<std::string> warnings;
};

// False with errorOffset and error set when the bytes are not a Standard MIDI File of format 0 or 1.
bool readMidiFile(const uint8_t* bytes, size_t size, MidiReadResult& result);

// The file's bytes. Events are written in order with running status between channel messages of the
// same status; a track gets an end-of-track event at its last tick unless it ends with one. Events
// belong in tick order within a track: one earlier than the event before it is written at that
// event's tick, and one more than 0x0FFFFFFF ticks after it (four bytes of delta) that far after.
std::vector<uint8_t> writeMidiFile(const MidiFile& file);

// Helpers for building events.
MidiEvent midiChannelEvent(uint64_t tick, uint8_t status, uint8_t data0, uint8_t data1 = 0);
MidiEvent midiMetaEvent(uint64_t tick, uint8_t type, std::vector<uint8_t> payload);
