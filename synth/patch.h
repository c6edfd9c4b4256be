#pragma once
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
