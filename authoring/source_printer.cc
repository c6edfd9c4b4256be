#include "authoring/source_printer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <numeric>
#include <sstream>

#include "authoring/bar_grid.h"
#include "song/image_validator.h"
#include "authoring/int128.h"
#include "authoring/patch_params.h"
#include "authoring/source_compiler.h"
#include "authoring/source_lexer.h"

namespace {

uint32_t word(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::string hexLines(const std::vector<uint8_t>& bytes, const char* indent) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The indent opens every row of 32 bytes, so it can carry a keyword too, as globals does with
    // "extra". No bytes give no text at all.
    if (i % 32 == 0) out += indent;
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
    out += (i % 32 == 31 || i + 1 == bytes.size()) ? "\n" : " ";
  }
  return out;
}

// A parameter value as the compiler reads it back.
std::string valueText(const ParamInfo& info, uint8_t value) {
  if (value > 127) return "byte " + std::to_string(value);
  if (const char* name = nameOf(info.names, value)) return name;
  // Centred values are written as distances from 64 with a forced sign: 64 is "+0" and 60 is "-4".
  if (info.centred) {
    int offset = value - 64;
    std::string text = std::to_string(offset);
    if (offset >= 0) text.insert(text.begin(), '+');
    return text;
  }
  return std::to_string(value);
}

// The PatchMap as patches: the layout the compiler writes (offset table, then each patch once at its
// lowest program, programs without a patch pointing at program 0's) with bytes the compiler takes,
// or nothing.
struct MapPatch {
  uint32_t offset;
  uint32_t size;
  std::vector<int> programs;  // every program whose entry points here, lowest first
};

bool readPatchMap(const std::vector<uint8_t>& map, const std::vector<bool>& usedPrograms, std::vector<MapPatch>& patches) {
  patches.clear();
  if (map.size() < 4) return false;
  uint32_t first = word(map, 0);
  // The first entry points just past the offset table, so it also tells the table's size: a value
  // of 12 means three programs.
  if (first % 4 != 0 || first == 0 || first > map.size()) return false;
  uint32_t count = first / 4;
  if (count > 128) return false;
  uint32_t expected = first;
  // Walks the table in program order. An entry must point either exactly at the next byte not yet
  // claimed, which starts a new patch, or at a patch already found; gaps, overlaps and forward
  // references all fail.
  for (uint32_t p = 0; p < count; ++p) {
    uint32_t offset = word(map, 4 * p);
    if (offset == expected) {
      // The fixed part must fit before its route count is read, and the routes it announces must
      // fit as well.
      if (offset + schema::routesPosition > map.size()) return false;
      uint32_t size = schema::routesPosition + schema::routeSize * static_cast<uint32_t>(map[offset + schema::routeCountPosition]);
      if (offset + size > map.size()) return false;
      // A byte that the compiler refuses for its parameter (possible only in a patch that no channel
      // selects, which the validator does not check) keeps the map in its raw form.
      for (const ParamInfo& param : schema::patchTable)
        if (map[offset + param.position] > param.maxValue) return false;
      patches.push_back({offset, size, {static_cast<int>(p)}});
      expected += size;
      continue;
    }
    auto shared = std::find_if(patches.begin(), patches.end(), [&](const MapPatch& m) { return m.offset == offset; });
    if (shared == patches.end()) return false;
    // An entry sharing program 0's patch is what the compiler writes for an unused number; a used
    // one is written as a second program of that patch, which compiles to the same bytes.
    bool isGap = shared == patches.begin() && !(p < usedPrograms.size() && usedPrograms[p]);
    if (!isGap) shared->programs.push_back(static_cast<int>(p));
  }
  // Bytes left after the last patch would be lost in print, so they make the map unreadable.
  return expected == map.size();
}

// Holds references, so the spec and the options must outlive it. The output stream, grid and names
// build up during printing and are not reset.
struct Printer {
  const SongImageSpec& imageSpec;
  const PrintOptions& options;
  std::ostringstream out;
  BarGrid grid;
  std::vector<MapPatch> mapPatches;
  bool patchMapReadable = false;
  std::map<int, std::string> programNames;  // programs written by the name of their patch

  Printer(const SongImageSpec& s, const PrintOptions& o) : imageSpec(s), options(o) {}

  // Writes bar, bar:beat or bar:beat:ticks, leaving out a zero tail. With 96 ticks per beat,
  // offset 106 in bar 3 is "3:2:10" and offset 10 is "3:1:10", since beats count from 1 and ticks
  // from 0. Without usable bars it falls back to "tick N".
  std::string position(uint64_t tick) const {
    int64_t bar;
    uint64_t offset;
    if (options.rawTempo || !grid.barOf(tick, bar, offset)) return "tick " + std::to_string(tick);
    std::string s = std::to_string(bar);
    uint64_t beat = offset / imageSpec.ticksPerBeat, rest = offset % imageSpec.ticksPerBeat;
    if (beat != 0 || rest != 0) s += ":" + std::to_string(beat + 1);
    if (rest != 0) s += ":" + std::to_string(rest);
    return s;
  }

  // ---- header and tempo -----------------------------------------------------------------------

  static std::string bpmText(uint32_t micros) {
    if (micros == 0) return "";
    // Looks for the fewest decimals whose value turns back into exactly the same microseconds.
    // 500000 is "120" at once, while 400001 rounds to 150 with up to three decimals, gives 400000
    // and ends as an empty string, so that header writes microseconds instead.
    for (int decimals = 0; decimals <= 3; ++decimals) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.*f", decimals, 60000000.0 / micros);
      Length bpm;
      // A very slow tempo can round to "0", which must not reach the division below.
      if (!parseLength(buffer, bpm) || bpm.numerator <= 0) continue;
      long double us = 60000000.0L * bpm.denominator / bpm.numerator;
      if (static_cast<uint64_t>(std::llround(us)) == micros) return buffer;
    }
    return "";
  }

  void header() {
    out << "ticks_per_beat " << imageSpec.ticksPerBeat << "\n";
    // Finds the last tick that anything happens on; a length line is written when the song ends
    // elsewhere. Taking back() relies on the lanes being in tick order.
    uint64_t last = 0;
    for (const TempoRecordSpec& t : imageSpec.tempos) last = std::max<uint64_t>(last, t.tick);
    for (const ChannelLanes& ch : imageSpec.channels) {
      auto lastOf = [&](const std::vector<LaneEvent>& lane) {
        if (!lane.empty()) last = std::max<uint64_t>(last, lane.back().tick);
      };
      lastOf(ch.notes);
      lastOf(ch.programs);
      lastOf(ch.bends);
      for (const auto& lane : ch.controllers) lastOf(lane);
    }
    if (last != imageSpec.lengthTicks) out << "length " << imageSpec.lengthTicks << "\n";
    grid.start(imageSpec.ticksPerBeat);
    int numerator = 4, denominator = 4, third = 8;
    for (const TempoRecordSpec& t : imageSpec.tempos) {
      out << "tempo " << position(t.tick) << " ";
      std::string bpm = options.rawTempo ? "" : bpmText(t.microsecondsPerBeat);
      if (bpm.empty())
        out << t.microsecondsPerBeat << " us";
      else
        out << bpm << " bpm";
      if (t.numerator != numerator || t.denominator != denominator || &t == &imageSpec.tempos[0])
        out << " " << int(t.numerator) << "/" << int(t.denominator);
      if (t.third != third) out << " clocks " << int(t.third);
      out << "\n";
      numerator = t.numerator;
      denominator = t.denominator;
      third = t.third;
      // Added after the line is written, so a tempo's own position is counted with the signatures
      // before it.
      grid.addSignature(t.tick, numerator, denominator);
    }
  }

  // ---- globals, patches, texts ------------------------------------------------------------------

  void globals() {
    out << "\nglobals\n";
    const std::vector<uint8_t>& g = imageSpec.globals;
    for (int k = 0; k < globalParamCount && k < static_cast<int>(g.size()); ++k) {
      const ParamInfo& info = globalParams()[k];
      if (options.changedGlobalsOnly && g[k] == info.defaultValue) continue;
      out << "  " << info.name << " = " << valueText(info, g[k]) << "\n";
    }
    if (g.size() > static_cast<size_t>(globalParamCount))
      out << hexLines(std::vector<uint8_t>(g.begin() + globalParamCount, g.end()), "  extra ");
    out << "end\n";
  }

  std::string patchName(size_t index) const { return "patch" + std::to_string(mapPatches[index].programs[0]); }

  void patches() {
    // A ready-made section replaces the printed patches. programNames then stays empty and the
    // channels write program numbers.
    if (options.patchSection) {
      out << "\n" << *options.patchSection;
      return;
    }
    // Marks the programs that a printed channel selects, matching the rule in channel that one
    // without notes is skipped. Program 0 counts as used in any case. Program values must be below
    // 128 to stay inside the vector.
    std::vector<bool> used(128, false);
    used[0] = true;
    for (const ChannelLanes& ch : imageSpec.channels)
      if (!ch.notes.empty())
        for (const LaneEvent& e : ch.programs) used[e.values[0]] = true;
    patchMapReadable = !options.rawPatchMap && readPatchMap(imageSpec.patchMap, used, mapPatches);
    if (!patchMapReadable) {
      out << "\n# The patch map, byte for byte: its layout is not one the compiler writes.\npatchmap hex\n"
          << hexLines(imageSpec.patchMap, "  ") << "end\n";
      return;
    }
    for (size_t i = 0; i < mapPatches.size(); ++i) {
      const MapPatch& m = mapPatches[i];
      const uint8_t* bytes = imageSpec.patchMap.data() + m.offset;
      out << "\npatch " << patchName(i) << "\n";
      for (int k = 0; k < patchParamCount; ++k) {
        const ParamInfo& info = patchParams()[k];
        if (bytes[info.position] == info.defaultValue) continue;
        out << "  " << displayName(info, bytes) << " = " << valueText(info, bytes[info.position]) << "\n";
      }
      int routes = bytes[schema::routeCountPosition];
      for (int r = 0; r < routes; ++r) {
        const uint8_t* route = bytes + schema::routesPosition + schema::routeSize * r;
        const uint8_t source = route[schema::routeSourceField], destination = route[schema::routeDestinationField];
        out << "  route ";
        if (const char* name = routeSourceName(source))
          out << name;
        else
          out << int(source);
        out << " -> ";
        if (destination < patchParamBytes)
          out << displayName(patchParams()[destination], bytes);
        else
          out << int(destination);
        out << " " << valueText(schema::routeAmount, route[schema::routeAmountField]) << "\n";
      }
      out << "end\n";
      for (int program : m.programs) {
        out << "program " << program << " = " << patchName(i) << "\n";
        // The patch is named after its lowest program, and only that program is later written by
        // name; others sharing the patch keep their numbers.
        if (program == m.programs[0]) programNames[program] = patchName(i);
      }
    }
  }

  // The distortion bytes a and b are shown under their meaning in the patch's distortion mode.
  static std::string displayName(const ParamInfo& info, const uint8_t* patch) {
    std::string name = info.name;
    for (const char* prefix : {"channel.dist.", "dist."}) {
      std::string p = prefix;
      // The match is anchored at the start, so the "dist." inside "channel.dist.a" does not count
      // and each of the two prefixes is paired with its own mode byte.
      if (name.rfind(p, 0) != 0) continue;
      std::string rest = name.substr(p.size());
      if (rest != "a" && rest != "b") return name;
      int mode = patch[p == "dist." ? schema::patchPosition("dist.mode") : schema::patchPosition("channel.dist.mode")];
      return p + distortionSlotName(mode, rest == "a" ? 0 : 1);
    }
    return name;
  }

  void texts() {
    if (imageSpec.rawSpeechSection) {
      out << "\n# The speech section, byte for byte.\nspeech hex\n" << hexLines(*imageSpec.rawSpeechSection, "  ") << "end\n";
      return;
    }
    if (!imageSpec.texts.empty()) out << "\n";
    // The index in the name ties these to the say=textN tokens that eventToken writes.
    for (size_t i = 0; i < imageSpec.texts.size(); ++i) out << "text text" << i << " " << quoteText(imageSpec.texts[i]) << "\n";
  }

  // ---- channels ---------------------------------------------------------------------------------

  struct Item {
    uint64_t tick;
    int kind;       // 0 program, 1 controller, 2 bend, 3 note, 4 raw note event, 5 ramp
    int lane;       // controller index for kinds 1 and 5 (7 = bend for ramps)
    size_t order;   // position in its lane, for a stable merge
    int values[2];  // program / value / bend LSB and MSB / note and velocity
    uint64_t sound; // notes: ticks until the note-off
    // ramps
    int from, to;
    uint64_t span, every;
  };

  // A ramp as the compiler makes it, for comparison with a run of lane events.
  static std::vector<std::pair<uint64_t, int>> rampEvents(uint64_t start, int from, int to, uint64_t span, uint64_t every) {
    // Both span and every must be at least 1: a span of 0 would divide by zero, and an every of 0
    // would never reach the end. laneItems meets this by accepting only runs with rising ticks.
    std::vector<std::pair<uint64_t, int>> events;
    int64_t last = -1;
    for (uint64_t offset = 0;; offset += every) {
      // The last step is cut short to land on span, so the ramp ends exactly on its target value.
      if (offset > span) offset = span;
      Int128 num = static_cast<Int128>(to - from) * static_cast<Int128>(offset);
      Int128 den = static_cast<Int128>(span);
      // Rounds to nearest with halves away from zero in both directions. From 0 to 5 the midpoint
      // moves by 2.5, which becomes 3; from 5 to 0 it becomes -3, giving 2. The 128-bit type gives
      // the products room.
      Int128 rounded = num >= 0 ? (2 * num + den) / (2 * den) : -((-2 * num + den) / (2 * den));
      int64_t value = from + static_cast<int64_t>(rounded);
      // A step that rounds to the value before it makes no event, so a gap in the lane can be
      // several steps wide.
      if (value != last) events.push_back({start + offset, static_cast<int>(value)});
      last = value;
      if (offset == span) break;
      if (events.size() > 20000) break;
    }
    return events;
  }

  // Splits a controller or bend lane into ramps and single events.
  void laneItems(const std::vector<LaneEvent>& lane, int kind, int index, bool allowRamps, std::vector<Item>& items) {
    // A bend joins two 7-bit halves, low one first: 0 and 64 make 8192.
    auto valueOfEvent = [&](size_t i) { return kind == 2 ? lane[i].values[0] + 128 * lane[i].values[1] : lane[i].values[0]; };
    size_t i = 0;
    while (i < lane.size()) {
      size_t best = i;
      uint64_t bestEvery = 0;
      if (allowRamps) {
        // A ramp is strictly monotone; find the longest such run, then the longest prefix of it that
        // a ramp statement reproduces exactly.
        size_t runEnd = i;
        int direction = 0;
        while (runEnd + 1 < lane.size() && lane[runEnd + 1].tick > lane[runEnd].tick) {
          int d = valueOfEvent(runEnd + 1) > valueOfEvent(runEnd) ? 1 : valueOfEvent(runEnd + 1) < valueOfEvent(runEnd) ? -1 : 0;
          if (d == 0 || (direction != 0 && d != direction)) break;
          direction = d;
          ++runEnd;
        }
        // gcds[k] is the greatest common divisor of the first k gaps, the widest step that can
        // reach all their ticks. It starts at 0 because gcd(0, x) is x; gaps of 12, 24 and 12 give
        // 0, 12, 12, 12.
        std::vector<uint64_t> gcds(1, 0);
        for (size_t m = i + 1; m <= runEnd; ++m) gcds.push_back(std::gcd(gcds.back(), lane[m].tick - lane[m - 1].tick));
        // Tries the longest prefix first and goes no shorter than four events, the least that is
        // written as a ramp. The limit of 256 tries bounds the work on long runs that fit no ramp.
        for (size_t m = runEnd, tries = 0; m >= i + 3 && tries < 256; --m, ++tries) {
          uint64_t g = gcds[m - i];
          auto made = rampEvents(lane[i].tick, valueOfEvent(i), valueOfEvent(m), lane[m].tick - lane[i].tick, g);
          bool same = made.size() == m - i + 1;
          for (size_t k = 0; same && k < made.size(); ++k)
            same = made[k].first == lane[i + k].tick && made[k].second == valueOfEvent(i + k);
          if (same) {
            best = m;
            bestEvery = g;
            break;
          }
        }
      }
      if (best - i + 1 >= 4) {
        Item r{};
        r.tick = lane[i].tick;
        r.kind = 5;
        // Bends use lane 7, one past the controllers 0 to 6. Their single events carry it too, so
        // sorting keeps ramps and single events of one tick in lane order.
        r.lane = kind == 2 ? 7 : index;
        r.order = i;
        r.from = valueOfEvent(i);
        r.to = valueOfEvent(best);
        r.span = lane[best].tick - lane[i].tick;
        r.every = bestEvery;
        items.push_back(r);
        i = best + 1;
        continue;
      }
      Item e{};
      e.tick = lane[i].tick;
      e.kind = kind;
      e.lane = index;
      e.order = i;
      e.values[0] = lane[i].values[0];
      e.values[1] = lane[i].values[1];
      items.push_back(e);
      ++i;
    }
  }

  // Notes with their lengths: each note-off closes the earliest open note-on of its key. False when
  // some event has no partner, or a note would last 0 ticks.
  static bool pairNotes(const std::vector<LaneEvent>& notes, std::vector<Item>& items) {
    // One queue per key holds indices into made, not pointers, because made grows. Ons at 0 and 10
    // with offs at 20 and 30 give two notes of 20 ticks each.
    std::deque<size_t> open[128];
    std::vector<Item> made;
    for (size_t i = 0; i < notes.size(); ++i) {
      int key = notes[i].values[0];
      if (key > 127) return false;
      if (notes[i].values[1] > 0) {
        Item n{};
        n.tick = notes[i].tick;
        n.kind = 3;
        n.order = i;
        n.values[0] = key;
        n.values[1] = notes[i].values[1];
        open[key].push_back(made.size());
        made.push_back(n);
      } else {
        if (open[key].empty()) return false;
        Item& n = made[open[key].front()];
        open[key].pop_front();
        n.sound = notes[i].tick - n.tick;
        if (n.sound == 0) return false;
      }
    }
    for (const auto& queue : open)
      if (!queue.empty()) return false;
    // The caller's list is touched only once every note has a partner, so after a false result
    // channel can add the raw events without duplicates.
    items.insert(items.end(), made.begin(), made.end());
    return true;
  }

  std::string eventToken(int channel, const Item& item) const {
    switch (item.kind) {
      case 0: {
        auto named = programNames.find(item.values[0]);
        return "program=" + (named != programNames.end() ? named->second : std::to_string(item.values[0]));
      }
      case 1: {
        int value = item.values[0];
        const int lastText = static_cast<int>(speech_controls::lastText), speedBase = static_cast<int>(speech_controls::speedBase);
        // On the speech channel's text lane, low values pick a text and values above speedBase set
        // a speed. A text is named when texts prints that name, otherwise numbered; a value in
        // neither range falls through to the plain controller form.
        if (channel == speechChannel && item.lane == textLane) {
          if (value <= lastText && !imageSpec.rawSpeechSection && static_cast<size_t>(value) < imageSpec.texts.size()) return "say=text" + std::to_string(value);
          if (value <= lastText) return "say=" + std::to_string(value);
          if (value > speedBase) return "speed=" + std::to_string(value - speedBase);
        }
        if (channel == speechChannel && item.lane == formantLane) return "formant=" + std::to_string(value);
        return "cc" + std::to_string(item.lane + 1) + "=" + std::to_string(value);
      }
      case 2:
        return "bend=" + std::to_string(item.values[0] + 128 * item.values[1]);
      case 4:
        if (item.values[1] == 0) return "off:" + noteName(item.values[0]);
        return "on:" + noteName(item.values[0]) + "@" + std::to_string(item.values[1]);
    }
    return "";
  }

  // Programs, controllers (ramps among them), bends (bend ramps too), notes.
  static int classOf(const Item& item) {
    if (item.kind == 5) return item.lane == 7 ? 2 : 1;
    return item.kind >= 3 ? 3 : item.kind;
  }

  void channel(int ch) {
    const ChannelLanes& lanes = imageSpec.channels[ch];
    // Without notes a channel prints nothing, even if it has other events; patches relies on the
    // same rule.
    if (lanes.notes.empty()) return;
    std::vector<Item> items;
    bool plain = options.plainEvents[ch];
    for (size_t i = 0; i < lanes.programs.size(); ++i) {
      Item p{};
      p.tick = lanes.programs[i].tick;
      p.kind = 0;
      p.order = i;
      p.values[0] = lanes.programs[i].values[0];
      items.push_back(p);
    }
    for (int k = 0; k < 7; ++k) laneItems(lanes.controllers[k], 1, k, !plain, items);
    laneItems(lanes.bends, 2, 7, !plain, items);
    bool raw = options.rawNotes[ch] || !pairNotes(lanes.notes, items);
    if (raw) {
      for (size_t i = 0; i < lanes.notes.size(); ++i) {
        Item n{};
        n.tick = lanes.notes[i].tick;
        n.kind = 4;
        n.order = i;
        n.values[0] = lanes.notes[i].values[0];
        n.values[1] = lanes.notes[i].values[1];
        items.push_back(n);
      }
    }
    // Time order; on one tick programs, controllers and bends before notes; each lane in its own order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
      if (a.tick != b.tick) return a.tick < b.tick;
      int ka = classOf(a), kb = classOf(b);
      if (ka != kb) return ka < kb;
      if (a.lane != b.lane) return a.lane < b.lane;
      return a.order < b.order;
    });
    out << "\nchannel " << ch;
    if (!options.channelLabels[ch].empty()) out << " " << options.channelLabels[ch];
    out << "\n";
    // Lines: one per bar (or per 4 beats when there are no bars); a ramp gets a line of its own.
    uint64_t currentLength = imageSpec.ticksPerBeat;
    // Length and velocity stay in force from line to line and are written when they change,
    // starting from one beat and 100.
    int currentVelocity = 100;
    size_t i = 0;
    while (i < items.size()) {
      if (items[i].kind == 5) {
        const Item& r = items[i];
        std::string target = r.lane == 7 ? "bend" : (ch == speechChannel && r.lane == formantLane) ? "formant" : "cc" + std::to_string(r.lane + 1);
        out << "  at " << position(r.tick) << "\n  ramp " << target << " " << r.from << " " << r.to << " over "
            << formatTicks(static_cast<uint32_t>(r.span), imageSpec.ticksPerBeat) << " every "
            << formatTicks(static_cast<uint32_t>(r.every), imageSpec.ticksPerBeat) << "\n";
        ++i;
        continue;
      }
      // The items of this line: up to the end of the bar of the first one, or the next ramp.
      uint64_t lineEnd = lineEndOf(items[i].tick);
      // lineEndOf returns a tick after the one given, so the line takes in at least items[i] and
      // the loop advances.
      size_t end = i;
      while (end < items.size() && items[end].kind != 5 && items[end].tick < lineEnd) ++end;
      // Chords: notes on one tick with the same sound and velocity, consecutive in the lane.
      struct Group {
        size_t first, count;
      };
      std::vector<Group> groups;
      for (size_t k = i; k < end; ++k) {
        if (!plain && !groups.empty()) {
          Group& g = groups.back();
          const Item& a = items[g.first];
          const Item& b = items[k];
          if (a.kind == 3 && b.kind == 3 && a.tick == b.tick && a.sound == b.sound && a.values[1] == b.values[1] &&
              items[g.first + g.count - 1].order + 1 == b.order) {
            ++g.count;
            continue;
          }
        }
        groups.push_back({k, 1});
      }
      // Steps of the notes: the distance to the next group on the line; the last note steps by its sound.
      std::vector<uint64_t> steps(groups.size(), 0);
      std::map<uint64_t, int> stepVotes;
      std::map<int, int> velocityVotes;
      for (size_t g = 0; g < groups.size(); ++g) {
        const Item& a = items[groups[g].first];
        // A group's step reaches to the next group, whatever its kind. With nothing after it, a
        // note steps by its sound and any other event by 0.
        uint64_t next = g + 1 < groups.size() ? items[groups[g + 1].first].tick : a.tick + (a.kind == 3 ? a.sound : 0);
        steps[g] = next - a.tick;
        if (a.kind == 3) {
          ++stepVotes[steps[g]];
          ++velocityVotes[a.values[1]];
        }
      }
      out << "  at " << position(items[i].tick);
      // The map runs in rising order and a later value needs strictly more votes, so a tie goes to
      // the smaller one. Without votes the current setting stays.
      auto mostCommon = [](const auto& votes, auto fallback) {
        auto best = fallback;
        int count = 0;
        for (const auto& [value, n] : votes)
          if (n > count) {
            best = value;
            count = n;
          }
        return best;
      };
      uint64_t lineLength = mostCommon(stepVotes, currentLength);
      // Notes on one tick that form no chord step by 0. Such a length is not made the line's
      // default; these notes carry it themselves.
      if (lineLength != currentLength && lineLength > 0) {
        out << " len=" << formatTicks(static_cast<uint32_t>(lineLength), imageSpec.ticksPerBeat);
        currentLength = lineLength;
      }
      int lineVelocity = mostCommon(velocityVotes, currentVelocity);
      if (lineVelocity != currentVelocity) {
        out << " vel=" << lineVelocity;
        currentVelocity = lineVelocity;
      }
      // With 96 ticks per beat, notes at 0, 48 and 96 that sound 40, 48 and 48 ticks all step by
      // 48. The line gets len=1/2 unless that is in force, the first note adds "~5/12" for its
      // shorter sound and the others need no length suffix.
      for (size_t g = 0; g < groups.size(); ++g) {
        const Item& a = items[groups[g].first];
        if (a.kind != 3) {
          out << " " << eventToken(ch, a);
          if (steps[g] > 0) out << " r:" << formatTicks(static_cast<uint32_t>(steps[g]), imageSpec.ticksPerBeat);
          continue;
        }
        out << " ";
        for (size_t k = 0; k < groups[g].count; ++k) out << (k > 0 ? "+" : "") << noteName(items[groups[g].first + k].values[0]);
        if (steps[g] != currentLength) out << ":" << formatTicks(static_cast<uint32_t>(steps[g]), imageSpec.ticksPerBeat);
        if (a.sound != steps[g]) out << "~" << formatTicks(static_cast<uint32_t>(a.sound), imageSpec.ticksPerBeat);
        if (a.values[1] != currentVelocity) out << "@" << a.values[1];
      }
      out << "\n";
      i = end;
    }
    out << "end\n";
  }

  uint64_t lineEndOf(uint64_t tick) const {
    int64_t bar;
    uint64_t offset;
    if (!options.rawTempo && grid.barOf(tick, bar, offset)) {
      uint64_t next;
      if (grid.barStart(bar + 1, next) && next > tick) return next;
      // If the grid gives no later start for the next bar, the bar length of the current segment
      // serves instead.
      const BarGrid::Segment* s = grid.segmentAt(tick);
      return tick - offset + s->barTicks;
    }
    // Without bars, lines break at multiples of four beats: at 96 ticks per beat, tick 400 belongs
    // to the line ending at 768.
    uint64_t span = 4ull * imageSpec.ticksPerBeat;
    return (tick / span + 1) * span;
  }

  std::string print(const std::string& title) {
    if (!options.preamble.empty())
      out << options.preamble << "\n";
    else
      out << "# " << title << "\n# Decompiled by harbor-tool decompile; compiles back to the same image.\n\n";
    header();
    globals();
    patches();
    texts();
    for (int ch = 0; ch < 16; ++ch) channel(ch);
    if (!imageSpec.trailing.empty()) out << "\n# Bytes after the speech section.\ntrailing hex\n" << hexLines(imageSpec.trailing, "  ") << "end\n";
    return out.str();
  }
};

bool sameLanes(const ChannelLanes& a, const ChannelLanes& b) {
  auto same = [](const std::vector<LaneEvent>& x, const std::vector<LaneEvent>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (x[i].tick != y[i].tick || x[i].values[0] != y[i].values[0] || x[i].values[1] != y[i].values[1]) return false;
    return true;
  };
  if (!same(a.notes, b.notes) || !same(a.programs, b.programs) || !same(a.bends, b.bends)) return false;
  for (int k = 0; k < 7; ++k)
    if (!same(a.controllers[k], b.controllers[k])) return false;
  return true;
}

}  // namespace

std::string printSongSource(const SongImageSpec& imageSpec, const PrintOptions& options, const std::string& title) {
  Printer printer(imageSpec, options);
  return printer.print(title);
}

bool decompileSongImage(const uint8_t* image, size_t size, const std::string& title, std::string& source, std::string& error) {
  SongImageSpec imageSpec;
  if (!readSongImage(image, size, imageSpec, error)) return false;
  std::vector<uint8_t> original(image, image + size);
  PrintOptions options;
  const std::string name = title + ".song";
  // Attempt 0 prints the readable forms, attempt 1 uses raw forms for what differed, and attempt 2
  // uses them throughout. A text that fails to compile shows no differing part, so it leads
  // straight to raw forms throughout.
  for (int attempt = 0; attempt < 3; ++attempt) {
    source = printSongSource(imageSpec, options, title);
    CompileResult result;
    std::vector<uint8_t> bytes;
    // Serves the text from memory under its own name alone, so a request for another path fails.
    auto reader = [&](const std::string& path, std::string& text) {
      if (path != name) return false;
      text = source;
      return true;
    };
    bool compiled = compileSongImage(name, bytes, result, reader);
    if (compiled && bytes == original) return true;
    if (!compiled || attempt == 1) {
      // Everything in raw forms.
      for (int ch = 0; ch < 16; ++ch) options.rawNotes[ch] = options.plainEvents[ch] = true;
      options.rawPatchMap = true;
      options.rawTempo = true;
      // Texts the compiler refuses (a letter that starts no phoneme) go byte for byte.
      std::vector<uint8_t> section;
      std::string ignored;
      // The raw section takes the place of the texts, which are cleared; say tokens then carry
      // numbers instead of names.
      if (!imageSpec.rawSpeechSection && !imageSpec.texts.empty() && layOutTexts(imageSpec.texts, section, ignored)) {
        imageSpec.rawSpeechSection = section;
        imageSpec.texts.clear();
      }
      continue;
    }
    for (int ch = 0; ch < 16; ++ch)
      if (!sameLanes(result.imageSpec.channels[ch], imageSpec.channels[ch])) options.rawNotes[ch] = options.plainEvents[ch] = true;
    if (result.imageSpec.patchMap != imageSpec.patchMap) options.rawPatchMap = true;
    if (result.imageSpec.tempos.size() != imageSpec.tempos.size()) options.rawTempo = true;
    // A differing count has already set rawTempo, so the index is valid in both lists here.
    for (size_t k = 0; !options.rawTempo && k < imageSpec.tempos.size(); ++k) {
      const TempoRecordSpec &a = imageSpec.tempos[k], &b = result.imageSpec.tempos[k];
      if (a.tick != b.tick || a.microsecondsPerBeat != b.microsecondsPerBeat || a.numerator != b.numerator ||
          a.denominator != b.denominator || a.third != b.third)
        options.rawTempo = true;
    }
  }
  // On failure source still holds the last text tried.
  error = "the decompiled source does not compile back to the same image";
  return false;
}
