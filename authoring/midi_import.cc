/*
 * Turns a parsed MIDI file into a song: an image spec, the text of its preamble and patch section,
 * channel labels and warnings. importMidi hands the work to an Importer, whose build reads the
 * merged events into notes and lanes per MIDI channel, gives them song channels, rescales ticks
 * the image cannot hold, then settles programs and fills the spec. These stages share the
 * Importer's channels and tempos, so their order matters. compileImportedSong prints the song as
 * source, compiles that and compares the channel lanes with the spec, and prints a channel that
 * differs once more as plain events.
 */
#include "authoring/midi_import.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "authoring/general_midi.h"
#include "authoring/midi_keys.h"
#include "authoring/int128.h"
#include "authoring/patch_params.h"
#include "authoring/source_printer.h"

namespace {

// A longer gap in a channel's lane makes rescale lower the ticks per beat. Between tempo records
// it does not: build bridges those by repeating the record.
constexpr uint64_t maxLaneDelta = 0xFFFFFF;      // 24-bit deltas between the events of a lane
constexpr uint64_t maxSongTick = 0xFFFFFFFEull;  // 0xFFFFFFFF means "nothing pending" to the Sequencer
constexpr uint32_t maxMicrosecondsPerBeat = 9739154;
// placeDrums keeps this channel out of its list of free ones, and placeMelodic warns when a MIDI
// channel lands on it.
constexpr int speechChannel = 15;

using Span = KeySpan;

// An event of a program, controller or bend lane before it becomes a LaneEvent.
struct TimedValue {
  uint64_t tick;
  // A bend uses both data bytes in file order. Programs and controllers use the first and leave
  // the second 0, which matters because sameLane compares both.
  uint8_t values[2];
};

// What one MIDI channel holds, in the file's own ticks and key numbers.
struct MidiChannel {
  std::vector<Span> spans;
  // Index k of controllers holds controller k + 1, here and in SongChannel.
  std::vector<TimedValue> programs, bends, controllers[7];
  std::map<int, uint64_t> droppedControllers;  // controller number -> events
  KeyCounts keys;
  uint64_t pressure = 0;
};

std::string midiChannelName(int channel) { return "MIDI channel " + std::to_string(channel + 1); }

// The events of all tracks in time order; on one tick, track by track, each in its own order.
std::vector<const MidiEvent*> mergeTracks(const MidiFile& file) {
  // The pointers lead into the file's own tracks, so the file must outlive the result and stay
  // unchanged. The sort has to be a stable one: a note-off and a note-on of one key on the same
  // tick mean something else when swapped.
  std::vector<const MidiEvent*> merged;
  for (const auto& track : file.tracks)
    for (const MidiEvent& event : track) merged.push_back(&event);
  std::stable_sort(merged.begin(), merged.end(), [](const MidiEvent* a, const MidiEvent* b) { return a->tick < b->tick; });
  return merged;
}

// A full record, tempo and time signature together: an event that changes one of them still has to
// state the other as it stands at that tick.
struct TempoState {
  uint64_t tick;
  uint32_t microsecondsPerBeat;
  uint8_t numerator, denominator, third;
};

// A song channel being built: notes in song numbers, lanes in (possibly rescaled) ticks.
struct SongChannel {
  bool used = false;
  bool drums = false;
  std::string label;
  std::vector<Span> spans;
  std::vector<TimedValue> programs, bends, controllers[7];
};

std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Works byte by byte, so a space becomes one dash and a character of several UTF-8 bytes becomes
// several: "Synth Lead" gives "Synth-Lead".
std::string labelOf(std::string text) {
  for (char& c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_')) c = '-';
  return text;
}

// The state of one import. It keeps references to the file, the options and the song, so all three
// must outlive it, and build is meant to run once, since the spans, tempos and warnings only pile
// up. After rescale, channels, tempos and ticksPerBeat count in the new ticks while midi and
// endTick still count in the file's.
struct Importer {
  const MidiFile& file;
  const MidiImportOptions& options;
  MidiImport& song;
  uint64_t ticksPerBeat = 96;
  bool smpte = false;
  uint32_t smpteMicroseconds = 0;
  MidiChannel midi[16];
  std::vector<TempoState> tempos;
  SongChannel channels[16];
  // Kind of drum -> song channel, or -1 for a kind without notes. Several kinds can share one
  // channel.
  std::vector<int> drumKindChannel = std::vector<int>(drumKindCount, -1);
  uint64_t endTick = 0;

  Importer(const MidiFile& f, const MidiImportOptions& o, MidiImport& s) : file(f), options(o), song(s) {}

  void warn(const std::string& text) { song.warnings.push_back(text); }

  void timing() {
    if (file.division & 0x8000) {
      // SMPTE time counts seconds, not beats: a beat of a whole second (1.001 s at 29.97 frames per
      // second) holds the ticks of that second exactly, and tempo events do not apply.
      int framesPerSecond = -static_cast<int8_t>(file.division >> 8);
      int ticksPerFrame = file.division & 0xFF;
      smpte = true;
      // A division of 0xE728 has the high byte 0xE7, which is -25, and the low byte 40: 25 * 40 =
      // 1000 ticks in a beat of 1000000 microseconds. At 29 the count uses 30 frames, so 40 ticks
      // per frame give 1200 ticks in 1001000 microseconds.
      ticksPerBeat = static_cast<uint64_t>(framesPerSecond == 29 ? 30 : framesPerSecond) * ticksPerFrame;
      smpteMicroseconds = framesPerSecond == 29 ? 1001000 : 1000000;
    } else {
      ticksPerBeat = file.division;
    }
  }

  void readEvents() {
    // One pass over the merged events fills midi, tempos and endTick. It needs timing() to have
    // run, for smpte and ticksPerBeat. Ignored tempo events and drum programs are counted and
    // reported once at the end, so a file full of them gives one warning each and not thousands.
    std::vector<const MidiEvent*> merged = mergeTracks(file);
    KeyTracker trackers[16];
    for (int ch = 0; ch < 16; ++ch)
      trackers[ch].start(midi[ch].spans, midi[ch].keys, ch == options.drumChannel ? ticksPerBeat : 0);
    // Carries the tempo and time signature in force through the loop. SMPTE files get their record
    // here, up front, because their tempo events are skipped below and no other event would set
    // the length of a beat.
    TempoState current{0, smpte ? smpteMicroseconds : 500000, 4, 4, 24};
    if (smpte) tempos.push_back(current);
    uint64_t ignoredTempos = 0, drumPrograms = 0;
    for (const MidiEvent* e : merged) {
      endTick = std::max(endTick, e->tick);
      if (e->status == 0xFF) {
        if (e->metaType == metaTempo) {
          if (smpte) {
            ++ignoredTempos;
            continue;
          }
          // Three bytes, high byte first: 07 A1 20 is 0x07A120 = 500000 microseconds, or 120 beats
          // a minute. The payload must hold at least three bytes, and so must that of a time
          // signature.
          uint32_t micros = static_cast<uint32_t>(e->payload[0]) << 16 | e->payload[1] << 8 | e->payload[2];
          if (micros == 0) {
            warn("byte " + std::to_string(e->offset) + ": a tempo of 0 microseconds per beat ignored");
            continue;
          }
          if (micros > maxMicrosecondsPerBeat) {
            warn("byte " + std::to_string(e->offset) + ": a tempo of " + std::to_string(micros) +
                 " microseconds per beat played at " + std::to_string(maxMicrosecondsPerBeat) + ", the slowest a song holds");
            micros = maxMicrosecondsPerBeat;
          }
          current.microsecondsPerBeat = micros;
        } else if (e->metaType == metaTimeSignature) {
          int numerator = e->payload[0], power = e->payload[1];
          // The denominator is stored as 1 << power in eight bits: a power of 7 gives 128, which
          // fits, while 8 would give 256 and wrap to 0.
          if (numerator == 0 || power > 7) {
            warn("byte " + std::to_string(e->offset) + ": time signature " + std::to_string(numerator) + "/2^" +
                 std::to_string(power) + " ignored");
            continue;
          }
          current.numerator = static_cast<uint8_t>(numerator);
          current.denominator = static_cast<uint8_t>(1 << power);
          current.third = e->payload[2];
        } else {
          continue;
        }
        current.tick = e->tick;
        // One record per tick: a tempo and a time signature on the same tick merge into it, and of
        // two tempos on one tick the later in merge order wins.
        if (!tempos.empty() && tempos.back().tick == e->tick)
          tempos.back() = current;
        else
          tempos.push_back(current);
        continue;
      }
      const int ch = e->status & 0x0F;
      MidiChannel& channel = midi[ch];
      KeyTracker& tracker = trackers[ch];
      switch (e->status & 0xF0) {
        case 0x90:
          // A note-on with velocity 0 is MIDI's other way to write a note-off, so it falls through
          // to that case.
          if (e->data[1] > 0) {
            tracker.noteOn(e->data[0], e->data[1], e->tick);
            break;
          }
          [[fallthrough]];
        case 0x80:
          tracker.noteOff(e->data[0], e->tick);
          break;
        case 0xB0: {
          int number = e->data[0];
          // The tracker sees each controller first. When it returns true it has dealt with the
          // event, which then enters no lane and is not counted as dropped.
          if (tracker.control(number, e->data[1], e->tick)) break;
          // A mapping of 0 or more replaces the controller's own number, and without one only 1..7
          // stand for themselves. So controller 11 mapped to 7 goes to controllers[6], an unmapped
          // 11 is dropped and counted, and mapping a controller to 0 drops it on purpose.
          int target = options.controllerMap[number] >= 0 ? options.controllerMap[number] : (number >= 1 && number <= 7 ? number : 0);
          if (target >= 1 && target <= 7)
            channel.controllers[target - 1].push_back({e->tick, {e->data[1], 0}});
          else
            ++channel.droppedControllers[number];
          break;
        }
        case 0xC0:
          if (ch == options.drumChannel)
            ++drumPrograms;
          else
            channel.programs.push_back({e->tick, {e->data[0], 0}});
          break;
        case 0xE0:
          channel.bends.push_back({e->tick, {e->data[0], e->data[1]}});
          break;
        default:  // key and channel pressure
          ++channel.pressure;
          break;
      }
    }
    // Must follow the last event, when endTick is final: keys still held there have no note-off to
    // end them, and the placing of notes reads the spans next.
    for (KeyTracker& tracker : trackers) tracker.finish(endTick);
    if (ignoredTempos > 0)
      warn(plural(ignoredTempos, "tempo event", "tempo events") + " ignored: the file counts time in SMPTE frames");
    if (drumPrograms > 0)
      warn(midiChannelName(options.drumChannel) + ": " + plural(drumPrograms, "program change", "program changes") +
           " (drum kits) ignored");
    // Records that change nothing are left out.
    std::vector<TempoState> kept;
    // The comparison is with the last record kept, not the last one seen, and leaves the tick out.
    // It starts from the values build puts in front of a late first record, so a record that only
    // restates those goes too.
    TempoState before{0, 500000, 4, 4, 8};
    for (const TempoState& t : tempos) {
      if (t.microsecondsPerBeat == before.microsecondsPerBeat && t.numerator == before.numerator &&
          t.denominator == before.denominator && t.third == before.third)
        continue;
      kept.push_back(t);
      before = t;
    }
    tempos = kept;
  }

  int songChannelOf(int midiChannel) const {
    return options.channelMap[midiChannel] >= 0 ? options.channelMap[midiChannel] : midiChannel;
  }

  // The song channel for a MIDI channel, unless another already plays there.
  static bool claim(std::vector<int>& owner, int songChannel, int midiChannel, std::string& error) {
    // owner maps a song channel to the MIDI channel playing there, with -1 for a free one. On a
    // clash the first claimant keeps the channel and the error stops the import.
    if (owner[songChannel] >= 0) {
      error = midiChannelName(owner[songChannel]) + " and " + midiChannelName(midiChannel) + " would both play on song channel " +
              std::to_string(songChannel) + "; move one with --map";
      return false;
    }
    owner[songChannel] = midiChannel;
    return true;
  }

  // Notes in song numbers; a channel whose every note is dropped carries nothing.
  void placeMelodic(int ch, std::vector<int>& owner, std::string& error) {
    MidiChannel& m = midi[ch];
    const int shift = options.keepNumbers ? 0 : 12;
    std::vector<Span> spans;
    uint64_t outside = 0;
    for (Span s : m.spans) {
      // Raised by 12, note 115 becomes 127 and stays, while 116 becomes 128 and is dropped. With
      // keepNumbers the shift is 0 and the notes of the file pass as they are.
      s.note += shift;
      if (s.note < 0 || s.note > 127) {
        ++outside;
        continue;
      }
      spans.push_back(s);
    }
    if (outside > 0)
      warn(midiChannelName(ch) + ": " + plural(outside, "note", "notes") + " outside 0..127 dropped" +
           (shift ? " (numbers raised by 12; --keep-numbers keeps them)" : ""));
    // Returning before claim leaves the song channel free, so a kind of drum may take it later.
    if (spans.empty()) return;
    int s = songChannelOf(ch);
    if (!claim(owner, s, ch, error)) return;
    SongChannel& c = channels[s];
    c.used = true;
    c.spans = std::move(spans);
    c.programs = m.programs;
    c.bends = m.bends;
    for (int k = 0; k < 7; ++k) c.controllers[k] = m.controllers[k];
    int firstProgram = c.programs.empty() ? 0 : c.programs[0].values[0];
    c.label = labelOf(programFamily(firstProgram).name);
    if (s == speechChannel)
      warn(midiChannelName(ch) + " plays on song channel 15, the speech channel; --map " + std::to_string(ch + 1) +
           ":N moves it");
  }

  // The drum channel's keys by kind of drum, each kind on a song channel of its own: the first on the
  // drum channel's own, the others on free channels; kinds that find none join a kind close to them.
  void placeDrums(std::vector<int>& owner, std::string& error) {
    // Works in three steps: sort the spans by kind, give each kind that has notes a song channel,
    // then copy the spans over. Velocity and length stay; the key is replaced by the note
    // drumOfKey gives for it.
    const int ch = options.drumChannel;
    MidiChannel& m = midi[ch];
    std::vector<Span> kinds[drumKindCount];
    std::map<int, uint64_t> unknown;
    for (const Span& s : m.spans) {
      int kind, note;
      if (!drumOfKey(s.note, kind, note)) {
        ++unknown[s.note];
        continue;
      }
      kinds[kind].push_back({s.start, s.end, note, s.velocity});
    }
    if (!unknown.empty()) {
      std::string keys;
      for (const auto& [key, count] : unknown) keys += (keys.empty() ? "" : ", ") + std::to_string(key) + " (" + std::to_string(count) + ")";
      warn(midiChannelName(ch) + ": notes of keys without a General MIDI drum dropped: " + keys);
    }
    // The lowest-numbered kind that has notes, which gets the home channel. When there is none,
    // nothing is claimed.
    int first = -1;
    for (int k = 0; k < drumKindCount; ++k)
      if (!kinds[k].empty() && first < 0) first = k;
    if (first < 0) return;
    int home = songChannelOf(ch);
    if (!claim(owner, home, ch, error)) return;
    drumKindChannel[first] = home;
    std::vector<int> freeChannels;
    // Channels above home come first, then those below it going down. With home at 9 and nothing
    // else in use the order is 10..14, then 8..0.
    for (int c = home + 1; c < speechChannel; ++c)
      if (owner[c] < 0) freeChannels.push_back(c);
    for (int c = home - 1; c >= 0; --c)
      if (owner[c] < 0) freeChannels.push_back(c);
    size_t nextFree = 0;
    static const int fallback[drumKindCount] = {drumKick, drumKick, drumSnare, drumHat, drumKick};
    for (int k = first + 1; k < drumKindCount; ++k) {
      if (kinds[k].empty()) continue;
      if (nextFree < freeChannels.size()) {
        drumKindChannel[k] = freeChannels[nextFree++];
        owner[drumKindChannel[k]] = ch;
        continue;
      }
      // Follows the fallback chain until it meets a kind that has a channel, or the kick, where
      // every chain ends. If the kick has no channel either, the first kind steps in, which always
      // has one. Kinds are placed in ascending order, so the kind joined is one handled earlier.
      int target = fallback[k];
      while (drumKindChannel[target] < 0 && target != drumKick) target = fallback[target];
      if (drumKindChannel[target] < 0) target = first;
      drumKindChannel[k] = drumKindChannel[target];
      warn(std::string("no free song channel for the ") + drumKindInfo(k).name + ": they play on channel " +
           std::to_string(drumKindChannel[k]) + " with the " + drumKindInfo(target).name);
    }
    for (int k = 0; k < drumKindCount; ++k) {
      if (kinds[k].empty()) continue;
      SongChannel& c = channels[drumKindChannel[k]];
      // The first kind to reach a channel names it and brings the controllers. As hosts are
      // visited before the kinds that joined them, the label is the host's. Each channel gets its
      // own copy of the controllers, so a change on the drum channel acts on all kinds; bends are
      // not copied.
      if (!c.used) {
        c.used = true;
        c.drums = true;
        c.label = drumKindInfo(k).name;
        for (int j = 0; j < 7; ++j) c.controllers[j] = m.controllers[j];
      }
      c.spans.insert(c.spans.end(), kinds[k].begin(), kinds[k].end());
    }
  }

  void channelWarnings() {
    // Covers every MIDI channel that has something to report, also one whose notes were all
    // dropped and that has no song channel. Channels are named as in the file, not by song
    // channel.
    for (int ch = 0; ch < 16; ++ch) {
      const MidiChannel& m = midi[ch];
      const std::string name = midiChannelName(ch);
      if (m.keys.overlaps > 0)
        warn(name + ": " + plural(m.keys.overlaps, "note-on", "note-ons") + " of a key already sounding: each ends the note before");
      if (m.keys.doubled > 0)
        warn(name + ": " + plural(m.keys.doubled, "note-on", "note-ons") + " of a key struck on the same tick: played once");
      if (m.keys.hanging > 0)
        warn(name + ": " + plural(m.keys.hanging, "note", "notes") + " without a note-off, held to the end (tick " +
             std::to_string(endTick) + ")");
      if (m.keys.strays > 0) warn(name + ": " + plural(m.keys.strays, "note-off", "note-offs") + " of a silent key ignored");
      if (m.pressure > 0) warn(name + ": " + plural(m.pressure, "pressure event", "pressure events") + " dropped: the engine has no aftertouch");
      if (!m.droppedControllers.empty()) {
        std::string list;
        for (const auto& [number, count] : m.droppedControllers)
          list += (list.empty() ? "" : ", ") + std::to_string(number) + " (" + std::to_string(count) + ")";
        warn(name + ": controllers dropped, the song keeps 1..7 (--cc N:K maps one onto them): " + list);
      }
    }
  }

  // The largest distance between two events of one lane, and the last tick.
  void extent(uint64_t& largestGap, uint64_t& lastTick) const {
    largestGap = 0;
    lastTick = 0;
    // Each lane is measured from tick 0, so the wait before its first event counts as a gap:
    // events at 300 and 500 give 300. Starts and ends of notes share one lane and interleave,
    // hence the sort.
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
    // Tempo records count towards the last tick but not towards the gap, since build repeats a
    // record where two lie too far apart.
    for (const TempoState& t : tempos) lastTick = std::max(lastTick, t.tick);
  }

  // Ticks the image cannot hold (a lane's 24-bit deltas, 32-bit ticks) are counted anew with fewer
  // ticks per beat: exactly when every tick is a multiple of the factor, else rounded to the nearest.
  bool rescale(std::string& error) {
    uint64_t gap, last;
    extent(gap, last);
    if (gap <= maxLaneDelta && last <= maxSongTick) return true;
    // Ends as the largest number that divides the ticks per beat and every tick in use. Dividing
    // by one of its factors loses nothing.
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
    // Both quotients are rounded up, giving the smallest divisor that could bring gap and last
    // tick within bounds. A gap of 20000000 needs 2, as 16777215 is the most a delta holds. Past
    // the early return the result is at least 2.
    uint64_t needed = std::max((gap + maxLaneDelta - 1) / maxLaneDelta, (last + maxSongTick - 1) / maxSongTick);
    uint64_t newTicksPerBeat = 0;
    bool exact = false;
    // Takes the smallest exact factor that is large enough, to keep as much resolution as
    // possible. With 480 ticks per beat, needed = 2 and common = 6, the factor is 2 and the song
    // counts 240 per beat.
    for (uint64_t factor = needed; factor <= common; ++factor)
      if (common % factor == 0) {
        newTicksPerBeat = ticksPerBeat / factor;
        exact = true;
        break;
      }
    // An exact candidate fits at once. A rounded one can miss, because rounding may stretch a gap
    // by a tick past the limit, so the loop steps down one tick per beat at a time until a
    // candidate fits or none is left.
    for (uint64_t candidate = exact ? newTicksPerBeat : ticksPerBeat / needed;; --candidate) {
      if (candidate == 0) {
        error = "the file's events lie too far apart for a song, even at 1 tick per beat";
        return false;
      }
      auto scaled = [&](uint64_t t) {
        // A 64-bit tick times the candidate can exceed 64 bits, hence Int128. Adding half the
        // divisor rounds halves up: from 480 to 240 per beat, tick 3 gives (2 * 3 * 240 + 480) /
        // 960 = 2.
        Int128 product = static_cast<Int128>(t) * static_cast<Int128>(candidate);
        return static_cast<uint64_t>((2 * product + ticksPerBeat) / (2 * static_cast<Int128>(ticksPerBeat)));
      };
      // Each candidate is tried on a copy scaled from the original ticks, so a failed one leaves
      // no rounding behind for the next.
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
      // Copied member by member, because the reference members rule out assigning the whole
      // Importer.
      for (int c = 0; c < 16; ++c) channels[c] = copy.channels[c];
      tempos = copy.tempos;
      ticksPerBeat = candidate;
      return true;
    }
  }

  // Notes of one pitch on one channel take turns: a note ends where the next one of its pitch starts,
  // two starting together are one, and a note of no length sounds for a tick.
  void settleNotes(int ch, SongChannel& c) {
    // Sorting by pitch, then start, puts the next note of the same pitch right behind each note.
    // This has to run after rescale, where rounding can make two starts meet or leave a short note
    // without length.
    std::sort(c.spans.begin(), c.spans.end(), [](const Span& a, const Span& b) {
      if (a.note != b.note) return a.note < b.note;
      return a.start < b.start;
    });
    std::vector<Span> kept;
    uint64_t doubles = 0, cut = 0, lengthened = 0;
    for (size_t i = 0; i < c.spans.size(); ++i) {
      Span s = c.spans[i];
      const Span* next = i + 1 < c.spans.size() && c.spans[i + 1].note == s.note ? &c.spans[i + 1] : nullptr;
      // Of notes that start together the last in sort order survives. Dealing with them first
      // means that below next starts at least one tick later, so neither the added tick nor the
      // cut can give an overlap or an empty note. Spans 0..10 and 8..8 of one pitch become 0..8
      // and 8..9.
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

  // A program change in the engine clears controllers 1..6, where in MIDI they keep their values:
  // the values in force are sent again right after the change.
  static void keepControllers(SongChannel& c) {
    // Indices 0..5 are controllers 1..6; the seventh lane is left alone. Both the lane and the
    // programs must be in tick order, since i only moves forward.
    for (int k = 0; k < 6; ++k) {
      std::vector<TimedValue>& lane = c.controllers[k];
      std::vector<TimedValue> added;
      size_t i = 0;
      int value = 0;
      for (const TimedValue& p : c.programs) {
        while (i < lane.size() && lane[i].tick < p.tick) value = lane[i++].values[0];
        bool setThere = i < lane.size() && lane[i].tick == p.tick;
        // Nothing is sent for a value of 0, which the clearing leaves anyway, nor where the file
        // sets the controller on that very tick. Controller 1 at 64 from tick 100 and a program
        // change at 480 add the value 64 at tick 480.
        if (value != 0 && !setThere) added.push_back({p.tick, {static_cast<uint8_t>(value), 0}});
      }
      lane.insert(lane.end(), added.begin(), added.end());
      std::stable_sort(lane.begin(), lane.end(), [](const TimedValue& a, const TimedValue& b) { return a.tick < b.tick; });
    }
  }

  static std::vector<LaneEvent> laneOf(const std::vector<TimedValue>& events) {
    std::vector<LaneEvent> lane;
    for (const TimedValue& e : events) lane.push_back({static_cast<uint32_t>(e.tick), {e.values[0], e.values[1]}});
    return lane;
  }

  bool build(std::string& error) {
    timing();
    readEvents();
    std::vector<int> owner(16, -1);
    // Melodic channels claim their places first, so that the drum kinds spread only over channels
    // left free. A negative drumChannel matches no channel, and all 16 are then melodic.
    for (int ch = 0; ch < 16 && error.empty(); ++ch)
      if (ch != options.drumChannel) placeMelodic(ch, owner, error);
    if (error.empty() && options.drumChannel >= 0) placeDrums(owner, error);
    if (!error.empty()) return false;
    // Comes before rescale because the warning on hanging notes quotes endTick, a tick of the
    // file.
    channelWarnings();
    if (!rescale(error)) return false;

    // Programs: a melodic channel's General MIDI programs are the song's program numbers; the drum
    // kinds take the highest numbers no melodic channel uses, one per patch.
    std::set<int> melodicPrograms = {0};
    for (int ch = 0; ch < 16; ++ch) {
      SongChannel& c = channels[ch];
      if (!c.used || c.drums) continue;
      // A note must not start before its channel has a program. With the first note at 0 and the
      // first program change at 480, program 0 is put in at tick 0; a change on the tick of the
      // first note is early enough.
      uint64_t firstNote = UINT64_MAX;
      for (const Span& s : c.spans) firstNote = std::min(firstNote, s.start);
      if (c.programs.empty() || c.programs[0].tick > firstNote) c.programs.insert(c.programs.begin(), {0, {0, 0}});
      for (const TimedValue& p : c.programs) melodicPrograms.insert(p.values[0]);
    }
    std::map<std::string, int> drumPrograms;  // patch -> program
    std::vector<std::string> drumPatchOrder;
    std::map<int, std::vector<int>> drumProgramChannels;
    // Counts down past numbers the melodic channels use, since a program number can name only one
    // patch. If they use 127, the first drum patch gets 126. Kinds with the same patch share a
    // number.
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
      // Works on the final ticks and programs: keepControllers has to see program changes inserted
      // above as well as those of the file.
      settleNotes(ch, c);
      keepControllers(c);
      std::vector<Span>& spans = c.spans;
      std::vector<std::pair<uint64_t, LaneEvent>> notes;  // sort key: tick * 2 + (note-on), then pitch
      // A note ending at tick 480 sorts by 960 and one starting there by 961, so the off comes
      // before the on, and key / 2 gives 480 for both. Otherwise the off of one note could silence
      // the next of the same pitch. Velocity 0 marks the off.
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
    // Measured again, since settling has moved the ends of notes. The length is that of the last
    // lane event or tempo, so silence at the end of the file's tracks is not kept.
    uint64_t gap, last;
    extent(gap, last);
    imageSpec.lengthTicks = static_cast<uint32_t>(last);
    imageSpec.globals.resize(globalParamCount);
    for (int k = 0; k < globalParamCount; ++k) imageSpec.globals[k] = globalParams()[k].defaultValue;
    for (const char* setting : {"master.comp.mode=1", "master.comp.threshold=76", "master.comp.ratio=112", "master.comp.lookahead=4", "master.comp.gain=54",
                                "master.comp.attack=4", "master.comp.release=40"}) {
      std::string text = setting;
      size_t eq = text.find('=');
      // Every name in the list must be one findGlobalParam knows, as its result is used directly,
      // and every value must fit a byte.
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
      // Pads to 32 characters so the comments line up, and by at least one space when the text is
      // longer.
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
    // drumPatchOrder lists patches in order of kind, where the map would give them by name.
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
    // A channel mapped to its own number does not count as moved.
    for (int ch = 0; ch < 16; ++ch) moved = moved || (options.channelMap[ch] >= 0 && options.channelMap[ch] != ch);
    pre += moved ? ", except as --map moved them" : "";
    pre += drumPrograms.empty() ? ".\n" : "; the drums of " + midiChannelName(options.drumChannel) + " are split by kind.\n";
    return true;
  }
};

}  // namespace

bool importMidi(const MidiFile& file, const MidiImportOptions& options, MidiImport& song, std::string& error) {
  // Clears whatever song and error held before. When build returns false, song may be partly
  // filled, for instance with warnings, and is not a usable song.
  song = MidiImport{};
  error.clear();
  Importer importer(file, options, song);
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
