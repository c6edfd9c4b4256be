#pragma once
#include <cstdint>

// The General MIDI conventions the import and export follow: program families and the drum keys of
// MIDI channel 10, with the library patch that stands in for each.

// The family of a General MIDI program 0..127 (counted from 0: program 0 is the acoustic grand piano)
// and the library patch it plays here.
struct ProgramFamily {
  const char* name;   // "pianos", "basses", ...
  int firstProgram;   // programs firstProgram .. firstProgram + 7
  const char* patch;  // library patch
};
const ProgramFamily& programFamily(int program);
// The patch of one program: its family's, except where a program differs from its family
// (pizzicato strings and the harp pluck, the choirs are pads).
const char* patchOfProgram(int program);

// The kinds of drums the drum channel is split into, each on a song channel of its own so that a kick
// does not steal the voice of a cymbal; in the order they claim channels.
enum DrumKind { drumKick, drumSnare, drumHat, drumCymbal, drumTom, drumKindCount };
struct DrumKindInfo {
  const char* name;   // channel label
  const char* patch;  // library patch
};
const DrumKindInfo& drumKindInfo(int kind);

// A General MIDI drum key: its kind and the note its patch sounds right at (in this engine's numbers).
// False for keys that General MIDI leaves without a drum (below 35, above 81).
bool drumOfKey(int key, int& kind, int& note);
