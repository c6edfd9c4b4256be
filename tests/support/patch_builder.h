#pragma once
#include <array>
#include <cstdint>
#include <vector>

// Builds Patch bytes and PatchMaps for engine tests.
namespace testsupport {

// Voice parameter positions used by tests.
enum PatchPosition : int {
  pan = 0,
  voiceTranspose = 1,
  osc1 = 2,  // mode, ring, transpose, detune, colour, level
  osc2 = 8,
  osc3 = 14,
  filter1 = 20,
  filter2 = 23,
  filterRouting = 26,
  filterBalance = 27,
  distortion = 28,
  env1 = 32,  // attack, decay, sustain, sustain time, release, gain
  env2 = 38,
  lfo1 = 44,  // mode, key sync, one-shot, rate, phase, polarity, amount
  lfo2 = 51,
  phaseReset = 58,
  channelVolume = 59,
  chorusAmount = 68,  // 64 is dry
  polyphony = 84,
};

struct TestPatch {
  uint8_t bytes[85] = {};  // parameters and polyphony; the route count comes from routes
  std::vector<std::array<uint8_t, 3>> routes;

  TestPatch& set(int position, uint8_t value) {
    bytes[position] = value;
    return *this;
  }
  TestPatch& route(uint8_t source, uint8_t amount, uint8_t destination) {
    routes.push_back({source, amount, destination});
    return *this;
  }
};

// A centred sine on oscillator 1 at full level, no transposes, bypassed filters and distortion, an
// envelope 1 that jumps to full level and holds, LFO amounts 0, channel volume 127, a dry chorus and
// every other channel effect off, polyphony 4.
TestPatch sinePatch();

// The PatchMap bytes: offset table, then the Patches in program order.
std::vector<uint8_t> buildPatchMap(const std::vector<TestPatch>& patches);

}  // namespace testsupport
