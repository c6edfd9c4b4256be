#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Words of a song source line and the small value syntaxes shared by the compiler and the decompiler:
// note names, lengths, and quoted texts.

struct SourcePlace {
  const std::string* file;  // path as reached from the command line (owned by the compiler)
  int line;                 // 1-based
  int column;               // 1-based
};

struct Token {
  std::string text;  // a quoted token holds its unescaped content
  bool quoted;
  SourcePlace place;
};

// Splits one line into tokens: words separated by blanks, "quoted texts" with \\ \" \n \t \xNN
// escapes, and a comment from a '#' that starts a word to the end of the line. On a malformed quote,
// returns false with the message and the column of the fault.
bool splitLine(std::string_view line, const std::string* file, int lineNumber, std::vector<Token>& tokens,
               std::string& error, int& errorColumn);

// Names follow the pitch heard: note 69 sounds at 220 Hz in this engine, so "a4" (440 Hz) is 81 and
// "c4" (middle C, 261.6 Hz) is 72; "c-2" is 0, "g8" 127; sharps "#", flats "b" ("f#2", "bb3"); "n60"
// gives the number directly. Returns -1 when the text is not a note or the note lies outside 0..127.
int parseNoteName(std::string_view text);
std::string noteName(int note);  // sharps only: 73 is "c#4"

// Whole numbers: decimal digits, optional sign. False on anything else or on overflow of int64.
bool parseInteger(std::string_view text, int64_t& value);

// A length: "1" beat, "1/2", "3/8", "1.5" (beats), "24t" (ticks), "2bars"/"1bar" (bars). The caller
// turns beats into ticks. Kind tells which unit was written; the value is numerator / denominator.
struct Length {
  enum Kind { Beats, Ticks, Bars } kind;
  int64_t numerator;
  int64_t denominator;  // at least 1
};
bool parseLength(std::string_view text, Length& length);

// The shortest readable form of a tick count: beats as "1", "1/2", "3/8" when the fraction has a small
// denominator, else ticks as "7t".
std::string formatTicks(uint32_t ticks, uint32_t ticksPerBeat);

// A text as a quoted token that splitLine reads back to the same bytes.
std::string quoteText(std::string_view text);
