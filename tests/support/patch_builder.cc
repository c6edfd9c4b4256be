/*
 * Produces patches in the byte layout the engine reads: sinePatch gives tests a plain sound to
 * alter, and buildPatchMap packs patches behind a table of offsets.
 */
#include "tests/support/patch_builder.h"

#include <cstddef>

namespace testsupport {

TestPatch sinePatch() {
  TestPatch p;
  p.set(pan, 64).set(voiceTranspose, 64);
  p.set(at("osc1.transpose"), 64).set(at("osc1.detune"), 64);
  p.set(at("osc2.transpose"), 64).set(at("osc2.detune"), 64);
  p.set(at("osc3.transpose"), 64).set(at("osc3.detune"), 64);
  p.set(osc1, 3).set(at("osc1.level"), 127);
  p.set(filterBalance, 64);
  p.set(at("env1.attack"), 0).set(at("env1.decay"), 64).set(at("env1.sustain"), 127);
  p.set(at("env1.sustain_time"), 64).set(at("env1.release"), 64);
  p.set(at("env2.attack"), 0).set(at("env2.decay"), 64).set(at("env2.sustain"), 127);
  p.set(at("env2.sustain_time"), 64).set(at("env2.release"), 64);
  p.set(at("env1.gain"), 127);
  p.set(channelVolume, 127).set(chorusAmount, 64);
  p.set(polyphony, 4);
  return p;
}

std::vector<uint8_t> buildPatchMap(const std::vector<TestPatch>& patches) {
  // Reserves a four-byte offset for each patch, so the first patch of two starts at byte 8.
  std::vector<uint8_t> map(4 * patches.size());
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const uint32_t offset = static_cast<uint32_t>(map.size());
    // Offsets count from the start of the map and are stored low byte first; offset 8 becomes 8,
    // 0, 0, 0. Patches vary in length with their routes, so map.size() supplies each start.
    for (int b = 0; b < 4; ++b) map[4 * i + b] = static_cast<uint8_t>(offset >> (8 * b));
    const TestPatch& p = patches[i];
    map.insert(map.end(), p.bytes, p.bytes + sizeof p.bytes);
    map.push_back(static_cast<uint8_t>(p.routes.size()));
    for (const auto& r : p.routes) map.insert(map.end(), r.begin(), r.end());
  }
  return map;
}

}  // namespace testsupport
