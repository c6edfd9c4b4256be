#include "tests/support/patch_builder.h"

#include <cstddef>

namespace testsupport {

TestPatch sinePatch() {
  TestPatch p;
  p.set(pan, 64).set(voiceTranspose, 64);
  for (int osc : {osc1, osc2, osc3}) p.set(osc + 2, 64).set(osc + 3, 64);
  p.set(osc1, 3).set(osc1 + 5, 127);
  p.set(filterBalance, 64);
  for (int env : {env1, env2}) {
    p.set(env + 0, 0).set(env + 1, 64).set(env + 2, 127).set(env + 3, 64).set(env + 4, 64);
  }
  p.set(env1 + 5, 127);
  p.set(channelVolume, 127).set(chorusAmount, 64);
  p.set(polyphony, 4);
  return p;
}

std::vector<uint8_t> buildPatchMap(const std::vector<TestPatch>& patches) {
  std::vector<uint8_t> map(4 * patches.size());
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const uint32_t offset = static_cast<uint32_t>(map.size());
    for (int b = 0; b < 4; ++b) map[4 * i + b] = static_cast<uint8_t>(offset >> (8 * b));
    const TestPatch& p = patches[i];
    map.insert(map.end(), p.bytes, p.bytes + sizeof p.bytes);
    map.push_back(static_cast<uint8_t>(p.routes.size()));
    for (const auto& r : p.routes) map.insert(map.end(), r.begin(), r.end());
  }
  return map;
}

}  // namespace testsupport
