#include "authoring/step_sizes.h"

#include <map>

namespace {

// Messages of one channel due on one tick.
struct TickLoad {
  uint32_t notes = 0;
  uint32_t controllers = 0;  // controller lanes with an event on the tick
  bool program = false, bend = false;
};

}  // namespace

bool findStepOverflow(const SongImageSpec& imageSpec, StepOverflow& overflow) {
  std::map<uint32_t, TickLoad[16]> ticks;
  for (int ch = 0; ch < 16; ++ch) {
    const ChannelLanes& lanes = imageSpec.channels[ch];
    if (lanes.notes.empty()) continue;  // the Sequencer never reads the other lanes of such a channel
    for (const LaneEvent& e : lanes.notes) ++ticks[e.tick][ch].notes;
    for (const LaneEvent& e : lanes.programs) ticks[e.tick][ch].program = true;
    for (const LaneEvent& e : lanes.bends) ticks[e.tick][ch].bend = true;
    for (const auto& lane : lanes.controllers) {
      uint32_t previous = 0;
      bool first = true;
      for (const LaneEvent& e : lane) {
        if (first || e.tick != previous) ++ticks[e.tick][ch].controllers;
        previous = e.tick;
        first = false;
      }
    }
  }
  for (const auto& [tick, load] : ticks) {
    // A status byte opens each kind of message of a channel; running status drops the others.
    uint32_t bytes = 1;  // the 0xFD terminator
    int busiest = 0;
    for (int ch = 0; ch < 16; ++ch) {
      const TickLoad& l = load[ch];
      if (l.program) bytes += 2;
      if (l.controllers > 0) bytes += 1 + 2 * l.controllers;
      if (l.bend) bytes += 3;
      if (l.notes > 0) bytes += 1 + 2 * l.notes;
      if (l.notes > load[busiest].notes) busiest = ch;
    }
    if (bytes > midiBufferBytes) {
      overflow = {tick, busiest, bytes};
      return true;
    }
  }
  return false;
}
