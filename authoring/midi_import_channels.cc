// The first half of a MIDI import: the file's events merged from its tracks and gathered by MIDI
// channel, in the file's own ticks (notes as spans from the key tracker, programs, bends, the
// controllers the song keeps, the tempo map), and each MIDI channel given its song channel, the drum
// channel split by kind of drum. What is dropped or changed on the way is counted here and warned
// about once per channel; turning all of it into a song is the other half's work.
#include <algorithm>

#include "authoring/midi_import.h"
#include "authoring/midi_import_state.h"

namespace midi_import {
namespace {

constexpr uint32_t maxMicrosecondsPerBeat = 9739154;
constexpr int speechChannel = 15;

// The events of all tracks in time order; on one tick, track by track, each in its own order.
std::vector<const MidiEvent*> mergeTracks(const MidiFile& file) {
  std::vector<const MidiEvent*> merged;
  for (const auto& track : file.tracks)
    for (const MidiEvent& event : track) merged.push_back(&event);
  std::stable_sort(merged.begin(), merged.end(), [](const MidiEvent* a, const MidiEvent* b) { return a->tick < b->tick; });
  return merged;
}

std::string labelOf(std::string text) {
  for (char& c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_')) c = '-';
  return text;
}

// The song channel for a MIDI channel, unless another already plays there.
bool claim(std::vector<int>& owner, int songChannel, int midiChannel, std::string& error) {
  if (owner[songChannel] >= 0) {
    error = midiChannelName(owner[songChannel]) + " and " + midiChannelName(midiChannel) + " would both play on song channel " +
            std::to_string(songChannel) + "; move one with --map";
    return false;
  }
  owner[songChannel] = midiChannel;
  return true;
}

}  // namespace

std::string midiChannelName(int channel) { return "MIDI channel " + std::to_string(channel + 1); }

std::string plural(uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void Importer::warn(const std::string& text) { song.warnings.push_back(text); }

void Importer::timing() {
  if (file.division & 0x8000) {
    // SMPTE time counts seconds, not beats: a beat of a whole second (1.001 s at 29.97 frames per
    // second) holds the ticks of that second exactly, and tempo events do not apply.
    int framesPerSecond = -static_cast<int8_t>(file.division >> 8);
    int ticksPerFrame = file.division & 0xFF;
    smpte = true;
    ticksPerBeat = static_cast<uint64_t>(framesPerSecond == 29 ? 30 : framesPerSecond) * ticksPerFrame;
    smpteMicroseconds = framesPerSecond == 29 ? 1001000 : 1000000;
  } else {
    ticksPerBeat = file.division;
  }
}


void Importer::readEvents() {
  std::vector<const MidiEvent*> merged = mergeTracks(file);
  KeyTracker trackers[16];
  for (int ch = 0; ch < 16; ++ch)
    trackers[ch].start(midi[ch].spans, midi[ch].keys, ch == options.drumChannel ? ticksPerBeat : 0);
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
        if (tracker.control(number, e->data[1], e->tick)) break;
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
  for (KeyTracker& tracker : trackers) tracker.finish(endTick);
  if (ignoredTempos > 0)
    warn(plural(ignoredTempos, "tempo event", "tempo events") + " ignored: the file counts time in SMPTE frames");
  if (drumPrograms > 0)
    warn(midiChannelName(options.drumChannel) + ": " + plural(drumPrograms, "program change", "program changes") +
         " (drum kits) ignored");
  // Records that change nothing are left out.
  std::vector<TempoState> kept;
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

int Importer::songChannelOf(int midiChannel) const {
  return options.channelMap[midiChannel] >= 0 ? options.channelMap[midiChannel] : midiChannel;
}

// Notes in song numbers; a channel whose every note is dropped carries nothing.
void Importer::placeMelodic(int ch, std::vector<int>& owner, std::string& error) {
  MidiChannel& m = midi[ch];
  const int shift = options.keepNumbers ? 0 : 12;
  std::vector<Span> spans;
  uint64_t outside = 0;
  for (Span s : m.spans) {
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
void Importer::placeDrums(std::vector<int>& owner, std::string& error) {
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
  int first = -1;
  for (int k = 0; k < drumKindCount; ++k)
    if (!kinds[k].empty() && first < 0) first = k;
  if (first < 0) return;
  int home = songChannelOf(ch);
  if (!claim(owner, home, ch, error)) return;
  drumKindChannel[first] = home;
  std::vector<int> freeChannels;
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
    if (!c.used) {
      c.used = true;
      c.drums = true;
      c.label = drumKindInfo(k).name;
      for (int j = 0; j < 7; ++j) c.controllers[j] = m.controllers[j];
    }
    c.spans.insert(c.spans.end(), kinds[k].begin(), kinds[k].end());
  }
}

void Importer::channelWarnings() {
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

}  // namespace midi_import
