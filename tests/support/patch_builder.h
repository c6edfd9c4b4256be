#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "synth/param_schema.h"

// Builds Patch bytes and PatchMaps for engine tests.
namespace testsupport {

// A Patch byte's position by the parameter's name in the song format ("osc3.colour").
consteval int at(std::string_view name) { return schema::patchPosition(name); }

// Positions used by many tests: each group by its first byte.
constexpr int pan = at("pan");
constexpr int voiceTranspose = at("transpose");
constexpr int osc1 = at("osc1.mode");
constexpr int osc2 = at("osc2.mode");
constexpr int osc3 = at("osc3.mode");
constexpr int filter1 = at("filter1.mode");
constexpr int filter2 = at("filter2.mode");
constexpr int filterRouting = at("filter.routing");
constexpr int filterBalance = at("filter.balance");
constexpr int distortion = at("dist.mode");
constexpr int env1 = at("env1.attack");
constexpr int env2 = at("env2.attack");
constexpr int lfo1 = at("lfo1.wave");
constexpr int lfo2 = at("lfo2.wave");
constexpr int phaseReset = at("phase_reset");
constexpr int channelVolume = at("volume");
constexpr int chorusAmount = at("chorus.amount");  // 64 is dry
constexpr int polyphony = at("polyphony");

struct TestPatch {
  uint8_t bytes[schema::patchParamCount] = {};  // parameters and polyphony; the route count comes from routes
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
