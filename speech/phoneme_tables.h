#pragma once
#include <cstdint>

// The phonemes of the speech texts: a name of up to three characters and up to four elements each.

constexpr int phonemeCount = 52;
constexpr int namedPhonemeCount = 51;  // entries matched by name; the last entry is the pause
constexpr int pausePhoneme = 51;

struct PhonemeEntry {
  char name[4];         // NUL-padded
  int8_t elements[4];   // elementTable indices; -1 ends the list
};

extern const PhonemeEntry phonemeTable[phonemeCount];

struct PhonemeMatch {
  int32_t phoneme;  // phonemeTable index, or pausePhoneme when no name stands at the text
  int32_t length;   // characters of the name, 0 when nothing matched
};

// Finds the first named entry whose whole name stands at text, letters compared without case.
// Reads no character after a NUL.
PhonemeMatch matchPhoneme(const char* text);
