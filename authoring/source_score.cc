// Expanding the score: each channel's block, line by line, into the events of its lanes. A line
// moves a cursor through time and leaves notes, programs, bends and controllers behind it; "play"
// runs a pattern's lines from the cursor, inside any patterns around it, transposed and repeated, and
// "ramp" leaves a line of controller steps. Everything here is about one question, what a score line
// means at its place in time, and its answers are raw events: putting them in order and into the
// image's lanes is the next phase's work.
#include <algorithm>
#include <cctype>

#include "authoring/int128.h"
#include "authoring/source_compiler_state.h"

namespace source_compile {
namespace {

const std::string textRangeMessage =
    "controller " + std::to_string(speech_controls::textController) + " selects texts 0.." + std::to_string(lastText) + " only";

// Where the expansion of the score stands in one body: the cursor and the defaults set by len=, vel=
// and gate=.
struct Cursor {
  uint64_t tick;
  uint64_t length;  // ticks
  int velocity;
  int64_t gateNumerator, gateDenominator;
};

// One pattern being played: for messages about notes that a transposition pushes out of range.
struct PlayContext {
  const PatternDef* pattern;
  int transpose;
  SourcePlace place;
  const PlayContext* outer;
};

// The most events a source may expand to. Each time a pattern is played and each step of a ramp
// counts as one too, since both take time without always adding an event: nested repeats of an empty
// pattern would otherwise run for hours. Far above any real song, and reached in well under a second.
constexpr uint64_t expansionBudget = 2000000;

Cursor freshCursor(uint64_t tick, uint32_t ticksPerBeat) { return Cursor{tick, ticksPerBeat, 100, 1, 1}; }

std::string playedFrom(const PlayContext* play) {
  std::string s;
  for (; play != nullptr; play = play->outer) s += " (in pattern " + play->pattern->name + ", played at " + where(play->place) + ")";
  return s;
}

int transposeOf(const PlayContext* play) {
  int total = 0;
  for (; play != nullptr; play = play->outer) total += play->transpose;
  return total;
}

int noteAt(const Token& t, const std::string& name, const PlayContext* play) {
  int note = parseNoteName(name);
  if (note < 0) {
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())) && std::string("abcdefgn").find(name[0]) != std::string::npos)
      fail(t, "note " + name + " lies outside c-2..g8 (0..127)");
    fail(t, "\"" + name + "\" is not a note (like c4, f#2, bb3 or n60) nor anything else a score line holds");
  }
  int shifted = note + transposeOf(play);
  if (shifted < 0 || shifted > 127)
    fail(t, "note " + name + " transposed by " + std::to_string(transposeOf(play)) + " lies outside 0..127" + playedFrom(play));
  return shifted;
}

// A controller target of "ccN=", "ramp", "say=", ...: lane index 0..6, or 7 for the bend lane.
int controllerLane(const std::string& name) {
  if (name.size() == 3 && name[0] == 'c' && name[1] == 'c' && name[2] >= '1' && name[2] <= '7') return name[2] - '1';
  if (name == "bend") return 7;
  if (name == "formant") return formantLane;
  return -1;
}

// The expansion of the whole score: the order of the events it has made, and what it has spent.
struct ScoreExpansion {
  Compilation& c;
  uint64_t nextSequence = 0;
  uint64_t expansionSpent = 0;
  SourcePlace outermostStatement{};
  int playDepth = 0;  // patterns being played around the statement in hand
  std::set<const PatternDef*> played{};
  bool dryRun = false;  // reading an unplayed pattern: no bar checks, no warnings

  void addEvent(std::vector<Event>& lane, uint64_t tick, int order, uint64_t sequence, int v0, int v1, const SourcePlace& place,
                int patch = -1) {
    spendExpansion();
    Event e;
    e.tick = tick;
    e.order = order;
    e.sequence = sequence;
    e.values[0] = static_cast<uint8_t>(v0);
    e.values[1] = static_cast<uint8_t>(v1);
    e.patch = patch;
    e.place = place;
    lane.push_back(e);
  }

  // Counts one unit of expansion against the budget, before the work it stands for; past the budget
  // the statement of the channel (or unplayed pattern) that the expansion started from is at fault.
  void spendExpansion() {
    if (++expansionSpent <= expansionBudget) return;
    fail(outermostStatement, "the song expands to more than " + std::to_string(expansionBudget) +
                                 " events here (each pattern played and each ramp step counts as one); no song needs so many");
  }

  int textNumber(const Token& t, const std::string& name) {
    int64_t v;
    if (parseInteger(name, v) && name[0] != '+' && name[0] != '-') {
      if (v > lastText) fail(t, textRangeMessage);
      return static_cast<int>(v);
    }
    auto found = c.source.textIndex.find(name);
    if (found == c.source.textIndex.end()) fail(t, "no text is named \"" + name + "\"");
    if (found->second > lastText)
      fail(t, "text " + name + " is number " + std::to_string(found->second) + "; " + textRangeMessage);
    return static_cast<int>(found->second);
  }

  void scoreItem(ChannelEvents& out, const Token& t, Cursor& cursor, const PlayContext* play) {
    const std::string& s = t.text;
    if (t.quoted) fail(t, "a score line cannot hold a quoted text");
    if (s == "|") {
      if (dryRun) return;
      int64_t bar;
      uint64_t offset;
      if (!c.grid.barOf(cursor.tick, bar, offset)) fail(t, "bar check: there are no bars at this position");
      if (offset != 0)
        fail(t, "bar check: the score stands " + beats(c, offset) + " into bar " + std::to_string(bar) + playedFrom(play));
      return;
    }
    size_t equals = s.find('=');
    if (equals != std::string::npos) {
      std::string key = s.substr(0, equals), value = s.substr(equals + 1);
      if (value.empty()) fail(t, "expected a value after \"=\"");
      if (key == "len") {
        cursor.length = lengthTicks(c, t, value, cursor.tick);
      } else if (key == "vel") {
        int64_t v;
        if (!parseInteger(value, v) || v < 1 || v > 127) fail(t, "a velocity is 1..127");
        cursor.velocity = static_cast<int>(v);
      } else if (key == "gate") {
        Length g;
        if (!parseLength(value, g) || g.kind != Length::Beats || g.numerator <= 0)
          fail(t, "a gate is a share of the note length above 0, like 1, 3/4 or 0.5");
        cursor.gateNumerator = g.numerator;
        cursor.gateDenominator = g.denominator;
      } else if (key == "program") {
        int64_t v;
        if (parseInteger(value, v) && value[0] != '+' && value[0] != '-') {
          if (v > 127) fail(t, "a program number is 0..127");
          addEvent(out.programs, cursor.tick, 1, nextSequence++, static_cast<int>(v), 0, t.place);
        } else {
          auto found = c.source.patchIndex.find(value);
          if (found == c.source.patchIndex.end()) fail(t, "no patch is named \"" + value + "\"");
          if (c.source.rawPatchMap) fail(t, "with a raw patchmap block, programs are given by number");
          addEvent(out.programs, cursor.tick, 1, nextSequence++, 0, 0, t.place, static_cast<int>(found->second));
        }
      } else if (key == "say") {
        if (!dryRun && &out != &c.channels[speechChannel]) {
          warnOnce(c, t.place, "say= selects a text on channel " + std::to_string(&out - c.channels) +
                                   "; texts are spoken on channel " + std::to_string(speechChannel) + " only");
        }
        addEvent(out.controllers[textLane], cursor.tick, 1, nextSequence++, textNumber(t, value), 0, t.place);
      } else if (key == "speed") {
        int64_t v;
        if (!parseInteger(value, v) || v < 1 || v > speech_controls::fastestSpeed)
          fail(t, "a speech speed is 1.." + std::to_string(speech_controls::fastestSpeed) + " control steps per unit (" +
                      std::to_string(speech_controls::defaultSpeed) + " is normal)");
        addEvent(out.controllers[textLane], cursor.tick, 1, nextSequence++, static_cast<int>(speech_controls::speedBase + v), 0, t.place);
      } else {
        int lane = controllerLane(key);
        if (lane < 0) fail(t, "unknown setting \"" + key + "\" (len, vel, gate, program, cc1..cc7, bend, say, speed, formant)");
        int64_t v;
        if (!parseInteger(value, v) || value[0] == '+' || value[0] == '-') fail(t, "expected a number after \"" + key + "=\"");
        if (lane == 7) {
          if (v > 16383) fail(t, "a bend is 0..16383 (8192 is the centre)");
          addEvent(out.bends, cursor.tick, 1, nextSequence++, static_cast<int>(v & 127), static_cast<int>(v >> 7), t.place);
        } else {
          if (v > 127) fail(t, "a controller value is 0..127");
          addEvent(out.controllers[lane], cursor.tick, 1, nextSequence++, static_cast<int>(v), 0, t.place);
        }
      }
      return;
    }
    if (s.rfind("on:", 0) == 0 || s.rfind("off:", 0) == 0) {
      bool on = s[1] == 'n';
      std::string rest = s.substr(on ? 3 : 4);
      int velocity = 0;
      if (on) {
        size_t at = rest.find('@');
        if (at == std::string::npos) fail(t, "a note-on needs its velocity: on:NOTE@VELOCITY");
        int64_t v;
        if (!parseInteger(rest.substr(at + 1), v) || v < 0 || v > 127) fail(t, "a velocity is 0..127");
        velocity = static_cast<int>(v);
        rest = rest.substr(0, at);
      }
      addEvent(out.notes, cursor.tick, 1, nextSequence++, noteAt(t, rest, play), velocity, t.place);
      return;
    }
    // A note, a chord, or a rest: NAME[+NAME...][:STEP][~SOUND][@VELOCITY]
    size_t cut = s.find_first_of(":~@");
    std::string names = s.substr(0, cut);
    std::string stepText, soundText, velocityText;
    bool haveStep = false, haveSound = false, haveVelocity = false;
    size_t p = cut;
    while (p != std::string::npos) {
      char mark = s[p];
      size_t next = s.find_first_of(":~@", p + 1);
      std::string part = s.substr(p + 1, next == std::string::npos ? std::string::npos : next - p - 1);
      bool& have = mark == ':' ? haveStep : mark == '~' ? haveSound : haveVelocity;
      if (have) fail(t, std::string("\"") + mark + "\" appears twice in \"" + s + "\"");
      have = true;
      (mark == ':' ? stepText : mark == '~' ? soundText : velocityText) = part;
      p = next;
    }
    uint64_t step = haveStep ? lengthTicks(c, t, stepText, cursor.tick) : cursor.length;
    if (names == "r") {
      if (haveSound || haveVelocity) fail(t, "a rest has only a length: r or r:LENGTH");
      cursor.tick += step;
      if (cursor.tick > maxTick) fail(t, "the score runs beyond the last tick an image can hold");
      return;
    }
    uint64_t sound;
    if (haveSound) {
      sound = lengthTicks(c, t, soundText, cursor.tick);
    } else {
      Int128 g = static_cast<Int128>(step) * cursor.gateNumerator / cursor.gateDenominator;
      sound = static_cast<uint64_t>(g);
    }
    if (sound == 0) fail(t, "the note would sound for 0 ticks; give it a length or a gate that leaves at least one tick");
    int velocity = cursor.velocity;
    if (haveVelocity) {
      int64_t v;
      if (!parseInteger(velocityText, v) || v < 1 || v > 127) fail(t, "a velocity is 1..127");
      velocity = static_cast<int>(v);
    }
    if (cursor.tick + sound > maxTick || cursor.tick + step > maxTick) fail(t, "the score runs beyond the last tick an image can hold");
    size_t start = 0;
    std::vector<int> chord;
    for (;;) {
      size_t plus = names.find('+', start);
      std::string one = names.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      if (one.empty()) fail(t, "expected a note name in \"" + s + "\"");
      chord.push_back(noteAt(t, one, play));
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    for (int note : chord) {
      uint64_t seq = nextSequence++;
      addEvent(out.notes, cursor.tick, 1, seq, note, velocity, t.place);
      addEvent(out.notes, cursor.tick + sound, 0, seq, note, 0, t.place);
    }
    cursor.tick += step;
  }

  void ramp(ChannelEvents& out, const Line& line, const Cursor& cursor) {
    // ramp TARGET FROM TO over LENGTH [every LENGTH]
    const char* usage = "ramp cc1..cc7|bend|formant FROM TO over LENGTH [every LENGTH]";
    if (line.tokens.size() != 6 && line.tokens.size() != 8) expectCount(line, 6, usage);
    const Token& target = line.tokens[1];
    int lane = controllerLane(target.text);
    if (lane < 0) fail(target, std::string("expected what to ramp: ") + usage);
    int64_t high = lane == 7 ? 16383 : 127;
    int64_t from = integer(line.tokens[2], 0, high, "ramp start value");
    int64_t to = integer(line.tokens[3], 0, high, "ramp end value");
    if (line.tokens[4].text != "over") fail(line.tokens[4], std::string("expected \"over\": ") + usage);
    uint64_t span = lengthTicks(c, line.tokens[5], line.tokens[5].text, cursor.tick);
    uint64_t every = c.source.ticksPerBeat / 8 > 0 ? c.source.ticksPerBeat / 8 : 1;
    if (line.tokens.size() == 8) {
      if (line.tokens[6].text != "every") fail(line.tokens[6], std::string("expected \"every\": ") + usage);
      every = lengthTicks(c, line.tokens[7], line.tokens[7].text, cursor.tick);
    }
    if (span == 0) fail(line.tokens[5], "a ramp needs a length above 0");
    if (every == 0) fail(line.tokens[7], "a ramp needs a step above 0");
    std::vector<Event>& events = lane == 7 ? out.bends : out.controllers[lane];
    uint64_t seq = nextSequence++;
    int64_t last = -1;
    for (uint64_t offset = 0;; offset += every) {
      spendExpansion();
      if (offset > span) offset = span;
      // The value on the straight line from FROM to TO, rounded half away from zero.
      Int128 num = static_cast<Int128>(to - from) * static_cast<Int128>(offset);
      Int128 den = static_cast<Int128>(span);
      Int128 rounded = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
      int64_t value = from + static_cast<int64_t>(rounded);
      if (value != last) {
        if (lane == 7)
          addEvent(events, cursor.tick + offset, 1, seq, static_cast<int>(value & 127), static_cast<int>(value >> 7), line.place);
        else
          addEvent(events, cursor.tick + offset, 1, seq, static_cast<int>(value), 0, line.place);
        last = value;
      }
      if (offset == span) break;
    }
  }

  // play NAME [xN] [+N|-N] [NAME ...]
  void play(ChannelEvents& out, const Line& line, Cursor& cursor, const PlayContext* outer, std::vector<const PatternDef*>& active) {
    size_t at = 1;
    if (line.tokens.size() < 2) fail(line.tokens[0], "expected a pattern name after \"play\"");
    while (at < line.tokens.size()) {
      const Token& name = nameToken(line, at, "pattern name");
      auto found = c.source.patterns.find(name.text);
      if (found == c.source.patterns.end()) fail(name, "no pattern is named \"" + name.text + "\"");
      ++at;
      int64_t times = 1, transpose = 0;
      while (at < line.tokens.size()) {
        const Token& m = line.tokens[at];
        if (!m.text.empty() && m.text[0] == 'x' && m.text.size() > 1 && std::isdigit(static_cast<unsigned char>(m.text[1]))) {
          if (!parseInteger(m.text.substr(1), times) || times < 1 || times > 100000) fail(m, "a repeat count is x1..x100000");
        } else if (!m.text.empty() && (m.text[0] == '+' || m.text[0] == '-')) {
          if (!parseInteger(m.text, transpose) || transpose < -127 || transpose > 127) fail(m, "a transposition is -127..+127 semitones");
        } else {
          break;
        }
        ++at;
      }
      const PatternDef& pattern = found->second;
      if (std::find(active.begin(), active.end(), &pattern) != active.end())
        fail(name, "pattern " + pattern.name + " plays itself");
      PlayContext context{&pattern, static_cast<int>(transpose), name.place, outer};
      active.push_back(&pattern);
      played.insert(&pattern);
      for (int64_t k = 0; k < times; ++k) {
        spendExpansion();
        Cursor inner = freshCursor(cursor.tick, c.source.ticksPerBeat);
        ++playDepth;
        body(out, pattern.body, inner, &context, active, false);
        --playDepth;
        uint64_t end = inner.tick;
        if (pattern.hasLength) {
          uint64_t declared = lengthTicks(c, pattern.lengthToken, pattern.lengthToken.text, cursor.tick);
          if (end - cursor.tick > declared)
            fail(pattern.lengthToken, "pattern " + pattern.name + " runs " + beats(c, end - cursor.tick) + ", longer than its length " +
                                          pattern.lengthToken.text + playedFrom(&context));
          end = cursor.tick + declared;
        }
        cursor.tick = end;
      }
      active.pop_back();
    }
  }

  void body(ChannelEvents& out, const std::vector<Line>& lines, Cursor& cursor, const PlayContext* play,
            std::vector<const PatternDef*>& active, bool isChannel) {
    for (const Line& line : lines) {
      const Token& head = line.tokens[0];
      if (playDepth == 0) outermostStatement = head.place;
      if (head.text == "at" && !head.quoted) {
        if (!isChannel) fail(head, "\"at\" places the score of a channel; a pattern runs from where it is played");
        size_t at = 1;
        if (line.tokens.size() < 2) fail(head, "expected a position after \"at\"");
        cursor.tick = position(c, line, at);
        if (at < line.tokens.size() && (line.tokens[at].text == "play" || line.tokens[at].text == "ramp")) {
          // "at 12 play lamps": the rest of the line is a statement of its own.
          Line rest;
          rest.tokens.assign(line.tokens.begin() + static_cast<long>(at), line.tokens.end());
          rest.place = rest.tokens[0].place;
          body(out, {rest}, cursor, play, active, isChannel);
          continue;
        }
        for (; at < line.tokens.size(); ++at) scoreItem(out, line.tokens[at], cursor, play);
      } else if (head.text == "play" && !head.quoted) {
        this->play(out, line, cursor, play, active);
      } else if (head.text == "ramp" && !head.quoted) {
        ramp(out, line, cursor);
      } else {
        for (const Token& t : line.tokens) scoreItem(out, t, cursor, play);
      }
    }
  }

  // A pattern that no channel plays is still read through once, from tick 0 and untransposed, so that
  // its mistakes show; its bar checks are skipped, since it has no place in the song.
  void checkUnplayedPatterns() {
    for (const auto& [name, pattern] : c.source.patterns) {
      if (played.count(&pattern)) continue;
      ChannelEvents scratch;
      std::vector<const PatternDef*> active{&pattern};
      PlayContext context{&pattern, 0, pattern.place, nullptr};
      Cursor cursor = freshCursor(0, c.source.ticksPerBeat);
      dryRun = true;
      body(scratch, pattern.body, cursor, &context, active, false);
      dryRun = false;
    }
  }

  void expandChannel(const ChannelBlock& block) {
    Cursor cursor = freshCursor(0, c.source.ticksPerBeat);
    std::vector<const PatternDef*> active;
    body(c.channels[block.channel], block.body, cursor, nullptr, active, true);
  }
};

}  // namespace

void expandScore(Compilation& c) {
  ScoreExpansion expansion{c};
  for (const ChannelBlock& block : c.source.channelBlocks) expansion.expandChannel(block);
  expansion.checkUnplayedPatterns();
}

}  // namespace source_compile
