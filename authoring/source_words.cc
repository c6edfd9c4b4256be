// The compiler's messages and the words every line of a source is made of: counts of words, names,
// numbers in a range, hexadecimal bytes and parameter values. Reading the definitions, the tempo map,
// the globals and the score all take their words through these, so that a mistake reads the same
// wherever it is made.
#include <cctype>
#include <string>

#include "authoring/source_compiler_state.h"

namespace source_compile {

// Turns a mistake into a thrown SourceFault that carries its place, so the functions here need no
// error results and use a value only once its checks have passed. Warnings do not throw; they
// gather in the Compilation while reading goes on. The readers of words build on each other,
// paramValue on expectCount and integer, and each blames the word at fault, or the last word of
// the line when one is absent.
void fail(const SourcePlace& place, const std::string& message) { throw SourceFault{place, message}; }
void fail(const Token& token, const std::string& message) { fail(token.place, message); }

std::string where(const SourcePlace& p) {
  return *p.file + ":" + std::to_string(p.line) + ":" + std::to_string(p.column);
}

// The key includes the place, so the same message at another place is still listed. The set only
// filters; the vector keeps the order in which warnings first came up.
void warnOnce(Compilation& c, const SourcePlace& place, const std::string& message) {
  const std::string line = where(place) + ": warning: " + message;
  if (c.warned.insert(line).second) c.warnings.push_back(line);
}

// The count includes the line's first word. The line must hold at least one word, since a short
// line is blamed on its last.
void expectCount(const Line& line, size_t count, const char* usage) {
  if (line.tokens.size() < count) fail(line.tokens.back(), std::string("incomplete line; expected ") + usage);
  if (line.tokens.size() > count) fail(line.tokens[count], std::string("unexpected word; expected ") + usage);
}

namespace {

bool isName(const std::string& text) {
  if (text.empty()) return false;
  // The character functions are undefined for negative values, which a plain char above 127 may
  // have, hence the cast.
  auto c0 = static_cast<unsigned char>(text[0]);
  if (!std::isalpha(c0) && text[0] != '_') return false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_' && c != '.' && c != '-') return false;
  }
  return true;
}

}  // namespace

// The reference points into line.tokens and holds only while that vector is unchanged.
const Token& nameToken(const Line& line, size_t index, const char* what) {
  if (index >= line.tokens.size()) fail(line.tokens.back(), std::string("expected ") + what + " after this");
  const Token& t = line.tokens[index];
  if (t.quoted || !isName(t.text))
    fail(t, "\"" + t.text + "\" is not a valid " + what + " (letters, digits, '_', '.', '-', starting with a letter)");
  return t;
}

// Both bounds are allowed values.
int64_t integer(const Token& t, int64_t low, int64_t high, const char* what) {
  int64_t v;
  if (t.quoted || !parseInteger(t.text, v)) fail(t, std::string("expected ") + what + ", found \"" + t.text + "\"");
  if (v < low || v > high)
    fail(t, std::string(what) + " " + t.text + " is outside " + std::to_string(low) + ".." + std::to_string(high));
  return v;
}

// Appends to out without clearing it. A word may hold several bytes: "90 3c7f" adds 0x90, 0x3c and
// 0x7f. Bytes before a bad digit have already been added when it throws.
void hexBytes(const Line& line, size_t from, std::vector<uint8_t>& out) {
  for (size_t k = from; k < line.tokens.size(); ++k) {
    const Token& t = line.tokens[k];
    if (t.quoted || t.text.size() % 2 != 0) fail(t, "expected hexadecimal bytes (two digits each), found \"" + t.text + "\"");
    for (size_t c = 0; c < t.text.size(); c += 2) {
      auto digit = [&](char ch) {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        fail(t, "expected hexadecimal bytes (two digits each), found \"" + t.text + "\"");
      };
      out.push_back(static_cast<uint8_t>(digit(t.text[c]) * 16 + digit(t.text[c + 1])));
    }
  }
}

uint8_t paramValue(const Line& line, size_t at, const ParamInfo& info) {
  const Token& t = line.tokens[at];
  if (t.text == "byte" && !t.quoted) {
    expectCount(line, at + 2, "byte N");
    const Token& number = line.tokens[at + 1];
    const int64_t v = integer(number, 0, 255, "byte");
    // The range 0..255 was checked above; this second limit is the parameter's own, and its
    // message names the parameter.
    if (v > info.maxValue)
      fail(number, std::string(info.name) + " takes bytes 0.." + std::to_string(info.maxValue) + "; byte " +
                       number.text + " is outside them");
    return static_cast<uint8_t>(v);
  }
  expectCount(line, at + 1, "NAME = VALUE");
  // Names are tried before numbers, and a negative result means no name matched.
  int named = valueOf(info.names, t.text);
  if (named >= 0) return static_cast<uint8_t>(named);
  int64_t v;
  if (t.quoted || !parseInteger(t.text, v)) {
    std::string known;
    if (info.names != nullptr)
      for (const ValueName* n = info.names; n->name != nullptr; ++n) known += std::string(known.empty() ? "" : ", ") + n->name;
    fail(t, "\"" + t.text + "\" is not a value of " + info.name + (known.empty() ? " (expected a number 0..127)" : " (expected " + known + " or a number 0..127)"));
  }
  // The written sign decides, not the value: "+0" gives 64 but "0" gives 0. On a centred parameter
  // -64 gives 0, -10 gives 54 and +63 gives 127.
  if (t.text[0] == '+' || t.text[0] == '-') {
    if (!info.centred) fail(t, std::string(info.name) + " is not centred on 64; write its value 0..127 without a sign");
    if (v < -64 || v > 63) fail(t, std::string(info.name) + " " + t.text + " is outside -64..+63");
    return static_cast<uint8_t>(64 + v);
  }
  // Must precede the general limit below to give the more useful hint: with a maxValue of 255, a
  // plain 200 is told to use "byte 200", while 300 gets the message after it.
  if (v > 127 && v <= info.maxValue)
    fail(t, std::string(info.name) + " " + t.text + " is above 127 (write \"byte " + t.text + "\" for a raw byte)");
  if (v > info.maxValue) fail(t, std::string(info.name) + " " + t.text + " is above " + std::to_string(info.maxValue));
  return static_cast<uint8_t>(v);
}

}  // namespace source_compile
