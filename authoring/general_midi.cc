/*
 * Maps General MIDI programs and drum keys to library patches through fixed tables indexed by
 * arithmetic on the number. A program goes to its block of eight unless patchOfProgram has an
 * exception for it; a drum key yields a kind and a note, and drumKindInfo then turns the kind into
 * a label and a patch.
 */
#include "authoring/general_midi.h"

namespace {

// Found by position, not by firstProgram, so entry i must describe programs 8 * i to 8 * i + 7.
const ProgramFamily families[16] = {
    {"pianos", 0, "keys.piano"},
    {"chromatic percussion", 8, "bell.lamp"},
    {"organs", 16, "keys.organ"},
    {"guitars", 24, "pluck.bright"},
    {"basses", 32, "bass.round"},
    {"strings", 40, "strings.ensemble"},
    {"ensembles", 48, "strings.ensemble"},
    {"brass", 56, "winds.brass"},
    {"reeds", 64, "winds.brass"},
    {"pipes", 72, "winds.flute"},
    {"synth leads", 80, "lead.glass"},
    {"synth pads", 88, "pad.warm"},
    {"synth effects", 96, "pad.flange"},
    {"ethnic", 104, "pluck.bright"},
    {"percussive", 112, "bell.counter"},
    {"sound effects", 120, "noise.water"},
};

// In the order of DrumKind, whose values index this table. Kicks and toms share a patch, so only
// the note tells them apart: kicks are at 34 and 36, toms at 44 and above.
const DrumKindInfo drumKinds[drumKindCount] = {
    {"kick", "kick.deep"},
    {"snare", "snare.snap"},
    {"hats", "hat.closed"},
    {"cymbals", "hat.open"},
    {"toms", "kick.deep"},  // the kick's falling sine, higher up, is a tom
};

struct DrumKey {
  DrumKind kind;
  int note;
};

// General MIDI keys 35..81. Notes: the kick and toms as kick.deep sounds them (c1, note 36, near
// 49 Hz; the toms from about 80 Hz up to 200 Hz), snares around note 50, hats and cymbals around 72.
const DrumKey drumKeys[47] = {
    {drumKick, 34},   {drumKick, 36},   {drumSnare, 57},  {drumSnare, 50},  {drumSnare, 53},   // 35-39
    {drumSnare, 52},  {drumTom, 44},    {drumHat, 72},    {drumTom, 47},    {drumHat, 70},     // 40-44
    {drumTom, 50},    {drumCymbal, 72}, {drumTom, 53},    {drumTom, 56},    {drumCymbal, 66},  // 45-49
    {drumTom, 58},    {drumCymbal, 78}, {drumCymbal, 64}, {drumCymbal, 81}, {drumHat, 79},     // 50-54
    {drumCymbal, 74}, {drumHat, 62},    {drumCymbal, 68}, {drumHat, 60},    {drumCymbal, 76},  // 55-59
    {drumTom, 67},    {drumTom, 64},    {drumTom, 62},    {drumTom, 61},    {drumTom, 57},     // 60-64
    {drumTom, 65},    {drumTom, 60},    {drumHat, 68},    {drumHat, 64},    {drumHat, 80},     // 65-69
    {drumHat, 81},    {drumHat, 87},    {drumHat, 83},    {drumHat, 74},    {drumHat, 72},     // 70-74
    {drumHat, 70},    {drumHat, 68},    {drumHat, 65},    {drumTom, 70},    {drumTom, 68},     // 75-79
    {drumHat, 88},    {drumCymbal, 88},                                                        // 80-81
};

}  // namespace

// The mask keeps the index within the 16 entries for any int: program 52 gives entry 6, and 130
// wraps to 2 and gives entry 0.
const ProgramFamily& programFamily(int program) { return families[(program & 127) / 8]; }

const char* patchOfProgram(int program) {
  switch (program) {
    case 45:  // pizzicato strings
    case 46:  // harp
      return "pluck.soft";
    case 47:  // timpani
      return "kick.deep";
    case 52:  // choir aahs, voice oohs, synth voice
    case 53:
    case 54:
      return "pad.warm";
    case 108:  // kalimba
      return "bell.lamp";
    default:
      return programFamily(program).patch;
  }
}

// The kind is not checked here and must be from 0 to drumKindCount - 1.
const DrumKindInfo& drumKindInfo(int kind) { return drumKinds[kind]; }

// Key 42, for example, reads entry 7, a hat at note 72. For a key outside the table, kind and note
// are left as they were.
bool drumOfKey(int key, int& kind, int& note) {
  if (key < 35 || key > 81) return false;
  kind = drumKeys[key - 35].kind;
  note = drumKeys[key - 35].note;
  return true;
}
