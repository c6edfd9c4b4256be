/*
 * Holds one engine and the patch map it runs on for the whole test program; startSynth replaces
 * the map and restarts the engine, so tests share the instance but choose their own patches.
 */
#include "tests/support/engine_setup.h"

#include <memory>

#include "synth/param_schema.h"
#include "synth/synth.h"
#include "dsp/noise_seed.h"

namespace testsupport {
namespace {
// start gets only a pointer to these bytes, so they must outlive startSynth. The next startSynth
// replaces them and ends the old pointer's validity.
std::vector<uint8_t> currentPatchMap;
}

Synth& engine() {
  // Large, so on the heap; one for the whole run, restarted by every startSynth.
  static const std::unique_ptr<Synth> instance = std::make_unique<Synth>();
  return *instance;
}

std::vector<uint8_t> plainGlobals() {
  std::vector<uint8_t> globals(schema::globalParamCount, 0);
  globals[schema::globalPosition("master.high_cut")] = 127;
  return globals;
}

void startSynth(const std::vector<TestPatch>& patches, int32_t rate, bool applyGlobals) {
  currentPatchMap = buildPatchMap(patches);
  engine().noiseSeeds.useCounter(1);
  engine().start(currentPatchMap.data(), rate);
  engine().noiseSeeds.useCycleCounter();
  if (applyGlobals) {
    const std::vector<uint8_t> globals = plainGlobals();
    engine().applyGlobals(globals.data());
  }
}

void sendMidi(std::initializer_list<uint8_t> bytes) {
  std::vector<uint8_t> buffer(bytes);
  buffer.push_back(0xFD);
  engine().handleMidi(buffer.data());
}

}  // namespace testsupport
