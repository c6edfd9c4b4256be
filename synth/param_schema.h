#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "speech/speech_controls.h"

// The one description of the song's settings: every byte of a Patch (voice parameters, channel
// parameters, polyphony), every GlobalParams byte, the channel controllers and the route sources,
// each with its name, byte position, default, centring, value names and the bytes the units take.
// The engine's positions, the image validator's ranges, the compiler's and printer's names, the format
// page's check and the tests' patch builder are all read from here, so a byte's place is written once.
// The tables are constexpr: the player reads them only while compiling, so their names cost it nothing.
namespace schema {

struct ValueName {
  const char* name;
  uint8_t value;
};

struct Param {
  const char* name;        // "osc1.mode", "filter1.cutoff", "chorus.amount", ...
  uint8_t position;        // byte position in the Patch or in the GlobalParams
  uint8_t defaultValue;    // what a patch or the globals block gets when it leaves the parameter out
  bool centred;            // 64 is the neutral value, so "+N" and "-N" mean 64 + N and 64 - N
  const ValueName* names;  // named values, ended by a null name; null when the value is a plain number
  uint8_t maxValue;        // the highest stored byte that keeps the unit stable and finite (0 is the lowest)
};

// The units map their bytes for 0..127 and take 128 from modulation; a stored byte above 127 leaves
// that scale (a pan above 128 takes the square root of a negative number, a master low cut of 255 a
// feedback above 1). Counts, and route amounts (whose result is clamped), take any byte.
constexpr uint8_t paramMax = 127;
constexpr uint8_t anyByte = 255;

inline constexpr ValueName offOn[] = {{"off", 0}, {"on", 1}, {nullptr, 0}};
inline constexpr ValueName oscModes[] = {{"off", 0},   {"saw", 1}, {"pulse", 2}, {"sine", 3},
                                         {"noise", 4}, {"pm", 5},  {nullptr, 0}};
inline constexpr ValueName filterModes[] = {{"off", 0},   {"lowpass", 1}, {"bandpass", 2}, {"highpass", 3},
                                            {"notch", 4}, {"peak", 5},    {nullptr, 0}};
inline constexpr ValueName routings[] = {{"single", 0}, {"serial", 1}, {"parallel", 2}, {nullptr, 0}};
inline constexpr ValueName distModes[] = {{"off", 0},      {"overdrive", 1}, {"clip", 2},     {"crush", 3},
                                          {"decimate", 4}, {"lowpass", 5},   {"bandpass", 6}, {"highpass", 7},
                                          {"notch", 8},    {"peak", 9},      {nullptr, 0}};
inline constexpr ValueName lfoWaves[] = {{"saw", 0},    {"triangle", 1}, {"square", 2}, {"sine", 3},
                                         {"random", 4}, {nullptr, 0}};
inline constexpr ValueName polarities[] = {{"positive", 0}, {"negative", 1}, {"bipolar", 2}, {nullptr, 0}};
inline constexpr ValueName fxOrders[] = {{"dist_first", 0}, {"chorus_first", 1}, {nullptr, 0}};
inline constexpr ValueName compModes[] = {{"off", 0}, {"peak", 1}, {"rms", 2}, {nullptr, 0}};
inline constexpr ValueName compStereo[] = {{"linked", 0}, {"split", 1}, {nullptr, 0}};

#define HARBOR_PARAM(name, position, defaultValue, centred, names) \
  Param { name, position, defaultValue, centred, names, paramMax }
#define HARBOR_OSC(n, base, mode)                                                                          \
  HARBOR_PARAM("osc" #n ".mode", base, mode, false, oscModes),                                             \
      HARBOR_PARAM("osc" #n ".ring", base + 1, 0, false, offOn),                                           \
      HARBOR_PARAM("osc" #n ".transpose", base + 2, 64, true, nullptr),                                    \
      HARBOR_PARAM("osc" #n ".detune", base + 3, 64, true, nullptr),                                       \
      HARBOR_PARAM("osc" #n ".colour", base + 4, 0, false, nullptr),                                       \
      HARBOR_PARAM("osc" #n ".level", base + 5, 64, false, nullptr)
#define HARBOR_FILTER(n, base)                                                                             \
  HARBOR_PARAM("filter" #n ".mode", base, 0, false, filterModes),                                          \
      HARBOR_PARAM("filter" #n ".cutoff", base + 1, 64, false, nullptr),                                   \
      HARBOR_PARAM("filter" #n ".resonance", base + 2, 0, false, nullptr)
#define HARBOR_ENV(n, base, sustain)                                                                       \
  HARBOR_PARAM("env" #n ".attack", base, 0, false, nullptr),                                               \
      HARBOR_PARAM("env" #n ".decay", base + 1, 64, false, nullptr),                                       \
      HARBOR_PARAM("env" #n ".sustain", base + 2, sustain, false, nullptr),                                \
      HARBOR_PARAM("env" #n ".sustain_time", base + 3, 64, true, nullptr),                                 \
      HARBOR_PARAM("env" #n ".release", base + 4, 48, false, nullptr),                                     \
      HARBOR_PARAM("env" #n ".gain", base + 5, 100, false, nullptr)
#define HARBOR_LFO(n, base)                                                                                \
  HARBOR_PARAM("lfo" #n ".wave", base, 3, false, lfoWaves),                                                \
      HARBOR_PARAM("lfo" #n ".key_sync", base + 1, 0, false, offOn),                                       \
      HARBOR_PARAM("lfo" #n ".one_shot", base + 2, 0, false, offOn),                                       \
      HARBOR_PARAM("lfo" #n ".rate", base + 3, 64, false, nullptr),                                        \
      HARBOR_PARAM("lfo" #n ".phase", base + 4, 0, false, nullptr),                                        \
      HARBOR_PARAM("lfo" #n ".polarity", base + 5, 2, false, polarities),                                  \
      HARBOR_PARAM("lfo" #n ".amount", base + 6, 64, false, nullptr)
#define HARBOR_DIST(prefix, base)                                                                          \
  HARBOR_PARAM(prefix "mode", base, 0, false, distModes), HARBOR_PARAM(prefix "gain", base + 1, 32, false, nullptr), \
      HARBOR_PARAM(prefix "a", base + 2, 127, false, nullptr), HARBOR_PARAM(prefix "b", base + 3, 64, false, nullptr)
#define HARBOR_COMP(prefix, base)                                                                          \
  HARBOR_PARAM(prefix "mode", base, 0, false, compModes),                                                  \
      HARBOR_PARAM(prefix "stereo", base + 1, 0, false, compStereo),                                       \
      HARBOR_PARAM(prefix "auto_gain", base + 2, 0, false, offOn),                                         \
      HARBOR_PARAM(prefix "lookahead", base + 3, 0, false, nullptr),                                       \
      HARBOR_PARAM(prefix "threshold", base + 4, 64, false, nullptr),                                      \
      HARBOR_PARAM(prefix "ratio", base + 5, 64, false, nullptr),                                          \
      HARBOR_PARAM(prefix "attack", base + 6, 16, false, nullptr),                                         \
      HARBOR_PARAM(prefix "release", base + 7, 32, false, nullptr),                                        \
      HARBOR_PARAM(prefix "gain", base + 8, 64, true, nullptr)

// The Patch: voice parameters, channel parameters from "volume" on, then polyphony; the route count
// and the routes follow them. Defaults give a plain, audible sound: one saw oscillator at half level,
// filters off, a quick organ-like envelope, effects off (docs/song-format.md lists them).
inline constexpr Param patchTable[] = {
    HARBOR_PARAM("pan", 0, 64, true, nullptr),
    HARBOR_PARAM("transpose", 1, 64, true, nullptr),
    HARBOR_OSC(1, 2, 1),
    HARBOR_OSC(2, 8, 0),
    HARBOR_OSC(3, 14, 0),
    HARBOR_FILTER(1, 20),
    HARBOR_FILTER(2, 23),
    HARBOR_PARAM("filter.routing", 26, 0, false, routings),
    HARBOR_PARAM("filter.balance", 27, 64, true, nullptr),
    HARBOR_DIST("dist.", 28),
    HARBOR_ENV(1, 32, 100),
    HARBOR_ENV(2, 38, 0),
    HARBOR_LFO(1, 44),
    HARBOR_LFO(2, 51),
    HARBOR_PARAM("phase_reset", 58, 0, false, offOn),
    HARBOR_PARAM("volume", 59, 100, false, nullptr),
    HARBOR_PARAM("reverb_send", 60, 0, false, nullptr),
    HARBOR_PARAM("delay_send", 61, 0, false, nullptr),
    HARBOR_PARAM("fx_order", 62, 0, false, fxOrders),
    HARBOR_PARAM("boost", 63, 0, false, nullptr),
    HARBOR_DIST("channel.dist.", 64),
    HARBOR_PARAM("chorus.amount", 68, 64, true, nullptr),
    HARBOR_PARAM("chorus.feedback", 69, 64, true, nullptr),
    HARBOR_PARAM("chorus.left", 70, 40, false, nullptr),
    HARBOR_PARAM("chorus.right", 71, 48, false, nullptr),
    HARBOR_PARAM("chorus.rate", 72, 40, false, nullptr),
    HARBOR_PARAM("chorus.depth", 73, 16, false, nullptr),
    HARBOR_PARAM("chorus.phase", 74, 64, true, nullptr),
    HARBOR_COMP("comp.", 75),
    Param{"polyphony", 84, 4, false, nullptr, anyByte},  // a voice count, compared, never mapped
};

inline constexpr Param globalTable[] = {
    HARBOR_PARAM("reverb.time", 0, 64, false, nullptr),
    HARBOR_PARAM("reverb.high_cut", 1, 100, false, nullptr),
    HARBOR_PARAM("reverb.low_cut", 2, 16, false, nullptr),
    HARBOR_PARAM("reverb.volume", 3, 64, false, nullptr),
    HARBOR_PARAM("delay.amount", 4, 64, true, nullptr),
    HARBOR_PARAM("delay.feedback", 5, 64, true, nullptr),
    HARBOR_PARAM("delay.left", 6, 40, false, nullptr),
    HARBOR_PARAM("delay.right", 7, 48, false, nullptr),
    HARBOR_PARAM("delay.rate", 8, 0, false, nullptr),
    HARBOR_PARAM("delay.depth", 9, 0, false, nullptr),
    HARBOR_PARAM("delay.phase", 10, 64, true, nullptr),
    HARBOR_PARAM("master.low_cut", 11, 0, false, nullptr),
    HARBOR_PARAM("master.high_cut", 12, 127, false, nullptr),
    HARBOR_COMP("master.comp.", 13),
};

#undef HARBOR_PARAM
#undef HARBOR_OSC
#undef HARBOR_FILTER
#undef HARBOR_ENV
#undef HARBOR_LFO
#undef HARBOR_DIST
#undef HARBOR_COMP

// A route: three bytes, source, amount (64 is no change), destination (a Patch parameter position;
// voice parameters, then channel parameters, anything from polyphony on moves nothing).
constexpr int routeSourceField = 0;
constexpr int routeAmountField = 1;
constexpr int routeDestinationField = 2;
constexpr int routeSize = 3;
inline constexpr Param routeAmount{"route amount", 0, 64, true, nullptr, anyByte};

// Route sources by their byte; every byte from the key's on is the key as well.
inline constexpr const char* routeSourceNames[] = {"velocity", "cc1",  "cc2",  "cc3",  "cc4",  "cc5", "cc6",
                                                   "cc7",      "env1", "env2", "lfo1", "lfo2", "key"};

// The channel controllers 1..7 as the engine keeps them: routes read them as sources, the speech
// channel also takes controllers 4 and 5 (speech/speech_controls.h). A channel starts with these
// values; a program change sets those that it does not keep back to 0.
struct Controller {
  const char* name;
  uint8_t number;
  uint8_t startValue;
  bool keptByProgramChange;
};
inline constexpr Controller controllerTable[] = {
    {"cc1", 1, 0, false}, {"cc2", 2, 0, false}, {"cc3", 3, 0, false},    {"cc4", 4, 0, false},
    {"cc5", 5, 0, false}, {"cc6", 6, 0, false}, {"cc7", 7, 127, true},  // channel volume
};

constexpr int patchParamCount = sizeof patchTable / sizeof patchTable[0];
constexpr int globalParamCount = sizeof globalTable / sizeof globalTable[0];
constexpr int controllerCount = sizeof controllerTable / sizeof controllerTable[0];
constexpr int routeSourceKey = sizeof routeSourceNames / sizeof routeSourceNames[0] - 1;

void unknownParameterName();  // never defined: naming a parameter the tables lack fails to compile

consteval int positionIn(const Param* table, int count, std::string_view name) {
  for (int i = 0; i < count; ++i)
    if (name == table[i].name) return table[i].position;
  unknownParameterName();
  return -1;
}
consteval int patchPosition(std::string_view name) { return positionIn(patchTable, patchParamCount, name); }
consteval int globalPosition(std::string_view name) { return positionIn(globalTable, globalParamCount, name); }
consteval int routeSource(std::string_view name) {
  for (int i = 0; i <= routeSourceKey; ++i)
    if (name == routeSourceNames[i]) return i;
  unknownParameterName();
  return -1;
}

// The Patch's parts, and the groups handed to the units' set operations by their first byte.
constexpr int voiceParamCount = patchPosition("volume");
constexpr int channelParamStart = patchPosition("volume");
constexpr int polyphonyPosition = patchPosition("polyphony");
constexpr int channelParamCount = polyphonyPosition - channelParamStart;
constexpr int routeCountPosition = polyphonyPosition + 1;
constexpr int routesPosition = routeCountPosition + 1;  // the bytes before the routes

// The controllers' start values by number (entry 0, the program, starts at 0 too), and whether a
// program change sets one back to 0: plain numbers for the engine, read from the table above.
consteval std::array<uint8_t, controllerCount + 1> controllerStartValues() {
  std::array<uint8_t, controllerCount + 1> values{};
  for (const Controller& c : controllerTable) values[c.number] = c.startValue;
  return values;
}
consteval std::array<bool, controllerCount + 1> controllersClearedByProgramChange() {
  std::array<bool, controllerCount + 1> cleared{};
  for (const Controller& c : controllerTable) cleared[c.number] = !c.keptByProgramChange;
  return cleared;
}

// Each table lists its bytes in order without gaps, so a byte's position is also its entry.
consteval bool inByteOrder(const Param* table, int count) {
  for (int i = 0; i < count; ++i)
    if (table[i].position != i) return false;
  return true;
}
static_assert(inByteOrder(patchTable, patchParamCount), "the Patch table lists every byte in order");
static_assert(inByteOrder(globalTable, globalParamCount), "the GlobalParams table lists every byte in order");

}  // namespace schema
