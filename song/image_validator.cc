/*
 * Checks a song image before it is played and records where its parts lie. validateSongImage runs
 * the Checker's steps one after another on a shared layout: sizes and offsets first, then the
 * values inside the parts, then a replay of the whole song. Later steps index the image through
 * offsets and counts that earlier ones have bounded, so the order of calls matters. The first
 * failing step writes the message, and its false ends the chain. The replay in dryRun mirrors
 * Sequencer::step, so a change to the playing order or message sizes there has to be made here
 * too.
 */
#include "song/image_validator.h"

#include <cstring>

#include "song/sequencer.h"
#include "song/song_image.h"

namespace {

// A summed tick equal to noPendingTick would look like an exhausted lane and end the song early,
// hence the limit one below it.
constexpr uint64_t lastUsableTick = 0xFFFFFFFE;  // 0xFFFFFFFF means nothing pending

std::string str(uint64_t value) { return std::to_string(value); }

const char* const laneNames[lanesPerChannel] = {
    "note lane", "program lane", "bend lane", "controller 1 lane", "controller 2 lane", "controller 3 lane",
    "controller 4 lane", "controller 5 lane", "controller 6 lane", "controller 7 lane"};
// Bytes per event in each lane: three delta planes, then one plane for each value. laneValues gets
// the number of values as planes minus 3.
const uint32_t lanePlanes[lanesPerChannel] = {notePlanes, programPlanes, bendPlanes, controllerPlanes,
                                              controllerPlanes, controllerPlanes, controllerPlanes,
                                              controllerPlanes, controllerPlanes, controllerPlanes};
const char* const valueNames[lanesPerChannel][2] = {
    {"note number", "velocity"}, {"program", ""}, {"LSB", "MSB"}, {"value", ""}, {"value", ""},
    {"value", ""}, {"value", ""}, {"value", ""}, {"value", ""}, {"value", ""}};
// Lane order of the file: notes, programs, bends, then the controllers; the same as the cursor order.

struct Checker {
  const uint8_t* image;
  size_t size;
  // message and layout are references to objects of validateSongImage and its caller, so a Checker
  // must not outlive that call.
  std::string& message;
  ImageLayout& layout;

  // The result is false in every case, so a check can report and stop with a single return
  // statement.
  bool fail(size_t offset, const std::string& what) {
    message = "byte " + str(offset) + ": " + what;
    return false;
  }

  bool word(size_t offset, const std::string& name, uint32_t& value) {
    // The first comparison keeps size - offset from wrapping when offset lies beyond the end. In a
    // file of 10 bytes, a word at 8 has only 10 - 8 = 2 bytes left and is refused.
    if (offset > size || size - offset < 4) {
      return fail(offset, name + " reaches past the end of the file (" + str(size) + " bytes)");
    }
    value = readWord(image + offset);
    return true;
  }

  // length bytes from start must lie inside the file; the failure is reported at the field at offset.
  bool fits(size_t offset, size_t start, uint64_t length, const std::string& what) {
    // Subtracting avoids the sum start + length, which could overflow. It needs start <= size,
    // which callers have because start directly follows a word that was just read successfully.
    if (length > size - start) {
      return fail(offset, what + " needs " + str(length) + " bytes from byte " + str(start) +
                              ", past the end of the file (" + str(size) + " bytes)");
    }
    return true;
  }

  // Every parameter byte of a GlobalParams or Patch block at start within the range its unit takes.
  template <size_t count>
  bool paramBytes(size_t start, const schema::Param (&table)[count], const std::string& block) {
    // The bytes are indexed without a bounds test, so the caller must already have shown that the
    // block fits: sections does so with globalsSize, patches with patchHeaderBytes.
    for (const schema::Param& param : table) {
      const size_t at = start + param.position;
      if (image[at] > param.maxValue) {
        return fail(at, block + " byte " + str(param.position) + " (" + param.name + ") is " + str(image[at]) +
                            ", above " + str(param.maxValue));
      }
    }
    return true;
  }

  bool header();
  bool tracks(size_t& p);
  bool sections(size_t p);
  bool speech(size_t sectionStart);
  bool tempoRecords();
  bool laneValues(bool (&selectable)[128]);
  bool patches(const bool (&selectable)[128]);
  bool dryRun();
  size_t pendingEventOffset(uint32_t tick, const uint32_t (&index)[16][lanesPerChannel],
                            const uint32_t (&nextTick)[16][lanesPerChannel], uint32_t tempoIndex,
                            uint32_t nextTempoTick);
};

std::string laneName(int ch, int lane) { return "channel " + str(ch) + " " + laneNames[lane]; }

bool Checker::header() {
  if (!word(0, "ticksPerBeat", layout.ticksPerBeat) || !word(4, "lengthTicks", layout.lengthTicks) ||
      !word(8, "tempoCount", layout.tempoCount)) {
    return false;
  }
  if (layout.ticksPerBeat == 0) return fail(0, "ticksPerBeat is 0");
  // dryRun and the parser compute this product in 32 bits and use it as a divisor. The largest
  // value that passes is 429496, giving 4294960000; 429497 would wrap.
  if (static_cast<uint64_t>(layout.ticksPerBeat) * 10000 > 0xFFFFFFFFu) {
    return fail(0, "ticksPerBeat " + str(layout.ticksPerBeat) + " times 10000 overflows 32 bits");
  }
  return fits(8, 12, static_cast<uint64_t>(tempoRecordBytes) * layout.tempoCount,
              "tempoCount " + str(layout.tempoCount));
}

// On entry p is the first byte after the tempo map; on success it is the position of globalsSize.
// Each lane's count is read before its planes, because only the count tells where the next lane
// begins.
bool Checker::tracks(size_t& p) {
  for (int ch = 0; ch < 16; ++ch) {
    ImageLayout::Track& track = layout.tracks[ch];
    track.offset = p;
    for (int lane = 0; lane < lanesPerChannel; ++lane) {
      LaneLayout& l = track.lanes[lane];
      l.countOffset = p;
      const std::string name = laneName(ch, lane);
      if (!word(p, name + " count", l.count)) return false;
      p += 4;
      l.planes = p;
      // A channel without notes stores nothing after this count. Its other lanes keep the zeros of
      // the value-initialized layout, and later steps skip the whole channel.
      if (lane == noteLane && l.count == 0) break;
      // Widening before the multiplication matters: a count near 2^32 would otherwise wrap to a
      // small size and pass the check below.
      const uint64_t bytes = static_cast<uint64_t>(lanePlanes[lane]) * l.count;
      if (!fits(l.countOffset, p, bytes, name + " of " + str(l.count) + " events")) return false;
      p += bytes;
    }
  }
  return true;
}

bool Checker::sections(size_t p) {
  uint32_t value;
  layout.globalsSizeOffset = p;
  if (!word(p, "globalsSize", value)) return false;
  // The size is judged as signed, as in parseSongImage: the word 0xFFFFFFFF is -1 here and is
  // reported as below 0, not as too large.
  const int32_t globalsSize = static_cast<int32_t>(value);
  if (globalsSize < 0) return fail(p, "globalsSize " + std::to_string(globalsSize) + " is below 0");
  if (globalsSize > maxGlobalsSize) {
    return fail(p, "globalsSize " + str(value) + " is above " + str(maxGlobalsSize));
  }
  // The parser itself accepts a shorter block. This test also guarantees the bytes that paramBytes
  // reads below.
  if (value < globalParamsBytes) {
    return fail(p, "globalsSize " + str(value) + " is below the " + str(globalParamsBytes) + " bytes the Synth reads");
  }
  if (!fits(p, p + 4, value, "globalsSize " + str(value))) return false;
  layout.globalsSize = value;
  if (!paramBytes(p + 4, schema::globalTable, "GlobalParams")) return false;
  p += 4 + static_cast<size_t>(value);

  layout.patchMapSizeOffset = p;
  if (!word(p, "patchMapSize", value)) return false;
  const int32_t patchMapSize = static_cast<int32_t>(value);
  if (patchMapSize < 0) return fail(p, "patchMapSize " + std::to_string(patchMapSize) + " is below 0");
  if (patchMapSize > maxPatchMapSize) {
    return fail(p, "patchMapSize " + str(value) + " is above " + str(maxPatchMapSize));
  }
  if (!fits(p, p + 4, value, "patchMapSize " + str(value))) return false;
  layout.patchMapSize = value;
  p += 4 + static_cast<size_t>(value);

  layout.speechSizeOffset = p;
  if (!word(p, "speechSize", value)) return false;
  if (!fits(p, p + 4, value, "speechSize " + str(value))) return false;
  layout.speechSize = value;
  layout.end = p + 4 + static_cast<size_t>(value);
  // parseSongImage applies the same test and then ignores the section, so its contents are not
  // checked. Its bytes still had to lie inside the file, since layout.end counts them.
  if (value == 0 || value > maxSpeechSize) return true;  // not used: every text is " "
  return speech(p + 4);
}

// The section is a textCount word, that many offset words, then the texts. Offsets count from the
// start of the section, not of the file.
bool Checker::speech(size_t sectionStart) {
  const uint32_t sectionSize = layout.speechSize;
  if (sectionSize < 4) {
    return fail(layout.speechSizeOffset, "speechSize " + str(sectionSize) + " cannot hold the 4-byte textCount");
  }
  const uint8_t* section = image + sectionStart;
  const uint32_t textCount = readWord(section);
  if (textCount > speechTextSlots) {
    return fail(sectionStart, "textCount " + str(textCount) + " is above " + str(speechTextSlots));
  }
  // With textCount 3 the table takes 4 + 4 * 3 = 16 bytes, so a section of 15 bytes fails here
  // before any offset is read.
  if (4 + 4 * static_cast<uint64_t>(textCount) > sectionSize) {
    return fail(sectionStart, "textCount " + str(textCount) + " needs " + str(4 + 4 * textCount) +
                                  " bytes of offsets, past the end of the " + str(sectionSize) +
                                  "-byte speech section");
  }
  for (uint32_t i = 0; i < textCount; ++i) {
    const size_t field = sectionStart + 4 + 4 * static_cast<size_t>(i);
    const uint32_t offset = readWord(image + field);
    // An offset equal to the section size is refused too, as even an empty text needs its NUL. The
    // search below therefore has at least one byte to look at.
    if (offset >= sectionSize) {
      return fail(field, "speech text " + str(i) + " offset " + str(offset) + " lies past the end of the " +
                             str(sectionSize) + "-byte speech section");
    }
    // The search stops at the end of the section, so a text cannot borrow a NUL from bytes that
    // follow it.
    if (std::memchr(section + offset, 0, sectionSize - offset) == nullptr) {
      return fail(field, "speech text " + str(i) + " at offset " + str(offset) +
                             " has no NUL inside the speech section");
    }
  }
  return true;
}

bool Checker::tempoRecords() {
  const size_t count = layout.tempoCount;
  const uint8_t* map = image + 12;
  // The sum is kept in 64 bits so that passing the 32-bit limit is seen instead of wrapping.
  uint64_t tick = 0;
  for (size_t i = 0; i < count; ++i) {
    tick += readDelta(map + i, layout.tempoCount);
    if (tick > lastUsableTick) {
      return fail(12 + i, "TempoRecord " + str(i) + ": tick " + str(tick) + " is above " + str(lastUsableTick));
    }
    // All deltas come first, three bytes per record, then the words. With 2 records, the word of
    // record 1 is at 12 + 6 + 4 = 22.
    const size_t field = 12 + 3 * count + 4 * i;
    const uint32_t microseconds = readWord(image + field);
    if (microseconds > maxMicrosecondsPerBeat) {
      return fail(field, "TempoRecord " + str(i) + ": " + str(microseconds) + " microseconds per beat is above " +
                             str(maxMicrosecondsPerBeat));
    }
  }
  return true;
}

// Decodes every lane that will be played and leaves in selectable the programs some channel can
// reach, which patches then uses. The entries must be false on entry, as they are only ever set.
bool Checker::laneValues(bool (&selectable)[128]) {
  selectable[0] = true;  // every channel starts on program 0
  for (int ch = 0; ch < 16; ++ch) {
    const ImageLayout::Track& track = layout.tracks[ch];
    if (track.lanes[noteLane].count == 0) continue;
    for (int lane = 0; lane < lanesPerChannel; ++lane) {
      const LaneLayout& l = track.lanes[lane];
      const uint8_t* planes = image + l.planes;
      const size_t n = l.count;
      const int valueCount = lanePlanes[lane] - 3;
      uint64_t tick = 0;
      // Values are stored as differences from the previous event of the lane, starting from 0.
      uint8_t running[2] = {0, 0};
      for (size_t i = 0; i < n; ++i) {
        const std::string where = laneName(ch, lane) + " event " + str(i);
        tick += readDelta(planes + i, l.count);
        if (tick > lastUsableTick) {
          return fail(l.planes + i, where + ": tick " + str(tick) + " is above " + str(lastUsableTick));
        }
        for (int j = 0; j < valueCount; ++j) {
          // The sum wraps at 8 bits, which lets a byte stand for a decrease: 100 followed by 250
          // gives 350 - 256 = 94. Value j of event i lies in plane 3 + j, so for n = 5 the first
          // value of event 2 is at 3 * 5 + 2 = 17.
          running[j] = static_cast<uint8_t>(running[j] + planes[(3 + j) * n + i]);
          if (running[j] > 127) {
            return fail(l.planes + (3 + j) * n + i,
                        where + ": " + valueNames[lane][j] + " " + str(running[j]) + " is above 127");
          }
        }
        // The range check above has already limited the value to 127, the last index of
        // selectable.
        if (lane == programLane) selectable[running[0]] = true;
      }
    }
  }
  return true;
}

bool Checker::patches(const bool (&selectable)[128]) {
  const size_t mapStart = layout.patchMapSizeOffset + 4;
  const uint32_t mapSize = layout.patchMapSize;
  for (uint32_t program = 0; program < 128; ++program) {
    // A program that no playing channel selects may have a missing or malformed entry without
    // failing the image.
    if (!selectable[program]) continue;
    const std::string name = "program " + str(program);
    // The map begins with one offset word per program: program 5 needs bytes 20 to 23, so a map of
    // at least 24 bytes.
    if (4 * static_cast<uint64_t>(program) + 4 > mapSize) {
      return fail(layout.patchMapSizeOffset, name + " has no entry in the " + str(mapSize) + "-byte PatchMap");
    }
    const size_t entry = mapStart + 4 * static_cast<size_t>(program);
    const uint32_t patchOffset = readWord(image + entry);
    // Patch offsets count from the start of the map. Testing the offset first keeps the
    // subtraction from wrapping.
    if (patchOffset > mapSize || mapSize - patchOffset < patchHeaderBytes) {
      return fail(entry, name + ": its Patch at offset " + str(patchOffset) + " does not fit the " + str(mapSize) +
                             "-byte PatchMap");
    }
    // The last header byte holds the number of routes, readable only now that the header is known
    // to fit.
    const uint32_t routeCount = image[mapStart + patchOffset + patchHeaderBytes - 1];
    if (patchHeaderBytes + routeBytes * routeCount > mapSize - patchOffset) {
      return fail(entry, name + ": its Patch at offset " + str(patchOffset) + " with " + str(routeCount) +
                             " routes does not fit the " + str(mapSize) + "-byte PatchMap");
    }
    if (!paramBytes(mapStart + patchOffset, schema::patchTable, name + ": Patch")) return false;
  }
  return true;
}

// Finds the first delta byte of an event pending at tick, for an error message. The cursors must
// already have moved past the current step. dryRun passes a tick taken from one of these cursors,
// so the final return of 0 is not reached from there.
size_t Checker::pendingEventOffset(uint32_t tick, const uint32_t (&index)[16][lanesPerChannel],
                                   const uint32_t (&nextTick)[16][lanesPerChannel], uint32_t tempoIndex,
                                   uint32_t nextTempoTick) {
  if (tempoIndex < layout.tempoCount && nextTempoTick == tick) return 12 + tempoIndex;
  for (int ch = 0; ch < 16; ++ch) {
    if (layout.tracks[ch].lanes[noteLane].count == 0) continue;
    for (int lane = 0; lane < lanesPerChannel; ++lane) {
      const LaneLayout& l = layout.tracks[ch].lanes[lane];
      if (index[ch][lane] < l.count && nextTick[ch][lane] == tick) return l.planes + index[ch][lane];
    }
  }
  return 0;
}

// Plays the song as the Sequencer and the transport would, counting MidiBuffer bytes and frames.
bool Checker::dryRun() {
  // Zero-filled entries of empty lanes look like tick 0, so nextTick counts only while index is
  // below the lane's count.
  uint32_t index[16][lanesPerChannel] = {};
  uint32_t nextTick[16][lanesPerChannel] = {};
  const uint8_t* map = image + 12;
  const uint32_t tempoCount = layout.tempoCount;
  uint32_t nextEventTick = noPendingTick, currentTick = 0, tempoIndex = 0, nextTempoTick = 0;
  uint32_t tempo = defaultTempo;
  if (tempoCount > 0) nextEventTick = nextTempoTick = readDelta(map, tempoCount);
  bool active[16];
  for (int ch = 0; ch < 16; ++ch) {
    active[ch] = layout.tracks[ch].lanes[noteLane].count != 0;
    if (!active[ch]) continue;
    for (int lane = 0; lane < lanesPerChannel; ++lane) {
      const LaneLayout& l = layout.tracks[ch].lanes[lane];
      if (l.count == 0) continue;
      nextTick[ch][lane] = readDelta(image + l.planes, l.count);
      if (nextTick[ch][lane] < nextEventTick) nextEventTick = nextTick[ch][lane];
    }
  }
  const uint32_t divisor = layout.ticksPerBeat * 10000;
  uint64_t frame = 0, remainder = 0;
  layout.steps = 0;
  layout.largestBuffer = 0;
  layout.longestGapFrames = 0;
  layout.longestGapTick = 0;
  // The order in which a step visits a channel's lanes.
  const int visitOrder[lanesPerChannel] = {programLane, firstControllerLane, firstControllerLane + 1,
                                           firstControllerLane + 2, firstControllerLane + 3,
                                           firstControllerLane + 4, firstControllerLane + 5,
                                           firstControllerLane + 6, bendLane, noteLane};
  for (;;) {
    currentTick = nextEventTick;
    nextEventTick = noPendingTick;
    // At most one TempoRecord is applied per step. A following record with delta 0 leaves
    // nextTempoTick at this tick and so causes another step there, zero frames later.
    if (tempoIndex < tempoCount && nextTempoTick == currentTick) {
      tempo = readWord(map + 3 * static_cast<size_t>(tempoCount) + 4 * static_cast<size_t>(tempoIndex)) *
              tempoPerMicrosecond;
      ++tempoIndex;
      if (tempoIndex < tempoCount) nextTempoTick = currentTick + readDelta(map + tempoIndex, tempoCount);
    }
    if (tempoIndex < tempoCount) nextEventTick = nextTempoTick;

    uint32_t bytes = 0;
    // 0 matches no status byte, so the first message of each step counts its own. Three notes of
    // one channel on one tick take 3 + 2 + 2 = 7 bytes, or 8 with the terminator.
    uint32_t runningStatus = 0;
    for (int ch = 0; ch < 16; ++ch) {
      if (!active[ch]) continue;
      for (int lane : visitOrder) {
        const LaneLayout& l = layout.tracks[ch].lanes[lane];
        const uint32_t status = (lane == noteLane ? 0x90 : lane == programLane ? 0xC0 : lane == bendLane ? 0xE0 : 0xB0) + ch;
        const uint32_t dataBytes = lane == noteLane || lane >= firstControllerLane || lane == bendLane ? 2 : 1;
        while (index[ch][lane] < l.count && nextTick[ch][lane] == currentTick) {
          bytes += dataBytes + (status != runningStatus ? 1 : 0);
          runningStatus = status;
          // One byte stays reserved for midiEnd, so 4095 bytes of messages still pass. Beyond that
          // the Sequencer would drop messages.
          if (bytes > midiBufferSize - 1) {
            return fail(l.planes + index[ch][lane], "the step at tick " + str(currentTick) +
                                                        " needs more than the " + str(midiBufferSize) +
                                                        "-byte MidiBuffer");
          }
          ++index[ch][lane];
          if (index[ch][lane] < l.count) {
            nextTick[ch][lane] = currentTick + readDelta(image + l.planes + index[ch][lane], l.count);
          }
          if (lane != noteLane) break;  // one program, controller or bend event per step
        }
        // This must follow the lane's advance. A single-event lane with a second event on this
        // tick brings the same tick back as the next step.
        if (index[ch][lane] < l.count && nextTick[ch][lane] < nextEventTick) nextEventTick = nextTick[ch][lane];
      }
    }
    ++layout.steps;
    if (bytes + 1 > layout.largestBuffer) layout.largestBuffer = bytes + 1;
    // Leaving before the gap is computed makes endFrame the frame of the last step itself.
    if (nextEventTick == noPendingTick) break;

    // Two 32-bit factors cannot overflow the 64-bit product. The tempo is constant across the gap
    // because a TempoRecord's tick always starts a step.
    const uint64_t product = static_cast<uint64_t>(nextEventTick - currentTick) * tempo;
    uint64_t frames = product / divisor;
    remainder += product % divisor;
    // The carried fraction keeps rounding from adding up. With 480 ticks per beat and tempo
    // 220500000, one tick is 45 frames and remainder 4500000 of 4800000; the next tick's sum of
    // 9000000 gives 46 frames and leaves 4200000. Both parts are below divisor, so one subtraction
    // is enough.
    if (remainder >= divisor) {
      remainder -= divisor;
      ++frames;
    }
    if (frames > 0xFFFFFFFFu) {
      return fail(pendingEventOffset(nextEventTick, index, nextTick, tempoIndex, nextTempoTick),
                  "the " + str(frames) + " frames from tick " + str(currentTick) + " to tick " + str(nextEventTick) +
                      " are 2^32 or more");
    }
    if (frames > layout.longestGapFrames) {
      layout.longestGapFrames = static_cast<uint32_t>(frames);
      layout.longestGapTick = currentTick;
    }
    frame += frames;
  }
  layout.endFrame = frame;
  return true;
}

}  // namespace

bool validateSongImage(const uint8_t* image, size_t size, std::string& message, ImageLayout* layoutOut) {
  ImageLayout layout{};
  Checker check{image, size, message, layout};
  size_t p = 0;
  bool selectable[128] = {};
  if (!check.header()) return false;
  p = 12 + static_cast<size_t>(tempoRecordBytes) * layout.tempoCount;
  // Short-circuiting fixes the order: patches needs the programs collected by laneValues, and
  // dryRun adds ticks in 32 bits, relying on the limits already checked.
  if (!check.tracks(p) || !check.sections(p) || !check.tempoRecords() || !check.laneValues(selectable) ||
      !check.patches(selectable) || !check.dryRun()) {
    return false;
  }
  // The caller's layout is written only after every check has passed, so a failure leaves it
  // untouched.
  if (layoutOut != nullptr) *layoutOut = layout;
  return true;
}
