// The second half of a MIDI import, and the import as callers see it: the song made of the channels
// the first half gathered. Ticks are counted anew where the image cannot hold the file's, notes of
// one pitch take turns, the melodic channels keep their General MIDI program numbers and the drum
// kinds take the highest free ones, and the lanes, tempo records, globals, patch section and preamble
// of the song are written. Last, the printed source is compiled once to check that it gives the
// events back.
#include "authoring/midi_import.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "authoring/int128.h"
#include "authoring/midi_import_state.h"
#include "authoring/patch_params.h"
#include "authoring/source_printer.h"

namespace midi_import {
namespace {

constexpr uint64_t maxLaneDelta = 0xFFFFFF;      // 24-bit deltas between the events of a lane
constexpr uint64_t maxSongTick = 0xFFFFFFFEull;  // 0xFFFFFFFF means "nothing pending" to the Sequencer

// A program change in the engine clears controllers 1..6, where in MIDI they keep their values:
// the values in force are sent again right after the change.
void keepControllers(SongChannel& c) {
  for (int k = 0; k < 6; ++k) {
    std::vector<TimedValue>& lane = c.controllers[k];
    std::vector<TimedValue> added;
    size_t i = 0;
    int value = 0;
    for (const TimedValue& p : c.programs) {
      while (i < lane.size() && lane[i].tick < p.tick) value = lane[i++].values[0];
      bool setThere = i < lane.size() && lane[i].tick == p.tick;
      if (value != 0 && !setThere) added.push_back({p.tick, {static_cast<uint8_t>(value), 0}});
    }
    lane.insert(lane.end(), added.begin(), added.end());
    std::stable_sort(lane.begin(), lane.end(), [](const TimedValue& a, const TimedValue& b) { return a.tick < b.tick; });
  }
}

std::vector<LaneEvent> laneOf(const std::vector<TimedValue>& events) {
  std::vector<LaneEvent> lane;
  for (const TimedValue& e : events) lane.push_back({static_cast<uint32_t>(e.tick), {e.values[0], e.values[1]}});
  return lane;
}

}  // namespace

// The largest distance between two events of one lane, and the last tick.
void Importer::extent(uint64_t& largestGap, uint64_t& lastTick) const {
  largestGap = 0;
  lastTick = 0;
  auto lane = [&](std::vector<uint64_t> ticks) {
    std::sort(ticks.begin(), ticks.end());
    uint64_t before = 0;
    for (uint64_t t : ticks) {
      largestGap = std::max(largestGap, t - before);
      before = t;
      lastTick = std::max(lastTick, t);
    }
  };
  auto ticksOf = [](const std::vector<TimedValue>& events) {
    std::vector<uint64_t> ticks;
    for (const TimedValue& e : events) ticks.push_back(e.tick);
    return ticks;
  };
  for (const SongChannel& c : channels) {
    if (!c.used) continue;
    std::vector<uint64_t> notes;
    for (const Span& s : c.spans) {
      notes.push_back(s.start);
      notes.push_back(s.end);
    }
    lane(notes);
    lane(ticksOf(c.programs));
    lane(ticksOf(c.bends));
    for (const auto& controller : c.controllers) lane(ticksOf(controller));
  }
  for (const TempoState& t : tempos) lastTick = std::max(lastTick, t.tick);
}


// Ticks the image cannot hold (a lane's 24-bit deltas, 32-bit ticks) are counted anew with fewer
// ticks per beat: exactly when every tick is a multiple of the factor, else rounded to the nearest.
bool Importer::rescale(std::string& error) {
  uint64_t gap, last;
  extent(gap, last);
  if (gap <= maxLaneDelta && last <= maxSongTick) return true;
  uint64_t common = ticksPerBeat;
  auto gather = [&](uint64_t t) { common = std::gcd(common, t); };
  for (const SongChannel& c : channels) {
    for (const Span& s : c.spans) {
      gather(s.start);
      gather(s.end);
    }
    for (const TimedValue& e : c.programs) gather(e.tick);
    for (const TimedValue& e : c.bends) gather(e.tick);
    for (const auto& lane : c.controllers)
      for (const TimedValue& e : lane) gather(e.tick);
  }
  for (const TempoState& t : tempos) gather(t.tick);
  uint64_t needed = std::max((gap + maxLaneDelta - 1) / maxLaneDelta, (last + maxSongTick - 1) / maxSongTick);
  uint64_t newTicksPerBeat = 0;
  bool exact = false;
  for (uint64_t factor = needed; factor <= common; ++factor)
    if (common % factor == 0) {
      newTicksPerBeat = ticksPerBeat / factor;
      exact = true;
      break;
    }
  for (uint64_t candidate = exact ? newTicksPerBeat : ticksPerBeat / needed;; --candidate) {
    if (candidate == 0) {
      error = "the file's events lie too far apart for a song, even at 1 tick per beat";
      return false;
    }
    auto scaled = [&](uint64_t t) {
      Int128 product = static_cast<Int128>(t) * static_cast<Int128>(candidate);
      return static_cast<uint64_t>((2 * product + ticksPerBeat) / (2 * static_cast<Int128>(ticksPerBeat)));
    };
    Importer copy = *this;
    for (SongChannel& c : copy.channels) {
      for (Span& s : c.spans) {
        s.start = scaled(s.start);
        s.end = scaled(s.end);
      }
      for (TimedValue& e : c.programs) e.tick = scaled(e.tick);
      for (TimedValue& e : c.bends) e.tick = scaled(e.tick);
      for (auto& lane : c.controllers)
        for (TimedValue& e : lane) e.tick = scaled(e.tick);
    }
    for (TempoState& t : copy.tempos) t.tick = scaled(t.tick);
    uint64_t newGap, newLast;
    copy.extent(newGap, newLast);
    if (newGap > maxLaneDelta || newLast > maxSongTick) continue;
    warn("ticks counted anew at " + std::to_string(candidate) + " per beat instead of " + std::to_string(ticksPerBeat) +
         (exact ? ", exactly (every tick is a multiple of " + std::to_string(ticksPerBeat / candidate) + ")"
                : ", each rounded to the nearest tick (halves up)") +
         ": a song holds at most " + std::to_string(maxLaneDelta) + " ticks between two events of a lane");
    for (int c = 0; c < 16; ++c) channels[c] = copy.channels[c];
    tempos = copy.tempos;
    ticksPerBeat = candidate;
    return true;
  }
}


// Notes of one pitch on one channel take turns: a note ends where the next one of its pitch starts,
// two starting together are one, and a note of no length sounds for a tick.
void Importer::settleNotes(int ch, SongChannel& c) {
  std::sort(c.spans.begin(), c.spans.end(), [](const Span& a, const Span& b) {
    if (a.note != b.note) return a.note < b.note;
    return a.start < b.start;
  });
  std::vector<Span> kept;
  uint64_t doubles = 0, cut = 0, lengthened = 0;
  for (size_t i = 0; i < c.spans.size(); ++i) {
    Span s = c.spans[i];
    const Span* next = i + 1 < c.spans.size() && c.spans[i + 1].note == s.note ? &c.spans[i + 1] : nullptr;
    if (next && next->start == s.start) {
      ++doubles;
      continue;
    }
    if (s.end <= s.start) {
      s.end = s.start + 1;
      ++lengthened;
    }
    if (next && s.end > next->start) {
      s.end = next->start;
      ++cut;
    }
    kept.push_back(s);
  }
  c.spans = std::move(kept);
  std::string name = "song channel " + std::to_string(ch);
  if (doubles > 0) warn(name + ": " + plural(doubles, "note", "notes") + " starting with another of the same pitch dropped");
  if (lengthened > 0) warn(name + ": " + plural(lengthened, "note", "notes") + " of no length sound for one tick");
  if (cut > 0 && !c.drums) warn(name + ": " + plural(cut, "note", "notes") + " shortened to end where the next of their pitch starts");
}


bool Importer::build(std::string& error) {
  timing();
  readEvents();
  std::vector<int> owner(16, -1);
  for (int ch = 0; ch < 16 && error.empty(); ++ch)
    if (ch != options.drumChannel) placeMelodic(ch, owner, error);
  if (error.empty() && options.drumChannel >= 0) placeDrums(owner, error);
  if (!error.empty()) return false;
  channelWarnings();
  if (!rescale(error)) return false;

  // Programs: a melodic channel's General MIDI programs are the song's program numbers; the drum
  // kinds take the highest numbers no melodic channel uses, one per patch.
  std::set<int> melodicPrograms = {0};
  for (int ch = 0; ch < 16; ++ch) {
    SongChannel& c = channels[ch];
    if (!c.used || c.drums) continue;
    uint64_t firstNote = UINT64_MAX;
    for (const Span& s : c.spans) firstNote = std::min(firstNote, s.start);
    if (c.programs.empty() || c.programs[0].tick > firstNote) c.programs.insert(c.programs.begin(), {0, {0, 0}});
    for (const TimedValue& p : c.programs) melodicPrograms.insert(p.values[0]);
  }
  std::map<std::string, int> drumPrograms;  // patch -> program
  std::vector<std::string> drumPatchOrder;
  std::map<int, std::vector<int>> drumProgramChannels;
  int nextDrumProgram = 127;
  for (int k = 0; k < drumKindCount; ++k) {
    if (drumKindChannel[k] < 0) continue;
    const char* patch = drumKindInfo(k).patch;
    SongChannel& c = channels[drumKindChannel[k]];
    if (!c.programs.empty()) continue;  // a kind that joined another's channel
    if (!drumPrograms.count(patch)) {
      while (melodicPrograms.count(nextDrumProgram)) --nextDrumProgram;
      drumPrograms[patch] = nextDrumProgram--;
      drumPatchOrder.push_back(patch);
    }
    c.programs.push_back({0, {static_cast<uint8_t>(drumPrograms[patch]), 0}});
    drumProgramChannels[drumPrograms[patch]].push_back(drumKindChannel[k]);
  }

  SongImageSpec& imageSpec = song.imageSpec;
  for (int ch = 0; ch < 16; ++ch) {
    SongChannel& c = channels[ch];
    if (!c.used) continue;
    settleNotes(ch, c);
    keepControllers(c);
    std::vector<Span>& spans = c.spans;
    std::vector<std::pair<uint64_t, LaneEvent>> notes;  // sort key: tick * 2 + (note-on), then pitch
    for (const Span& s : spans) {
      notes.push_back({s.start * 2 + 1, {0, {static_cast<uint8_t>(s.note), static_cast<uint8_t>(s.velocity)}}});
      notes.push_back({s.end * 2, {0, {static_cast<uint8_t>(s.note), 0}}});
    }
    std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return a.second.values[0] < b.second.values[0];
    });
    ChannelLanes& lanes = imageSpec.channels[ch];
    for (auto& [key, event] : notes) {
      event.tick = static_cast<uint32_t>(key / 2);
      lanes.notes.push_back(event);
    }
    lanes.programs = laneOf(c.programs);
    lanes.bends = laneOf(c.bends);
    for (int k = 0; k < 7; ++k) lanes.controllers[k] = laneOf(c.controllers[k]);
    song.channelLabels[ch] = c.label;
    song.noteCount += spans.size();
    ++song.channelCount;
  }

  imageSpec.ticksPerBeat = static_cast<uint32_t>(ticksPerBeat);
  uint64_t before = 0;
  // The first record too lies within a delta of tick 0: the default tempo stands in before it.
  if (!tempos.empty() && tempos[0].tick > maxLaneDelta) imageSpec.tempos.push_back({0, 500000, 4, 4, 8});
  for (const TempoState& t : tempos) {
    // A record repeats itself where the image's 24-bit delta cannot reach the next one.
    while (t.tick - before > maxLaneDelta && !imageSpec.tempos.empty()) {
      TempoRecordSpec again = imageSpec.tempos.back();
      again.tick = static_cast<uint32_t>(before + maxLaneDelta);
      imageSpec.tempos.push_back(again);
      before = again.tick;
    }
    imageSpec.tempos.push_back({static_cast<uint32_t>(t.tick), t.microsecondsPerBeat, t.numerator, t.denominator, t.third});
    before = t.tick;
  }
  uint64_t gap, last;
  extent(gap, last);
  imageSpec.lengthTicks = static_cast<uint32_t>(last);
  imageSpec.globals.resize(globalParamCount);
  for (int k = 0; k < globalParamCount; ++k) imageSpec.globals[k] = globalParams()[k].defaultValue;
  for (const char* setting : {"master.comp.mode=1", "master.comp.threshold=76", "master.comp.ratio=112", "master.comp.lookahead=4", "master.comp.gain=54",
                              "master.comp.attack=4", "master.comp.release=40"}) {
    std::string text = setting;
    size_t eq = text.find('=');
    const ParamInfo* info = findGlobalParam(text.substr(0, eq));
    imageSpec.globals[info->position] = static_cast<uint8_t>(std::stoi(text.substr(eq + 1)));
  }

  // The patch section: the library, then one line per program.
  std::string& out = song.patchSection;
  for (const std::string& include : options.includes) out += "include \"" + include + "\"\n";
  out += "\n# Sounds. Each General MIDI program of the file is the song's program of the same number (0 is the\n"
         "# acoustic grand piano), and a line below gives it a patch of the library, chosen by its family\n"
         "# (docs/midi-import.md). Change a name to change a sound.\n";
  auto line = [&](int program, const std::string& patch, const std::string& comment) {
    std::string text = "program " + std::to_string(program) + " = " + patch;
    text.resize(std::max<size_t>(text.size() + 1, 32), ' ');
    out += text + "# " + comment + "\n";
  };
  for (int program : melodicPrograms) {
    const ProgramFamily& family = programFamily(program);
    line(program, patchOfProgram(program),
         family.name + std::string(" (") + std::to_string(family.firstProgram) + "-" + std::to_string(family.firstProgram + 7) + ")");
  }
  if (!drumPrograms.empty())
    out += "# The drums of " + midiChannelName(options.drumChannel) + ", one song channel for each kind:\n";
  for (const std::string& patch : drumPatchOrder) {
    const int program = drumPrograms[patch];
    std::string where;
    for (int c : drumProgramChannels[program]) where += (where.empty() ? "" : ", ") + channels[c].label + " on channel " + std::to_string(c);
    line(program, patch, where);
  }

  std::string& pre = song.preamble;
  pre = "# " + options.title + "\n# Imported by harbor-tool import from a format " + std::to_string(file.format) + " MIDI file (" +
        plural(file.tracks.size(), "track", "tracks") + ", " +
        (smpte ? "SMPTE time" : std::to_string(file.division) + " ticks per quarter note") + ").\n";
  pre += options.keepNumbers ? "# Note numbers are those of the file.\n"
                             : "# Notes are an octave above their numbers in the file, so that they sound at General MIDI pitch.\n";
  pre += "# MIDI channel N plays on song channel N - 1";
  bool moved = false;
  for (int ch = 0; ch < 16; ++ch) moved = moved || (options.channelMap[ch] >= 0 && options.channelMap[ch] != ch);
  pre += moved ? ", except as --map moved them" : "";
  pre += drumPrograms.empty() ? ".\n" : "; the drums of " + midiChannelName(options.drumChannel) + " are split by kind.\n";
  return true;
}

}  // namespace midi_import

bool importMidi(const MidiFile& file, const MidiImportOptions& options, MidiImport& song, std::string& error) {
  song = MidiImport{};
  error.clear();
  midi_import::Importer importer(file, options, song);
  return importer.build(error);
}

std::string printImportedSong(const MidiImport& song, const bool* plainChannels) {
  PrintOptions options;
  // plainChannels may be null, which leaves plainEvents at its defaults; otherwise it must point
  // to 16 flags.
  for (int ch = 0; plainChannels && ch < 16; ++ch) options.plainEvents[ch] = plainChannels[ch];
  options.preamble = song.preamble;
  options.changedGlobalsOnly = true;
  // A pointer into song, needed only while printSongSource runs.
  options.patchSection = &song.patchSection;
  for (int ch = 0; ch < 16; ++ch) options.channelLabels[ch] = song.channelLabels[ch];
  return printSongSource(song.imageSpec, options, "");
}

namespace {

bool sameLane(const std::vector<LaneEvent>& a, const std::vector<LaneEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].tick != b[i].tick || a[i].values[0] != b[i].values[0] || a[i].values[1] != b[i].values[1]) return false;
  return true;
}

// Notes compare as the Sequencer plays them: on one tick, note-offs before note-ons, in pitch order.
std::vector<LaneEvent> playedOrder(std::vector<LaneEvent> notes) {
  // Brings both sides of the comparison into one order, so that source listing the events of a
  // tick differently still counts as equal.
  std::stable_sort(notes.begin(), notes.end(), [](const LaneEvent& a, const LaneEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if ((a.values[1] > 0) != (b.values[1] > 0)) return a.values[1] == 0;
    return a.values[0] < b.values[0];
  });
  return notes;
}

}  // namespace

bool compileImportedSong(const MidiImport& song, const std::string& path, const SourceReader& files, std::string& source,
                         std::string& error) {
  // Channels to print as plain events. None at first; the second attempt uses plain events for
  // those whose lanes came back different, and the rest are printed as before.
  bool plain[16] = {};
  for (int attempt = 0; attempt < 2; ++attempt) {
    source = printImportedSong(song, plain);
    // The source has no file behind it yet: a request for path gets the text just printed, and
    // other names, such as includes, go to the caller's reader.
    auto reader = [&](const std::string& name, std::string& text) {
      if (name == path) {
        text = source;
        return true;
      }
      return files(name, text);
    };
    CompileResult result;
    std::vector<uint8_t> image;
    if (!compileSongImage(path, image, result, reader)) {
      // A source that does not compile ends the work at once, without a second attempt, and
      // reports the first error.
      error = result.errors.empty() ? "the song does not compile" : result.errors[0];
      return false;
    }
    // All 16 channels are compared even after a mismatch, so that one retry covers every channel
    // that needs it. Only notes, programs, bends and controllers are checked here, not tempos or
    // globals.
    bool same = true;
    for (int ch = 0; ch < 16; ++ch) {
      const ChannelLanes &want = song.imageSpec.channels[ch], &got = result.imageSpec.channels[ch];
      bool lanes = sameLane(playedOrder(want.notes), playedOrder(got.notes)) && sameLane(want.programs, got.programs) &&
                   sameLane(want.bends, got.bends);
      for (int k = 0; k < 7; ++k) lanes = lanes && sameLane(want.controllers[k], got.controllers[k]);
      if (!lanes) plain[ch] = true;
      same = same && lanes;
    }
    if (same) return true;
  }
  error = "the written source does not give back the file's events";
  return false;
}
