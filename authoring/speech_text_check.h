#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Speech texts as the text reader will read them, for the compiler's checks: which letters start no
// phoneme, and how many syllables wait for a note.

// A letter the reader would take as a pause because no phoneme name starts there.
struct UnknownPhoneme {
  size_t offset;                     // in the text
  std::string letter;                // as written
  std::vector<std::string> nearest;  // the phoneme names most like it, best first
};

struct SpeechTextShape {
  int syllables;   // "!" marks: each waits for a note-on
  int noteOffMarks;  // "_" marks
  std::vector<UnknownPhoneme> unknown;
};

// Reads the text item by item as the text reader does: "!" and "_" marks, an optional duration
// number and a phoneme name; anything else is one character of pause. A "!" or "_" right after a
// number is such a pause and does not wait.
SpeechTextShape readSpeechText(const std::string& text);

// The columns a text's characters take inside its quotes, as the lexer's escapes write them:
// \\, \", \n and \t take two, other control bytes four (\xNN), everything else one.
size_t quotedColumns(const std::string& text, size_t count);
