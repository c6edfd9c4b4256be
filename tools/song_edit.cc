/*
 * Makes a loaded song start at a chosen tick or silences some of its channels, and works out
 * positions, note counts and times in it. An edit unpacks the image into a SongImageSpec, changes
 * that, writes a new image and validates it; only then does the LoadedSong change, so a refused
 * edit leaves the song as it was. The text parsers yield the tick and the channel bits that a
 * SongEdit holds. A start tick moves to tick 0, so ticks worked out before such an edit no longer
 * fit the song after it.
 */
#include "tools/song_edit.h"

#include <cstdlib>
#include <vector>

#include "authoring/bar_grid.h"
#include "authoring/image_writer.h"
#include "speech/speech_controls.h"

namespace {

SongImageSpec readSpec(const LoadedSong& song) {
  SongImageSpec imageSpec;
  std::string ignored;
  readSongImage(song.image, song.size, imageSpec, ignored);  // the song was validated when it was loaded
  return imageSpec;
}

// The events of one lane from tick on, shifted to start there; the values that stand at the tick
// (the last event before it) come first, on the new tick 0.
void startLaneAt(std::vector<LaneEvent>& lane, uint64_t tick, bool textLane) {
  std::vector<LaneEvent> kept;
  const LaneEvent* last = nullptr;
  const LaneEvent* lastText = nullptr;  // on the speech channel controller 4 selects texts and speeds
  for (const LaneEvent& e : lane) {
    // The lane has to be in ascending tick order: the scan ends at the first event on or after
    // tick, and the last one passed is the one still standing.
    if (e.tick >= tick) break;
    // A text choice and a speed share this lane, so each is remembered separately; with a single
    // pointer the later one would hide the other.
    if (textLane && e.values[0] <= speech_controls::lastText) {
      lastText = &e;
    } else {
      last = &e;
    }
  }
  for (const LaneEvent* standing : {lastText, last}) {
    if (standing == nullptr) continue;
    LaneEvent moved = *standing;
    moved.tick = 0;
    kept.push_back(moved);
  }
  // The text was pushed first whatever its place in the lane. Where the other event came earlier,
  // the two change places to keep their original order. Both pointers lead into lane, which
  // therefore stays untouched until the end.
  if (lastText != nullptr && last != nullptr && last < lastText) std::swap(kept[0], kept[1]);
  for (const LaneEvent& e : lane) {
    // An event exactly on tick is kept here and lands on tick 0 behind the standing values, so it
    // has the last word.
    if (e.tick < tick) continue;
    LaneEvent moved = e;
    moved.tick = static_cast<uint32_t>(e.tick - tick);
    kept.push_back(moved);
  }
  lane = std::move(kept);
}

// Drops what lies before tick and moves the rest back by it. With tempo records at 0, 96 and 192
// and tick 100, the record of 96 stands and goes to tick 0, while that of 192 goes to 92.
void startAt(SongImageSpec& imageSpec, uint64_t tick) {
  std::vector<TempoRecordSpec> tempos;
  const TempoRecordSpec* standing = nullptr;
  for (const TempoRecordSpec& t : imageSpec.tempos) {
    if (t.tick <= tick) {
      standing = &t;
      continue;
    }
    TempoRecordSpec moved = t;
    moved.tick = static_cast<uint32_t>(t.tick - tick);
    tempos.push_back(moved);
  }
  // A record on the new tick 0 in any case: the song's first step sounds at its first frame, so a
  // step there keeps the time up to the first note.
  TempoRecordSpec first = standing != nullptr ? *standing : TempoRecordSpec{0, 500000};
  first.tick = 0;
  tempos.insert(tempos.begin(), first);
  // standing points into the old records, so they are replaced only after first has been copied
  // from it.
  imageSpec.tempos = std::move(tempos);
  for (int ch = 0; ch < 16; ++ch) {
    ChannelLanes& lanes = imageSpec.channels[ch];
    std::vector<LaneEvent> notes;
    for (const LaneEvent& e : lanes.notes) {
      if (e.tick < tick) continue;
      LaneEvent moved = e;
      moved.tick = static_cast<uint32_t>(e.tick - tick);
      notes.push_back(moved);
    }
    if (notes.empty()) {
      lanes = ChannelLanes{};  // an image keeps no other events for a channel without notes
      continue;
    }
    lanes.notes = std::move(notes);
    startLaneAt(lanes.programs, tick, false);
    startLaneAt(lanes.bends, tick, false);
    for (int k = 0; k < 7; ++k) startLaneAt(lanes.controllers[k], tick, ch == speechChannel && k == 3);
  }
  // The ticks are unsigned, so a length that ends at or before the start becomes 0 instead of
  // wrapping round.
  imageSpec.lengthTicks = imageSpec.lengthTicks > tick ? static_cast<uint32_t>(imageSpec.lengthTicks - tick) : 0;
}

bool parseNumber(const std::string& text, int64_t& value) {
  // Nine digits at most keep the value below 1,000,000,000, so the tick sums made from it stay
  // well within 64 bits. Signs and spaces fail the digit test.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  value = std::atoll(text.c_str());
  return true;
}

}  // namespace

bool songPositionTick(const LoadedSong& song, const std::string& position, uint64_t& tick, std::string& error) {
  // Parts left out keep these defaults, so "5" means bar 5, beat 1, tick 0.
  int64_t parts[3] = {0, 1, 0};
  size_t count = 0, start = 0;
  for (;;) {
    const size_t colon = position.find(':', start);
    const std::string piece = position.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // The count is tested first, so a fourth part is refused before parts[3] could be touched. A
    // trailing colon leaves an empty piece, which parseNumber refuses.
    if (count == 3 || !parseNumber(piece, parts[count])) {
      error = "\"" + position + "\" is not a position BAR, BAR:BEAT or BAR:BEAT:TICK";
      return false;
    }
    ++count;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts[0] < 1 || parts[1] < 1) {
    error = "bars and beats count from 1";
    return false;
  }
  const SongImageSpec imageSpec = readSpec(song);
  BarGrid grid;
  grid.start(imageSpec.ticksPerBeat);
  for (const TempoRecordSpec& t : imageSpec.tempos) grid.addSignature(t.tick, t.numerator, t.denominator);
  uint64_t barTick = 0;
  if (!grid.barStart(parts[0], barTick)) {
    error = "bar " + std::to_string(parts[0]) + " cannot be placed: a time signature before it has no whole bar of ticks";
    return false;
  }
  // With 24 ticks per beat, "5:3:6" gives 2 * 24 + 6 = 54 ticks into bar 5. The tick part may
  // exceed a beat; only the end of the bar limits the sum.
  const uint64_t within = static_cast<uint64_t>(parts[1] - 1) * imageSpec.ticksPerBeat + static_cast<uint64_t>(parts[2]);
  const BarGrid::Segment* segment = grid.segmentAt(barTick);
  if (segment != nullptr && within >= segment->barTicks) {
    error = "position " + position + " lies beyond the end of bar " + std::to_string(parts[0]);
    return false;
  }
  tick = barTick + within;
  return true;
}

bool parseChannelList(const char* text, uint16_t& channels) {
  channels = 0;
  const std::string list = text;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t dash = item.find('-');
    int64_t first = 0, last = 0;
    // Without a dash, substr takes the whole item. "-3" and "9-" each leave an empty number and
    // are refused.
    if (!parseNumber(item.substr(0, dash), first)) return false;
    last = first;
    if (dash != std::string::npos && !parseNumber(item.substr(dash + 1), last)) return false;
    if (first > 15 || last > 15 || last < first) return false;
    // "0,3,9-11" sets bits 0, 3, 9, 10 and 11, which is 0x0E09. A channel named twice changes
    // nothing. After a failure, channels may hold the items read so far.
    for (int64_t ch = first; ch <= last; ++ch) channels = static_cast<uint16_t>(channels | (1u << ch));
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool applySongEdit(LoadedSong& song, const SongEdit& edit, std::string& error) {
  if (!edit.fromBar && edit.silenced == 0) return true;
  SongImageSpec imageSpec = readSpec(song);
  if (edit.fromBar) {
    uint64_t lastTick = 0;
    for (const ChannelLanes& lanes : imageSpec.channels)
      if (!lanes.notes.empty()) lastTick = std::max<uint64_t>(lastTick, lanes.notes.back().tick);
    // A start on the last note event itself is allowed, so at least one channel keeps its notes
    // through startAt.
    if (edit.fromTick > lastTick) {
      error = "the song's last note is at tick " + std::to_string(lastTick) + ", before tick " +
              std::to_string(edit.fromTick) + " where it would start";
      return false;
    }
    startAt(imageSpec, edit.fromTick);
  }
  for (int ch = 0; ch < 16; ++ch) {
    if ((edit.silenced >> ch & 1) == 0) continue;
    // The events stay in the lane with velocity 0, so the channel is not emptied and noteOnCount
    // gives 0 for it.
    for (LaneEvent& e : imageSpec.channels[ch].notes) e.values[1] = 0;
  }
  std::vector<uint8_t> bytes;
  if (!writeSongImage(imageSpec, bytes, error)) return false;
  std::string message;
  ImageLayout layout;
  // Besides checking the new bytes, this fills the layout that noteOnCount relies on; the old
  // layout would not fit the new image.
  if (!validateSongImage(bytes.data(), bytes.size(), message, &layout)) {
    error = message;
    return false;
  }
  song.bytes = std::move(bytes);
  // The pointer is taken after the move, from the vector that now owns the bytes.
  song.image = song.bytes.data();
  song.size = song.bytes.size();
  song.layout = layout;
  return true;
}

uint32_t noteOnCount(const LoadedSong& song, int channel) {
  // The velocities are plane 4 of the lane, delta-coded mod 256.
  const LaneLayout& lane = song.layout.tracks[channel].lanes[0];
  const uint8_t* velocities = song.image + lane.planes + 4 * static_cast<size_t>(lane.count);
  uint8_t velocity = 0;
  uint32_t noteOns = 0;
  for (uint32_t i = 0; i < lane.count; ++i) {
    // The sum wraps at 256 by design: stored bytes 100, 156, 90 decode to 100, 0, 90, which makes
    // two note-ons.
    velocity = static_cast<uint8_t>(velocity + velocities[i]);
    if (velocity != 0) ++noteOns;
  }
  return noteOns;
}

double songSecondsAt(const LoadedSong& song, uint64_t tick) {
  const SongImageSpec imageSpec = readSpec(song);
  double seconds = 0;
  uint64_t at = 0;
  double beatSeconds = 0.5;  // 120 beats per minute until the first record
  for (const TempoRecordSpec& t : imageSpec.tempos) {
    if (t.tick >= tick) break;
    // Each stretch counts at the tempo in force before the record. With 24 ticks per beat, 0.5 s
    // beats from tick 0 and 1 s beats from tick 48, tick 96 lies at 1 + 2 = 3 seconds.
    seconds += static_cast<double>(t.tick - at) / imageSpec.ticksPerBeat * beatSeconds;
    at = t.tick;
    beatSeconds = t.microsecondsPerBeat * 1e-6;
  }
  return seconds + static_cast<double>(tick - at) / imageSpec.ticksPerBeat * beatSeconds;
}
