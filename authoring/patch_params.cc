#include "authoring/patch_params.h"

#include <string>

namespace {

const ValueName offOn[] = {{"off", 0}, {"on", 1}, {nullptr, 0}};
const ValueName oscModes[] = {{"off", 0},   {"saw", 1}, {"pulse", 2}, {"sine", 3},
                              {"noise", 4}, {"pm", 5},  {nullptr, 0}};
const ValueName filterModes[] = {{"off", 0},   {"lowpass", 1}, {"bandpass", 2}, {"highpass", 3},
                                 {"notch", 4}, {"peak", 5},    {nullptr, 0}};
const ValueName routings[] = {{"single", 0}, {"serial", 1}, {"parallel", 2}, {nullptr, 0}};
const ValueName distModes[] = {{"off", 0},     {"overdrive", 1}, {"clip", 2},     {"crush", 3},
                               {"decimate", 4}, {"lowpass", 5},   {"bandpass", 6}, {"highpass", 7},
                               {"notch", 8},    {"peak", 9},      {nullptr, 0}};
const ValueName lfoWaves[] = {{"saw", 0},  {"triangle", 1}, {"square", 2}, {"sine", 3},
                              {"random", 4}, {nullptr, 0}};
const ValueName polarities[] = {{"positive", 0}, {"negative", 1}, {"bipolar", 2}, {nullptr, 0}};
const ValueName fxOrders[] = {{"dist_first", 0}, {"chorus_first", 1}, {nullptr, 0}};
const ValueName compModes[] = {{"off", 0}, {"peak", 1}, {"rms", 2}, {nullptr, 0}};
const ValueName compStereo[] = {{"linked", 0}, {"split", 1}, {nullptr, 0}};

#define OSC(n, base, mode)                                                                            \
  {"osc" #n ".mode", base, mode, false, oscModes}, {"osc" #n ".ring", base + 1, 0, false, offOn},      \
      {"osc" #n ".transpose", base + 2, 64, true, nullptr},                                           \
      {"osc" #n ".detune", base + 3, 64, true, nullptr}, {"osc" #n ".colour", base + 4, 0, false, nullptr}, \
      {"osc" #n ".level", base + 5, 64, false, nullptr}
#define FILTER(n, base)                                                                               \
  {"filter" #n ".mode", base, 0, false, filterModes}, {"filter" #n ".cutoff", base + 1, 64, false, nullptr}, \
      {"filter" #n ".resonance", base + 2, 0, false, nullptr}
#define ENV(n, base, sustain)                                                                         \
  {"env" #n ".attack", base, 0, false, nullptr}, {"env" #n ".decay", base + 1, 64, false, nullptr},    \
      {"env" #n ".sustain", base + 2, sustain, false, nullptr},                                       \
      {"env" #n ".sustain_time", base + 3, 64, true, nullptr},                                        \
      {"env" #n ".release", base + 4, 48, false, nullptr}, {"env" #n ".gain", base + 5, 100, false, nullptr}
#define LFO(n, base)                                                                                  \
  {"lfo" #n ".wave", base, 3, false, lfoWaves}, {"lfo" #n ".key_sync", base + 1, 0, false, offOn},     \
      {"lfo" #n ".one_shot", base + 2, 0, false, offOn}, {"lfo" #n ".rate", base + 3, 64, false, nullptr}, \
      {"lfo" #n ".phase", base + 4, 0, false, nullptr},                                               \
      {"lfo" #n ".polarity", base + 5, 2, false, polarities},                                         \
      {"lfo" #n ".amount", base + 6, 64, false, nullptr}
#define DIST(prefix, base)                                                                            \
  {prefix "mode", base, 0, false, distModes}, {prefix "gain", base + 1, 32, false, nullptr},           \
      {prefix "a", base + 2, 127, false, nullptr}, {prefix "b", base + 3, 64, false, nullptr}
#define COMP(prefix, base)                                                                            \
  {prefix "mode", base, 0, false, compModes}, {prefix "stereo", base + 1, 0, false, compStereo},       \
      {prefix "auto_gain", base + 2, 0, false, offOn}, {prefix "lookahead", base + 3, 0, false, nullptr}, \
      {prefix "threshold", base + 4, 64, false, nullptr}, {prefix "ratio", base + 5, 64, false, nullptr}, \
      {prefix "attack", base + 6, 16, false, nullptr}, {prefix "release", base + 7, 32, false, nullptr},  \
      {prefix "gain", base + 8, 64, true, nullptr}

// Defaults give a plain, audible sound: one saw oscillator at half level, filters off, a quick
// organ-like envelope, effects off. The numbers are documented in docs/song-format.md.
const ParamInfo patchTable[patchParamCount] = {
    {"pan", 0, 64, true, nullptr},
    {"transpose", 1, 64, true, nullptr},
    OSC(1, 2, 1),
    OSC(2, 8, 0),
    OSC(3, 14, 0),
    FILTER(1, 20),
    FILTER(2, 23),
    {"filter.routing", 26, 0, false, routings},
    {"filter.balance", 27, 64, true, nullptr},
    DIST("dist.", 28),
    ENV(1, 32, 100),
    ENV(2, 38, 0),
    LFO(1, 44),
    LFO(2, 51),
    {"phase_reset", 58, 0, false, offOn},
    {"volume", 59, 100, false, nullptr},
    {"reverb_send", 60, 0, false, nullptr},
    {"delay_send", 61, 0, false, nullptr},
    {"fx_order", 62, 0, false, fxOrders},
    {"boost", 63, 0, false, nullptr},
    DIST("channel.dist.", 64),
    {"chorus.amount", 68, 64, true, nullptr},
    {"chorus.feedback", 69, 64, true, nullptr},
    {"chorus.left", 70, 40, false, nullptr},
    {"chorus.right", 71, 48, false, nullptr},
    {"chorus.rate", 72, 40, false, nullptr},
    {"chorus.depth", 73, 16, false, nullptr},
    {"chorus.phase", 74, 64, true, nullptr},
    COMP("comp.", 75),
    {"polyphony", 84, 4, false, nullptr},
};

const ParamInfo globalTable[globalParamCount] = {
    {"reverb.time", 0, 64, false, nullptr},
    {"reverb.high_cut", 1, 100, false, nullptr},
    {"reverb.low_cut", 2, 16, false, nullptr},
    {"reverb.volume", 3, 64, false, nullptr},
    {"delay.amount", 4, 64, true, nullptr},
    {"delay.feedback", 5, 64, true, nullptr},
    {"delay.left", 6, 40, false, nullptr},
    {"delay.right", 7, 48, false, nullptr},
    {"delay.rate", 8, 0, false, nullptr},
    {"delay.depth", 9, 0, false, nullptr},
    {"delay.phase", 10, 64, true, nullptr},
    {"master.low_cut", 11, 0, false, nullptr},
    {"master.high_cut", 12, 127, false, nullptr},
    COMP("master.comp.", 13),
};

// What the mode-dependent distortion bytes a and b mean in each mode (0..9).
const char* const slotNames[10][2] = {
    {"a", "b"},           {"level", "offset"},     {"level", "offset"},     {"crush", "flip"},
    {"rate", "b"},        {"cutoff", "resonance"}, {"cutoff", "resonance"}, {"cutoff", "resonance"},
    {"cutoff", "resonance"}, {"cutoff", "resonance"},
};

const ParamInfo* findIn(const ParamInfo* table, int count, std::string_view name) {
  for (int i = 0; i < count; ++i)
    if (name == table[i].name) return &table[i];
  return nullptr;
}

const char* const sourceNames[13] = {"velocity", "cc1", "cc2",  "cc3",  "cc4",  "cc5", "cc6",
                                     "cc7",      "env1", "env2", "lfo1", "lfo2", "key"};

}  // namespace

const ParamInfo* patchParams() { return patchTable; }
const ParamInfo* globalParams() { return globalTable; }

const ParamInfo* findPatchParam(std::string_view name) {
  if (const ParamInfo* p = findIn(patchTable, patchParamCount, name)) return p;
  // A distortion byte under the name of its meaning: "dist.cutoff", "channel.dist.level", ...
  for (std::string_view prefix : {std::string_view("channel.dist."), std::string_view("dist.")}) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = name.substr(prefix.size());
    for (const auto& slots : slotNames)
      for (int slot = 0; slot < 2; ++slot)
        if (rest == slots[slot]) {
          std::string canonical(prefix);
          canonical += slot == 0 ? "a" : "b";
          return findIn(patchTable, patchParamCount, canonical);
        }
    return nullptr;
  }
  return nullptr;
}

const ParamInfo* findGlobalParam(std::string_view name) { return findIn(globalTable, globalParamCount, name); }

const char* distortionSlotName(int mode, int slot) {
  if (mode < 0 || mode > 9) return slot == 0 ? "a" : "b";
  return slotNames[mode][slot];
}

int valueOf(const ValueName* names, std::string_view name) {
  if (names == nullptr) return -1;
  for (; names->name != nullptr; ++names)
    if (name == names->name) return names->value;
  return -1;
}

const char* nameOf(const ValueName* names, int value) {
  if (names == nullptr) return nullptr;
  for (; names->name != nullptr; ++names)
    if (names->value == value) return names->name;
  return nullptr;
}

int routeSourceOf(std::string_view name) {
  for (int i = 0; i < 13; ++i)
    if (name == sourceNames[i]) return i;
  return -1;
}

const char* routeSourceName(int source) { return source >= 0 && source <= 12 ? sourceNames[source] : nullptr; }
