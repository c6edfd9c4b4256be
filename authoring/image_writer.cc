/*
 * Turns a SongImageSpec into the bytes of a song image and back. Numbers in the header and the
 * sizes are 32-bit little-endian words; events and tempo records are stored in planes, with one
 * field of every event lying together, and ticks as differences. writeSongImage appends the parts
 * in a fixed order, and readSongImage has validateSongImage locate them before it undoes the
 * coding. Both directions must agree on plane order and delta rules, so a change to putLane or
 * putTempoMap needs its counterpart in readLane or readSongImage. When writing fails, out holds a
 * partial image and error tells why.
 */
#include "authoring/image_writer.h"

#include <cstring>

#include "song/image_validator.h"
#include "song/sequencer.h"
#include "song/song_image.h"

namespace {

// Ticks are stored as the distance from the previous event in three bytes, so a longer gap is
// refused rather than cut off.
constexpr uint32_t maxDelta = 0xFFFFFF;  // 24-bit delta times

// Lowest byte first, whatever the machine's own byte order: 0x12345678 goes out as 78 56 34 12.
void putWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

const char* const controllerNames[7] = {"controller 1", "controller 2", "controller 3", "controller 4",
                                        "controller 5", "controller 6", "controller 7"};

// Writes one lane: count, three delta planes, then one plane per value.
bool putLane(std::vector<uint8_t>& out, const std::vector<LaneEvent>& events, int valueCount, int channel,
             const char* laneName, std::string& error) {
  const size_t count = events.size();
  putWord(out, static_cast<uint32_t>(count));
  // An index rather than a pointer, because the resize may move the buffer.
  const size_t planes = out.size();
  out.resize(planes + (3 + valueCount) * count);
  uint32_t previousTick = 0;
  // One running value per value plane, starting from 0 in each lane; valueCount can therefore be 2
  // at most.
  uint8_t running[2] = {0, 0};
  for (size_t i = 0; i < count; ++i) {
    const LaneEvent& e = events[i];
    const auto where = [&] {
      return "channel " + std::to_string(channel) + " " + laneName + " event " + std::to_string(i) + " at tick " +
             std::to_string(e.tick);
    };
    // Equal ticks are allowed and give a delta of 0; only a step backwards is refused, as the
    // unsigned difference would wrap.
    if (e.tick < previousTick) {
      error = where() + ": tick is before the previous event's " + std::to_string(previousTick);
      return false;
    }
    const uint32_t delta = e.tick - previousTick;
    if (delta > maxDelta) {
      error = where() + ": delta " + std::to_string(delta) + " does not fit 24 bits";
      return false;
    }
    previousTick = e.tick;
    // A delta of 300 puts 44 in the first plane, 1 in the second and 0 in the third.
    out[planes + i] = static_cast<uint8_t>(delta);
    out[planes + count + i] = static_cast<uint8_t>(delta >> 8);
    out[planes + 2 * count + i] = static_cast<uint8_t>(delta >> 16);
    for (int j = 0; j < valueCount; ++j) {
      if (e.values[j] > 127) {
        error = where() + ": value " + std::to_string(e.values[j]) + " is above 127";
        return false;
      }
      // Values are differences modulo 256: 100 followed by 60 is stored as 100 and 216, and the
      // reader's 100 + 216 = 316 wraps back to 60.
      out[planes + (3 + j) * count + i] = static_cast<uint8_t>(e.values[j] - running[j]);
      running[j] = e.values[j];
    }
  }
  return true;
}

// Writes no count of its own; writeSongImage has put it just before. Unlike lane values, the tempo
// and signature fields are stored as they are, and only the ticks are differences.
bool putTempoMap(std::vector<uint8_t>& out, const std::vector<TempoRecordSpec>& tempos, std::string& error) {
  const size_t count = tempos.size();
  const size_t start = out.size();
  out.resize(start + tempoRecordBytes * count);
  uint32_t previousTick = 0;
  for (size_t i = 0; i < count; ++i) {
    const TempoRecordSpec& r = tempos[i];
    const std::string where = "TempoRecord " + std::to_string(i) + " at tick " + std::to_string(r.tick);
    if (r.tick < previousTick) {
      error = where + ": tick is before the previous record's " + std::to_string(previousTick);
      return false;
    }
    const uint32_t delta = r.tick - previousTick;
    if (delta > maxDelta) {
      error = where + ": delta " + std::to_string(delta) + " does not fit 24 bits";
      return false;
    }
    previousTick = r.tick;
    // Taken after the resize, so it stays valid for the writes below. With 3 records the delta
    // planes start at 0, 3 and 6, the tempo words at 9 and the three single-byte planes at 21, 24
    // and 27.
    uint8_t* map = out.data() + start;
    map[i] = static_cast<uint8_t>(delta);
    map[count + i] = static_cast<uint8_t>(delta >> 8);
    map[2 * count + i] = static_cast<uint8_t>(delta >> 16);
    // The four bytes of one tempo stay together, so that the reader can fetch them with a single
    // readWord.
    for (int b = 0; b < 4; ++b) map[3 * count + 4 * i + b] = static_cast<uint8_t>(r.microsecondsPerBeat >> (8 * b));
    map[7 * count + i] = r.numerator;
    map[8 * count + i] = r.denominator;
    map[9 * count + i] = r.third;
  }
  return true;
}

// True when the channel has notes, whatever else it holds, or when it is entirely empty. A channel
// without notes is written as a lone zero word, which would silently drop its other lanes.
bool channelHasOnlyNotesOrNothing(const ChannelLanes& lanes) {
  if (!lanes.notes.empty()) return true;
  if (!lanes.programs.empty() || !lanes.bends.empty()) return false;
  for (const auto& controller : lanes.controllers) {
    if (!controller.empty()) return false;
  }
  return true;
}

}  // namespace

// Builds a count, a table of offsets from the section's start, and the texts, each ended by a NUL.
// For "ab" and "c" the offsets are 12 and 15, and the section is 17 bytes long. No texts give an
// empty section without even a count. On failure the section may be partly filled.
bool layOutTexts(const std::vector<std::string>& texts, std::vector<uint8_t>& section, std::string& error) {
  section.clear();
  if (texts.empty()) return true;
  if (texts.size() > speechTextSlots) {
    error = std::to_string(texts.size()) + " speech texts are more than " + std::to_string(speechTextSlots);
    return false;
  }
  putWord(section, static_cast<uint32_t>(texts.size()));
  // The first text follows the count word and one offset word per text.
  uint32_t offset = 4 + 4 * static_cast<uint32_t>(texts.size());
  for (const std::string& text : texts) {
    putWord(section, offset);
    offset += static_cast<uint32_t>(text.size()) + 1;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    // A text ends at its first NUL when it is read back, so an embedded one would cut it short.
    if (texts[i].find('\0') != std::string::npos) {
      error = "speech text " + std::to_string(i) + " holds a NUL";
      return false;
    }
    section.insert(section.end(), texts[i].begin(), texts[i].end());
    section.push_back(0);
  }
  if (section.size() > maxSpeechSize) {
    error = "speech section of " + std::to_string(section.size()) + " bytes is above " + std::to_string(maxSpeechSize);
    return false;
  }
  return true;
}

bool writeSongImage(const SongImageSpec& imageSpec, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  // These three words make up the 12 bytes that readSongImage skips to reach the tempo map.
  putWord(out, imageSpec.ticksPerBeat);
  putWord(out, imageSpec.lengthTicks);
  putWord(out, static_cast<uint32_t>(imageSpec.tempos.size()));
  if (!putTempoMap(out, imageSpec.tempos, error)) return false;

  for (int ch = 0; ch < 16; ++ch) {
    const ChannelLanes& lanes = imageSpec.channels[ch];
    if (!channelHasOnlyNotesOrNothing(lanes)) {
      error = "channel " + std::to_string(ch) + " has events but no notes";
      return false;
    }
    if (lanes.notes.empty()) {
      // The zero stands for the note count, and no other lane follows it; the reader likewise
      // skips a channel whose note lane is empty.
      putWord(out, 0);
      continue;
    }
    // The lane order is part of the format: notes, programs, bends, then the seven controllers,
    // with every lane written even when it is empty.
    if (!putLane(out, lanes.notes, 2, ch, "note", error) || !putLane(out, lanes.programs, 1, ch, "program", error) ||
        !putLane(out, lanes.bends, 2, ch, "bend", error)) {
      return false;
    }
    for (int k = 0; k < 7; ++k) {
      if (!putLane(out, lanes.controllers[k], 1, ch, controllerNames[k], error)) return false;
    }
  }

  if (imageSpec.globals.size() > static_cast<size_t>(maxGlobalsSize)) {
    error = "GlobalParams of " + std::to_string(imageSpec.globals.size()) + " bytes are above " +
            std::to_string(maxGlobalsSize);
    return false;
  }
  putWord(out, static_cast<uint32_t>(imageSpec.globals.size()));
  out.insert(out.end(), imageSpec.globals.begin(), imageSpec.globals.end());

  if (imageSpec.patchMap.size() > static_cast<size_t>(maxPatchMapSize)) {
    error = "PatchMap of " + std::to_string(imageSpec.patchMap.size()) + " bytes is above " +
            std::to_string(maxPatchMapSize);
    return false;
  }
  putWord(out, static_cast<uint32_t>(imageSpec.patchMap.size()));
  out.insert(out.end(), imageSpec.patchMap.begin(), imageSpec.patchMap.end());

  std::vector<uint8_t> section;
  // A raw section takes precedence over the texts and is copied as it stands, without the checks
  // of layOutTexts.
  if (imageSpec.rawSpeechSection) {
    section = *imageSpec.rawSpeechSection;
  } else if (!layOutTexts(imageSpec.texts, section, error)) {
    return false;
  }
  putWord(out, static_cast<uint32_t>(section.size()));
  out.insert(out.end(), section.begin(), section.end());
  // Has no size word, so it must come last: the reader takes everything after the speech section
  // as trailing bytes.
  out.insert(out.end(), imageSpec.trailing.begin(), imageSpec.trailing.end());
  return true;
}

namespace {

// Undoes putLane by summing the deltas into absolute ticks and values. The lane's count and plane
// offset are taken as given, so the layout must come from a successful validation of this same
// image.
std::vector<LaneEvent> readLane(const uint8_t* image, const LaneLayout& lane, int valueCount) {
  std::vector<LaneEvent> events(lane.count);
  const uint8_t* planes = image + lane.planes;
  const size_t n = lane.count;
  uint32_t tick = 0;
  uint8_t running[2] = {0, 0};
  for (size_t i = 0; i < n; ++i) {
    tick += planes[i] | planes[n + i] << 8 | planes[2 * n + i] << 16;
    events[i].tick = tick;
    events[i].values[0] = events[i].values[1] = 0;
    for (int j = 0; j < valueCount; ++j) {
      // The cast wraps the sum modulo 256, matching the writer's subtraction.
      running[j] = static_cast<uint8_t>(running[j] + planes[(3 + j) * n + i]);
      events[i].values[j] = running[j];
    }
  }
  return events;
}

}  // namespace

bool readSongImage(const uint8_t* image, size_t size, SongImageSpec& imageSpec, std::string& error) {
  ImageLayout layout;
  // Every offset used below comes from this layout. When validation fails, imageSpec is left
  // untouched.
  if (!validateSongImage(image, size, error, &layout)) return false;
  // Clears whatever the caller's spec held, since the channels and texts below are only filled in
  // where the image has them.
  imageSpec = SongImageSpec{};
  imageSpec.ticksPerBeat = layout.ticksPerBeat;
  imageSpec.lengthTicks = layout.lengthTicks;

  const uint8_t* map = image + 12;
  const size_t tempoCount = layout.tempoCount;
  uint32_t tick = 0;
  for (size_t i = 0; i < tempoCount; ++i) {
    tick += map[i] | map[tempoCount + i] << 8 | map[2 * tempoCount + i] << 16;
    imageSpec.tempos.push_back({tick, readWord(map + 3 * tempoCount + 4 * i), map[7 * tempoCount + i],
                           map[8 * tempoCount + i], map[9 * tempoCount + i]});
  }

  for (int ch = 0; ch < 16; ++ch) {
    const ImageLayout::Track& track = layout.tracks[ch];
    if (track.lanes[noteLane].count == 0) continue;
    ChannelLanes& lanes = imageSpec.channels[ch];
    lanes.notes = readLane(image, track.lanes[noteLane], 2);
    lanes.programs = readLane(image, track.lanes[programLane], 1);
    lanes.bends = readLane(image, track.lanes[bendLane], 2);
    for (int k = 0; k < 7; ++k) lanes.controllers[k] = readLane(image, track.lanes[firstControllerLane + k], 1);
  }

  // The 4 steps over the block's size word.
  const uint8_t* globals = image + layout.globalsSizeOffset + 4;
  imageSpec.globals.assign(globals, globals + layout.globalsSize);
  const uint8_t* patchMap = image + layout.patchMapSizeOffset + 4;
  imageSpec.patchMap.assign(patchMap, patchMap + layout.patchMapSize);

  // The texts are taken only when laying them out again gives back the very same section.
  const uint8_t* section = image + layout.speechSizeOffset + 4;
  const std::vector<uint8_t> raw(section, section + layout.speechSize);
  // A section above the limit could not be laid out again by layOutTexts, so it goes straight to
  // the raw copy.
  if (layout.speechSize > 0 && layout.speechSize <= maxSpeechSize) {
    const uint32_t textCount = readWord(section);
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < textCount; ++i) {
      texts.emplace_back(reinterpret_cast<const char*>(section + readWord(section + 4 + 4 * static_cast<size_t>(i))));
    }
    std::vector<uint8_t> laidOut;
    std::string ignored;
    // A section holding just a zero count, for example, gives no texts and is laid out as nothing,
    // which differs from its 4 bytes, so the raw bytes are kept and writing the spec reproduces
    // them.
    if (layOutTexts(texts, laidOut, ignored) && laidOut == raw) {
      imageSpec.texts = std::move(texts);
    } else {
      imageSpec.rawSpeechSection = raw;
    }
  } else if (layout.speechSize > 0) {
    imageSpec.rawSpeechSection = raw;
  }
  imageSpec.trailing.assign(image + layout.end, image + size);
  return true;
}
