#pragma once
#include <array>
#include <cstdint>

#include "synth/param_schema.h"

// Byte layout of a Patch (one sound definition) and the PatchMap that holds the song's Patches by
// program number, and the step of the modulation matrix shared by voice and channel routes.
namespace patch {

// Route sources of a voice; channel routes use only velocity (their own meaning) and controllers.
constexpr uint8_t sourceVelocity = schema::routeSource("velocity");
constexpr uint8_t sourceLastController = schema::routeSource("cc7");
constexpr uint8_t sourceEnvelope1 = schema::routeSource("env1");
constexpr uint8_t sourceEnvelope2 = schema::routeSource("env2");
constexpr uint8_t sourceLfo1 = schema::routeSource("lfo1");
constexpr uint8_t sourceLfo2 = schema::routeSource("lfo2");

inline uint32_t readLe32(const uint8_t* word) {
  return static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
         static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
}

// The Patch of program p: the PatchMap's start plus entry p of its offset table.
inline const uint8_t* find(const uint8_t* patchMap, uint32_t program) {
  return patchMap + readLe32(patchMap + 4 * program);
}

// The highest stored byte each Patch position takes, as the image validator holds a song's Patches
// to; a position the table does not name takes any byte.
constexpr std::array<uint8_t, schema::routesPosition> patchByteLimits = [] {
  std::array<uint8_t, schema::routesPosition> limits{};
  limits.fill(255);
  for (const schema::Param& param : schema::patchTable) limits[param.position] = param.maxValue;
  return limits;
}();

// True when program's Patch lies whole inside a PatchMap of mapBytes and every byte is in its range:
// what the validator checks for the programs a song selects, for a program that arrives by other
// means (a host's own MIDI).
inline bool patchUsable(const uint8_t* patchMap, uint32_t mapBytes, uint32_t program) {
  if (mapBytes < 4 || program > (mapBytes - 4) / 4) return false;
  const uint32_t offset = readLe32(patchMap + 4 * program);
  if (offset > mapBytes || mapBytes - offset < schema::routesPosition) return false;
  const uint8_t* bytes = patchMap + offset;
  if (schema::routesPosition + schema::routeSize * uint32_t{bytes[schema::routeCountPosition]} > mapBytes - offset) {
    return false;
  }
  for (int i = 0; i < schema::routesPosition; ++i)
    if (bytes[i] > patchByteLimits[i]) return false;
  return true;
}

// One route's move of a parameter, for voice and channel routes alike: amount 64 is no change, 0
// subtracts the whole source value, 127 adds 63/64 of it; the result is held to the parameter scale
// 0..128 (-0 becomes 0).
inline float modulate(float param, float source, uint8_t amount) {
  const float factor = static_cast<float>(static_cast<int32_t>(amount) - 64) * 0.015625f;
  float moved = param + source * factor;
  if (moved <= 0.0f) {
    moved = 0.0f;
  } else if (moved > 128.0f) {
    moved = 128.0f;
  }
  return moved;
}

}  // namespace patch
