#pragma once
#include <cstdint>

// The speech elements: one fixed set of formant frequencies, bandwidths, amplitudes, a duration and a
// dominance value each. The program keeps them compactly and expands them once at init.

constexpr int elementFieldCount = 19;
constexpr int elementCount = 69;
constexpr int pauseElement = 18;  // what a restart, a space or an unknown character speaks

// Frequencies and bandwidths in Hz; amplitudes in dB-like units where 70 is unity and 6 units double
// the amplitude; duration in units of speechSpeed control steps, before the phoneme's duration number.
struct SpeechElement {
  float f1, bw1, f2, bw2, f3, bw3, fNasal;
  float voicingDb, aspirationDb, fricationDb, bypassDb;
  float a1Db, a2Db, a3Db, a4Db, nasalDb, a56Db;
  float duration, dominance;
};
static_assert(sizeof(SpeechElement) == elementFieldCount * sizeof(float));

// The compact form, written by speech/tools/make_element_table.py: one scale per field, then one signed
// delta per value in field-major order, all summed by a single running sum.
extern const uint8_t elementTableScales[elementFieldCount];
extern const int8_t elementTableDeltas[elementFieldCount * elementCount];

extern SpeechElement elementTable[elementCount];

// Fills elementTable from the compact form.
void expandElementTable();
