/*
 * Turns a song image into an in-memory MIDI file whose events still carry absolute ticks; delta
 * times are left to writeMidiFile. The tick scale is settled first, because the ticks placed in
 * the result, the song's length included, go through it. Tempo records then make the first track,
 * and each channel with notes has its lanes gathered into one list, sorted into playing order and
 * copied to its own track. A shared end tick grows along the way, so the end-of-track events can
 * be added only after the last channel. Time signatures, zero tempos and low notes that cannot be
 * written are left out with a warning rather than stopping the export.
 */
#include "authoring/midi_export.h"

#include <algorithm>
#include <numeric>

#include "authoring/int128.h"

namespace {

constexpr uint32_t maxDivision = 0x7FFF;  // ticks per quarter note in the header's division word

// An event with what orders it on its tick: the Sequencer sends one event of a program, controller or
// bend lane per step, and every note of the tick in the first step; within a step programs come first,
// then controllers 1..7, bend, notes.
struct Ordered {
  // Already scaled to the file's division, unlike the ticks in the image's lanes.
  uint64_t tick;
  uint32_t step;
  int kind;  // 0 program, 1..7 controller, 8 bend, 9 note
  // Position in the list when the event was added; it settles ties between events equal in tick,
  // step and kind, such as the notes of a chord.
  size_t sequence;
  MidiEvent event;
};

// The number counts from 0, so "song channel 0" is what MIDI tools show as channel 1.
std::string channelName(int channel) {
  std::string name = "song channel ";
  return name += std::to_string(channel);
}

// Converts a tick by the ratio to / from. Adding half the divisor before dividing rounds halves
// up: from 48000 to 24000, tick 3 gives (2 * 72000 + 48000) / 96000 = 2. The product is taken in
// 128 bits because two 64-bit factors can exceed 64.
struct TickScale {
  uint64_t from = 1, to = 1;
  uint64_t operator()(uint64_t tick) const {
    if (from == to) return tick;
    Int128 product = static_cast<Int128>(tick) * static_cast<Int128>(to);
    return static_cast<uint64_t>((2 * product + from) / (2 * static_cast<Int128>(from)));
  }
};

// Ticks per beat above the division word's 32767 are counted anew: exactly when some factor divides
// every tick, else rounded to the nearest tick (halves up).
TickScale divisionFor(const SongImageSpec& imageSpec, std::vector<std::string>& warnings) {
  TickScale scale;
  scale.from = scale.to = imageSpec.ticksPerBeat;
  if (imageSpec.ticksPerBeat <= maxDivision) return scale;
  uint64_t common = imageSpec.ticksPerBeat;
  // Folds a lane's ticks into the common divisor. Tick 0 changes nothing, since gcd(x, 0) is x.
  auto gather = [&](const std::vector<LaneEvent>& lane) {
    for (const LaneEvent& e : lane) common = std::gcd(common, static_cast<uint64_t>(e.tick));
  };
  for (const ChannelLanes& c : imageSpec.channels) {
    gather(c.notes);
    gather(c.programs);
    gather(c.bends);
    for (const auto& lane : c.controllers) gather(lane);
  }
  for (const TempoRecordSpec& t : imageSpec.tempos) common = std::gcd(common, static_cast<uint64_t>(t.tick));
  // The smallest factor that brings the division within the limit, rounded up: 48000 needs 2,
  // giving 24000.
  const uint64_t needed = (imageSpec.ticksPerBeat + maxDivision - 1) / maxDivision;
  bool exact = false;
  // Since common also divides ticksPerBeat, a factor found here divides both the beat and the
  // gathered ticks without remainder. For 48000 with a common divisor of 3, factor 2 fails and 3
  // gives 16000; with a divisor of 1 the loop never runs and ticks are rounded.
  for (uint64_t factor = needed; factor <= common; ++factor)
    if (common % factor == 0) {
      scale.to = imageSpec.ticksPerBeat / factor;
      exact = true;
      break;
    }
  if (!exact) scale.to = imageSpec.ticksPerBeat / needed;
  warnings.push_back("ticks counted anew at " + std::to_string(scale.to) + " per quarter note instead of " +
                     std::to_string(imageSpec.ticksPerBeat) + (exact ? ", exactly" : ", each rounded to the nearest tick (halves up)") +
                     ": a MIDI file holds at most 32767");
  return scale;
}

void putLane(std::vector<Ordered>& events, const std::vector<LaneEvent>& lane, int kind, uint8_t status, const TickScale& scale) {
  uint32_t step = 0;
  for (size_t i = 0; i < lane.size(); ++i) {
    // Counts events of this lane that share a tick, compared before scaling: ticks 96, 96, 120 get
    // steps 0, 1, 0. This relies on the lane being in tick order.
    step = i > 0 && lane[i].tick == lane[i - 1].tick ? step + 1 : 0;
    const LaneEvent& e = lane[i];
    // A controller's number comes from kind and its value from values[0], while a bend passes its
    // LSB and MSB through in the order MIDI sends them.
    MidiEvent event = kind == 0    ? midiChannelEvent(0, status, e.values[0])
                      : kind == 8  ? midiChannelEvent(0, status, e.values[0], e.values[1])
                                   : midiChannelEvent(0, status, static_cast<uint8_t>(kind), e.values[0]);
    event.tick = scale(e.tick);
    events.push_back({event.tick, step, kind, events.size(), event});
  }
}

std::vector<uint8_t> textBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

void exportMidi(const SongImageSpec& imageSpec, const MidiExportOptions& options, MidiExport& result) {
  result = MidiExport{};
  const TickScale scale = divisionFor(imageSpec, result.warnings);
  MidiFile& file = result.file;
  file.format = 1;
  file.division = static_cast<uint16_t>(scale.to);

  uint64_t endTick = scale(imageSpec.lengthTicks);
  std::vector<MidiEvent> tempoTrack = {midiMetaEvent(0, metaTrackName, textBytes("tempo"))};
  // The signature last seen, so that later records that change just the tempo add no time
  // signature event. The first record is handled whatever it holds.
  int numerator = 4, denominator = 4, third = 8;
  for (size_t i = 0; i < imageSpec.tempos.size(); ++i) {
    const TempoRecordSpec& t = imageSpec.tempos[i];
    const uint64_t tick = scale(t.tick);
    endTick = std::max(endTick, tick);
    if (i == 0 || t.numerator != numerator || t.denominator != denominator || t.third != third) {
      int power = 0;
      while (power < 8 && (1 << power) < t.denominator) ++power;
      // MIDI stores the exponent of the denominator: 8 is written as 3, while 6 stops the search
      // at 8, does not match and is left out.
      if (t.numerator == 0 || t.denominator == 0 || (1 << power) != t.denominator)
        result.warnings.push_back("tempo record " + std::to_string(i) + ": time signature " + std::to_string(t.numerator) + "/" +
                                  std::to_string(t.denominator) + " left out: MIDI needs a power of two below the line");
      else
        tempoTrack.push_back(midiMetaEvent(tick, metaTimeSignature, {t.numerator, static_cast<uint8_t>(power), t.third, 8}));
      // Remembered even when the signature was left out, so a run of records with the same one
      // warns once.
      numerator = t.numerator;
      denominator = t.denominator;
      third = t.third;
    }
    if (t.microsecondsPerBeat == 0) {
      result.warnings.push_back("tempo record " + std::to_string(i) + ": a tempo of 0 microseconds per beat left out");
      continue;
    }
    const uint32_t us = t.microsecondsPerBeat;
    // The tempo goes out as three bytes, high byte first: 500000 becomes 07 A1 20.
    tempoTrack.push_back(midiMetaEvent(tick, metaTempo, {static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)}));
  }

  std::vector<std::vector<MidiEvent>> channelTracks;
  for (int ch = 0; ch < 16; ++ch) {
    const ChannelLanes& lanes = imageSpec.channels[ch];
    if (lanes.notes.empty()) continue;
    std::vector<Ordered> events;
    putLane(events, lanes.programs, 0, static_cast<uint8_t>(0xC0 + ch), scale);
    for (int k = 0; k < 7; ++k) putLane(events, lanes.controllers[k], k + 1, static_cast<uint8_t>(0xB0 + ch), scale);
    putLane(events, lanes.bends, 8, static_cast<uint8_t>(0xE0 + ch), scale);
    const int shift = options.keepNumbers ? 0 : 12;
    uint64_t below = 0;
    for (const LaneEvent& e : lanes.notes) {
      int key = e.values[0] - shift;
      if (key < 0) {
        // Only note-ons are counted, so the warning gives notes rather than events; the matching
        // note-offs are dropped by the same test on the key.
        below += e.values[1] > 0;
        continue;
      }
      // A velocity of 0 marks the end of a note in the lane. It becomes a real note-off with
      // release velocity 64, the MIDI default.
      MidiEvent event = e.values[1] > 0 ? midiChannelEvent(scale(e.tick), static_cast<uint8_t>(0x90 + ch), static_cast<uint8_t>(key), e.values[1])
                                        : midiChannelEvent(scale(e.tick), static_cast<uint8_t>(0x80 + ch), static_cast<uint8_t>(key), 64);
      result.noteCount += e.values[1] > 0;
      events.push_back({event.tick, 0, 9, events.size(), event});
    }
    if (below > 0)
      result.warnings.push_back(channelName(ch) + ": " + std::to_string(below) + (below == 1 ? " note" : " notes") +
                                " below note 12 left out: an octave lower they have no MIDI number (--keep-numbers keeps them)");
    // Step is compared before kind: with two programs and a note on one tick, the order is first
    // program, note, second program.
    std::stable_sort(events.begin(), events.end(), [](const Ordered& a, const Ordered& b) {
      if (a.tick != b.tick) return a.tick < b.tick;
      if (a.step != b.step) return a.step < b.step;
      if (a.kind != b.kind) return a.kind < b.kind;
      return a.sequence < b.sequence;
    });
    std::vector<MidiEvent> track = {midiMetaEvent(0, metaTrackName, textBytes(channelName(ch)))};
    for (const Ordered& o : events) {
      track.push_back(o.event);
      endTick = std::max(endTick, o.tick);
    }
    channelTracks.push_back(std::move(track));
  }
  // The tempo track has to be track 0, where format 1 readers look for the tempo map.
  file.tracks.push_back(std::move(tempoTrack));
  for (auto& track : channelTracks) file.tracks.push_back(std::move(track));
  // Every track ends at the song's length, where a MIDI delta (28 bits) reaches it.
  for (auto& track : file.tracks) track.push_back(midiMetaEvent(std::min<uint64_t>(endTick, track.back().tick + 0x0FFFFFFF), metaEndOfTrack, {}));
}
