/*
 * Breaks one line of song source into tokens and converts their text to and from notes, integers,
 * lengths and quoted strings. The functions share no state and report bad input through the return
 * value, -1 for a note and false for the other readers, with splitLine adding a message and a
 * column. Note and length parsing build on parseInteger, so they inherit its overflow check and
 * must turn away signs where none may stand. The three writers produce text that these readers
 * accept.
 */
#include "authoring/source_lexer.h"

#include <cctype>
#include <limits>
#include <numeric>

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

bool splitLine(std::string_view line, const std::string* file, int lineNumber, std::vector<Token>& tokens,
               std::string& error, int& errorColumn) {
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    if (isBlank(line[i])) {
      ++i;
      continue;
    }
    Token token{"", false, {file, lineNumber, static_cast<int>(i) + 1}};
    // Tested only where a word begins, so the sharp in "c#4" stays part of its word while "c4 #4"
    // ends after the first token.
    if (line[i] == '#') break;
    if (line[i] == '"') {
      token.quoted = true;
      ++i;
      for (;;) {
        if (i >= line.size()) {
          error = "the quoted text is not closed";
          errorColumn = token.place.column;
          return false;
        }
        char c = line[i];
        if (c == '"') {
          ++i;
          break;
        }
        if (c != '\\') {
          token.text += c;
          ++i;
          continue;
        }
        if (i + 1 >= line.size()) {
          error = "a backslash ends the line inside a quoted text";
          errorColumn = static_cast<int>(i) + 1;
          return false;
        }
        char e = line[i + 1];
        if (e == '\\' || e == '"') {
          token.text += e;
          i += 2;
        } else if (e == 'n') {
          token.text += '\n';
          i += 2;
        } else if (e == 't') {
          token.text += '\t';
          i += 2;
        } else if (e == 'x' && i + 3 < line.size() + 0 && hexDigit(line[i + 2]) >= 0 &&
                   hexDigit(line[i + 3]) >= 0) {
          // Exactly two digits are taken: \x41 gives 4 * 16 + 1 = 65, and a digit after them is
          // ordinary text. With fewer than two, the escape ends in the error below.
          token.text += static_cast<char>(hexDigit(line[i + 2]) * 16 + hexDigit(line[i + 3]));
          i += 4;
        } else {
          error = std::string("unknown escape \\") + e + " (use \\\\, \\\", \\n, \\t or \\xNN)";
          errorColumn = static_cast<int>(i) + 1;
          return false;
        }
      }
      if (i < line.size() && !isBlank(line[i]) && line[i] != '#') {
        error = "a quoted text must be followed by a blank";
        errorColumn = static_cast<int>(i) + 1;
        return false;
      }
    } else {
      while (i < line.size() && !isBlank(line[i])) token.text += line[i++];
    }
    tokens.push_back(std::move(token));
  }
  return true;
}

int parseNoteName(std::string_view text) {
  if (text.size() >= 2 && text[0] == 'n') {
    int64_t n;
    // parseInteger would accept a sign, so "n+60" and "n-0" are turned away here.
    if (!parseInteger(text.substr(1), n) || text[1] == '+' || text[1] == '-') return -1;
    return n >= 0 && n <= 127 ? static_cast<int>(n) : -1;
  }
  static const int semitones[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (text.empty()) return -1;
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  if (letter < 'a' || letter > 'g') return -1;
  int pitch = semitones[letter - 'a'];
  size_t i = 1;
  // One accidental at most; "b" after the letter is a flat only when an octave number follows it.
  if (i < text.size() && text[i] == '#') {
    ++pitch;
    ++i;
  } else if (i + 1 < text.size() && text[i] == 'b') {
    --pitch;
    ++i;
  }
  int64_t octave;
  std::string_view rest = text.substr(i);
  if (rest.empty() || rest[0] == '+' || !parseInteger(rest, octave)) return -1;
  if (octave < -2 || octave > 8) return -1;
  // Octave -2 starts at 0, so "bb3" is (3 + 2) * 12 + 11 - 1 = 70. The octave limits still let
  // through a few names outside the range, such as "g#8" = 128 and "cb-2" = -1, which the last
  // check refuses.
  int64_t note = (octave + 2) * 12 + pitch;
  return note >= 0 && note <= 127 ? static_cast<int>(note) : -1;
}

std::string noteName(int note) {
  static const char* const names[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
  return std::string(names[note % 12]) + std::to_string(note / 12 - 2);
}

bool parseInteger(std::string_view text, int64_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    // Stops before the multiplication could overflow, whatever the next digit is. The largest
    // accepted value is therefore 9223372036854775799, slightly under the int64 limit. On failure
    // value is left untouched.
    if (v > (std::numeric_limits<int64_t>::max() - 9) / 10) return false;
    v = v * 10 + (text[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

bool parseLength(std::string_view text, Length& length) {
  // Starts as whole beats; a unit suffix changes the kind and is cut off, so the number syntaxes
  // below serve all three units. On failure length may be left partly filled.
  length = {Length::Beats, 0, 1};
  if (text.size() > 1 && text.back() == 't') {
    length.kind = Length::Ticks;
    text.remove_suffix(1);
  } else if (text.size() > 4 && text.substr(text.size() - 4) == "bars") {
    length.kind = Length::Bars;
    text.remove_suffix(4);
  } else if (text.size() > 3 && text.substr(text.size() - 3) == "bar") {
    length.kind = Length::Bars;
    text.remove_suffix(3);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  size_t slash = text.find('/');
  size_t dot = text.find('.');
  if (slash != std::string_view::npos) {
    int64_t num, den;
    if (!parseInteger(text.substr(0, slash), num) || !parseInteger(text.substr(slash + 1), den)) return false;
    if (den <= 0 || text[slash + 1] == '+') return false;
    length.numerator = num;
    length.denominator = den;
  } else if (dot != std::string_view::npos) {
    std::string_view whole = text.substr(0, dot), fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 6 || fraction[0] == '+' || fraction[0] == '-') return false;
    int64_t w = 0, f;
    if (!whole.empty() && !parseInteger(whole, w)) return false;
    if (!parseInteger(fraction, f)) return false;
    int64_t scale = 1;
    for (size_t k = 0; k < fraction.size(); ++k) scale *= 10;
    // "1.5" becomes 15/10 and ".5" becomes 5/10, unreduced. The fraction is less than scale, so
    // this bound on w keeps w * scale + f within int64.
    if (w > std::numeric_limits<int64_t>::max() / scale - 1) return false;
    length.numerator = w * scale + f;
    length.denominator = scale;
  } else {
    if (!parseInteger(text, length.numerator)) return false;
  }
  // Ticks are indivisible: "3/2t" and "1.5t" fail, and so does "1.0t", whose denominator is 10.
  if (length.kind == Length::Ticks && length.denominator != 1) return false;
  return true;
}

std::string formatTicks(uint32_t ticks, uint32_t ticksPerBeat) {
  // With 96 ticks per beat, 36 reduces to 3/8 and is written so, while 7 keeps the denominator 96
  // and becomes "7t". Zero ticks give "0". ticksPerBeat must be at least 1.
  uint64_t g = std::gcd(static_cast<uint64_t>(ticks), static_cast<uint64_t>(ticksPerBeat));
  uint64_t num = ticks / g, den = ticksPerBeat / g;
  if (den == 1) return std::to_string(num);
  if (den <= 64 && (64 % den == 0 || 48 % den == 0)) return std::to_string(num) + "/" + std::to_string(den);
  return std::to_string(ticks) + "t";
}

std::string quoteText(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7f) {
      out += c;
    } else {
      // A newline becomes \x0a, not \n. The fixed two digits keep a following hex letter out of
      // the escape.
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out + "\"";
}
