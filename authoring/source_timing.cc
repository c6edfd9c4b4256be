// Time in a song source: the header's ticks per beat, the tempo records with their time signatures,
// and the bars those make, through which positions (BAR:BEAT:TICK) and lengths (beats, ticks, bars)
// become ticks. The tempo map is built before any score is read, since a position in bars means
// nothing until the signatures before it are known; the score and the tempo lines both place
// themselves through here.
#include <cmath>

#include "authoring/int128.h"
#include "authoring/source_compiler_state.h"
#include "song/image_validator.h"

namespace source_compile {

// Hands the ticks per beat to both the image and the bar grid, which must come first because
// positions and lengths are worked out from that grid. buildTempos then takes the tempo lines in
// order, placing each one with position and adding its signature to the grid, so a line sees just
// the signatures before it. After that, position and lengthTicks read the grid without changing
// it, and beats turns ticks back into words. A refusal throws through fail, so the code after a
// check can rely on it.
void finishHeader(Compilation& c) {
  c.image.ticksPerBeat = c.source.ticksPerBeat;
  c.grid.start(c.source.ticksPerBeat);
}

// On success at moves past the words taken, two for "tick N" and one for a bar position, so the
// caller goes on reading from there.
uint64_t position(const Compilation& c, const Line& line, size_t& at) {
  const Token& t = line.tokens[at];
  if (t.text == "tick" && !t.quoted) {
    if (at + 1 >= line.tokens.size()) fail(t, "expected a tick number after \"tick\"");
    uint64_t tick = static_cast<uint64_t>(integer(line.tokens[at + 1], 0, static_cast<int64_t>(maxTick), "tick"));
    at += 2;
    return tick;
  }
  // Parts left out keep these defaults, so "5" means 5:1:0.
  int64_t parts[3] = {0, 1, 0};
  size_t count = 0, start = 0;
  const std::string& s = t.text;
  for (;;) {
    size_t colon = s.find(':', start);
    std::string piece = s.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // The count test comes first, so a fourth piece is refused before it could be written past the
    // end of parts. Signs are refused in each piece, as in 2:+1.
    if (count == 3 || !parseInteger(piece, parts[count]) || piece[0] == '+' || piece[0] == '-')
      fail(t, "expected a position BAR, BAR:BEAT, BAR:BEAT:TICK or \"tick N\", found \"" + s + "\"");
    ++count;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  int64_t bar = parts[0], beat = parts[1], tick = parts[2];
  if (bar < 1 || beat < 1) fail(t, "bars and beats count from 1");
  uint64_t barTick;
  if (!c.grid.barStart(bar, barTick))
    fail(t, "bar " + std::to_string(bar) + " cannot be placed: a time signature before it has no whole bar of ticks; give the position as \"tick N\"");
  const BarGrid::Segment* seg = c.grid.segmentAt(barTick);
  // Beats count from 1 and ticks from 0: at 480 ticks per beat, 2:3:10 lies 2 * 480 + 10 = 970
  // ticks into bar 2. TICK may exceed a beat, so 1:1:500 is the same place as 1:2:20; the check
  // below limits just the sum to the bar's length.
  uint64_t within = static_cast<uint64_t>(beat - 1) * c.source.ticksPerBeat + static_cast<uint64_t>(tick);
  if (seg != nullptr && within >= seg->barTicks)
    fail(t, "position " + s + " lies beyond the end of bar " + std::to_string(bar) + " (" +
                formatTicks(static_cast<uint32_t>(seg->barTicks), c.source.ticksPerBeat) + " beats long)");
  uint64_t result = barTick + within;
  if (result > maxTick) fail(t, "position " + s + " lies beyond the last tick an image can hold");
  ++at;
  return result;
}

void buildTempos(Compilation& c) {
  uint64_t lastTick = 0;
  // These live outside the loop, so a record that names no signature or clocks takes over those of
  // the record before.
  int numerator = 4, denominator = 4, third = 8;
  for (const Line& line : c.source.tempoLines) {
    // tempo POS VALUE bpm|us [N/D] [clocks N]
    size_t at = 1;
    // Only a short line goes to expectCount, since it would also refuse the optional words of a
    // longer one.
    if (line.tokens.size() < 4) expectCount(line, 4, "tempo POSITION VALUE bpm [N/D] [clocks N]");
    uint64_t tick = position(c, line, at);
    if (tick < lastTick) fail(line.tokens[1], "tempo records must be in time order");
    // Still needed after the count above: "tempo tick 0 120" has four words, but the position
    // takes two of them and no unit is left.
    if (at + 1 >= line.tokens.size()) fail(line.tokens.back(), "expected VALUE bpm or VALUE us");
    const Token& value = line.tokens[at];
    const Token& unit = line.tokens[at + 1];
    uint64_t micros = 0;
    if (unit.text == "bpm") {
      Length bpm;
      if (value.quoted || !parseLength(value.text, bpm) || bpm.kind != Length::Beats || bpm.numerator <= 0)
        fail(value, "expected beats per minute, like 108 or 92.5");
      // Microseconds per beat, rounded to the nearest whole one.
      long double us = 60000000.0L * bpm.denominator / bpm.numerator;
      micros = static_cast<uint64_t>(std::llround(us));
    } else if (unit.text == "us") {
      micros = static_cast<uint64_t>(integer(value, 0, 0xFFFFFFFFll, "microseconds per beat"));
    } else {
      fail(unit, "expected \"bpm\" or \"us\" after the tempo value");
    }
    if (micros > maxMicrosecondsPerBeat)
      fail(value, "a beat of " + std::to_string(micros) + " microseconds is longer than the 9739154 the player can time");
    at += 2;
    // Signature and clocks may come in either order; if one is repeated, the last counts.
    while (at < line.tokens.size()) {
      const Token& t = line.tokens[at];
      if (t.text == "clocks") {
        if (at + 1 >= line.tokens.size()) fail(t, "expected a number after \"clocks\"");
        third = static_cast<int>(integer(line.tokens[at + 1], 0, 255, "clocks"));
        at += 2;
        continue;
      }
      size_t slash = t.text.find('/');
      int64_t n, d;
      if (t.quoted || slash == std::string::npos || !parseInteger(t.text.substr(0, slash), n) ||
          !parseInteger(t.text.substr(slash + 1), d) || n < 0 || n > 255 || d < 0 || d > 255 ||
          t.text[0] == '+' || t.text[slash + 1] == '+')
        fail(t, "expected a time signature like 4/4 (each part 0..255) or \"clocks N\"");
      numerator = static_cast<int>(n);
      denominator = static_cast<int>(d);
      ++at;
    }
    TempoRecordSpec record;
    record.tick = static_cast<uint32_t>(tick);
    record.microsecondsPerBeat = static_cast<uint32_t>(micros);
    record.numerator = static_cast<uint8_t>(numerator);
    record.denominator = static_cast<uint8_t>(denominator);
    record.third = static_cast<uint8_t>(third);
    // The first record is measured from tick 0. Two records on the same tick pass, with a distance
    // of 0.
    if (tick - lastTick > 0xFFFFFF)
      fail(line.tokens[1], "more than 16777215 ticks since the tempo record before; add a record in between");
    c.image.tempos.push_back(record);
    // Pushed together with the record, so the same index finds a tempo and its place in the
    // source.
    c.tempoPlaces.push_back(line.place);
    // Must come before the next line is read, whose position may count bars under this signature.
    c.grid.addSignature(tick, numerator, denominator);
    lastTick = tick;
  }
}

// The token t gives just the place for messages; the length itself is read from text. The cursor
// is where the length starts, and it decides the size of lengths in bars.
uint64_t lengthTicks(const Compilation& c, const Token& t, const std::string& text, uint64_t cursor) {
  Length length;
  if (!parseLength(text, length)) fail(t, "expected a length like 1, 1/2, 3/8, 1.5, 24t or 2bars, found \"" + text + "\"");
  uint64_t ticks = 0;
  if (length.kind == Length::Ticks) {
    ticks = static_cast<uint64_t>(length.numerator);
  } else if (length.kind == Length::Beats) {
    // The product is taken in 128 bits and divided only if it comes out even: at 480 ticks per
    // beat 1.5 gives 3 * 480 / 2 = 720, while 1/7 is refused rather than rounded.
    Int128 total = static_cast<Int128>(length.numerator) * c.source.ticksPerBeat;
    if (total % length.denominator != 0)
      fail(t, "a length of " + text + " beats is not a whole number of ticks at " + std::to_string(c.source.ticksPerBeat) + " ticks per beat");
    total /= length.denominator;
    if (total > static_cast<Int128>(maxTick)) fail(t, "the length " + text + " is too long");
    ticks = static_cast<uint64_t>(total);
  } else {
    int64_t bar;
    uint64_t offset;
    if (!c.grid.barOf(cursor, bar, offset)) fail(t, "lengths in bars need bars at this position; give the length in beats or ticks");
    if (length.denominator == 1) {
      uint64_t target;
      // The cap is tested first, which keeps the sum of bar numbers small.
      if (length.numerator > 1000000 || !c.grid.barStart(bar + length.numerator, target))
        fail(t, "the length " + text + " reaches bars that cannot be placed");
      // Whole bars are walked through the grid, so signature changes on the way count, and the
      // offset into the bar is kept. From 100 ticks into bar 1, two bars of 1920 and 1440 ticks
      // give 3360 + 100 - 100 = 3360.
      ticks = target + offset - cursor;
    } else {
      // A fraction uses the length of the bar at the cursor alone, even if it reaches past a
      // signature change: 3/2 of a 1920-tick bar is 2880.
      const BarGrid::Segment* seg = c.grid.segmentAt(cursor);
      Int128 total = static_cast<Int128>(length.numerator) * seg->barTicks;
      if (total % length.denominator != 0) fail(t, "the length " + text + " is not a whole number of ticks here");
      ticks = static_cast<uint64_t>(total / length.denominator);
    }
  }
  // Tests the end of the length, for all three kinds; ending exactly on maxTick is allowed.
  if (cursor + ticks > maxTick) fail(t, "the score runs beyond the last tick an image can hold");
  return ticks;
}

std::string beats(const Compilation& c, uint64_t ticks) {
  std::string amount = formatTicks(static_cast<uint32_t>(ticks), c.source.ticksPerBeat);
  // A trailing "t" marks an amount given in ticks, so "7t" becomes "7 ticks".
  if (amount.back() == 't') return amount.substr(0, amount.size() - 1) + " ticks";
  return amount + (amount == "1" ? " beat" : " beats");
}

}  // namespace source_compile
