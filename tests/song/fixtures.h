#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "authoring/image_writer.h"

// A PatchMap of count Patches of 86 bytes each, no routes, after an offset table in program order.
inline std::vector<uint8_t> plainPatchMap(uint32_t count) {
  std::vector<uint8_t> map(4 * count + 86 * count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = 4 * count + 86 * i;
    for (int b = 0; b < 4; ++b) map[4 * i + b] = static_cast<uint8_t>(offset >> (8 * b));
    map[offset + 84] = 1;  // polyphony
  }
  return map;
}

inline LaneEvent event(uint32_t tick, uint8_t first, uint8_t second = 0) { return LaneEvent{tick, {first, second}}; }

// A valid song: 22 GlobalParams bytes and a PatchMap covering programs 0..count-1, no events yet.
inline SongImageSpec emptySpec(uint32_t patches = 1) {
  SongImageSpec imageSpec;
  imageSpec.globals.assign(22, 64);
  imageSpec.patchMap = plainPatchMap(patches);
  return imageSpec;
}

inline std::vector<uint8_t> writeOrDie(const SongImageSpec& imageSpec) {
  std::vector<uint8_t> out;
  std::string error;
  if (!writeSongImage(imageSpec, out, error)) return {};
  return out;
}

// A small song that exercises every lane kind, two tempo records, running values and a speech text.
inline SongImageSpec smallSong() {
  SongImageSpec imageSpec = emptySpec(3);
  imageSpec.lengthTicks = 300;
  imageSpec.tempos = {{0, 500000}, {128, 400000, 3, 4, 24}};
  ChannelLanes& lead = imageSpec.channels[0];
  lead.programs = {event(0, 1), event(192, 2)};
  lead.notes = {event(0, 60, 100), event(64, 60, 0), event(64, 64, 90), event(128, 64, 0), event(128, 67, 80),
                event(300, 67, 0)};
  lead.controllers[0] = {event(0, 10), event(32, 20), event(32, 30)};
  lead.controllers[6] = {event(16, 100)};
  lead.bends = {event(96, 0, 64), event(100, 127, 127)};
  ChannelLanes& bass = imageSpec.channels[3];
  bass.notes = {event(0, 36, 127), event(250, 36, 0)};
  ChannelLanes& voice = imageSpec.channels[15];
  voice.notes = {event(10, 48, 100), event(200, 48, 0)};
  imageSpec.texts = {"nay-n lae-mps"};
  return imageSpec;
}
