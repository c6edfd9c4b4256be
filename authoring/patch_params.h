#pragma once
#include <cstdint>
#include <string_view>

// Readable names of the Patch and GlobalParams bytes, shared by the song compiler and the decompiler.
// Every byte has one canonical name; enumerated values have names of their own; a parameter whose
// neutral value is 64 may also be written as a signed offset from 64 ("+12", "-3").

struct ValueName {
  const char* name;
  uint8_t value;
};

struct ParamInfo {
  const char* name;        // "osc1.mode", "filter1.cutoff", "chorus.amount", ...
  uint8_t position;        // byte position: 0..83 in a Patch (84 is polyphony), 0..21 in GlobalParams
  uint8_t defaultValue;    // what a patch or the globals block gets when it leaves the parameter out
  bool centred;            // 64 is the neutral value, so "+N" and "-N" mean 64 + N and 64 - N
  const ValueName* names;  // named values, ended by a null name; null when the value is a plain number
};

constexpr int patchParamBytes = 84;    // 59 voice and 25 channel parameters
constexpr int polyphonyPosition = 84;  // the byte after them
constexpr int globalsBytes = 22;

// Patch parameters 0..83 and polyphony (84), in byte order.
const ParamInfo* patchParams();
constexpr int patchParamCount = 85;
// GlobalParams 0..21, in byte order.
const ParamInfo* globalParams();
constexpr int globalParamCount = 22;

// The parameter with that name, or null. Besides the canonical names, the distortion stages accept
// the meaning of their two mode-dependent bytes ("dist.cutoff" is "dist.a"), see distortionAlias.
const ParamInfo* findPatchParam(std::string_view name);
const ParamInfo* findGlobalParam(std::string_view name);

// For the two distortion stages (voice "dist.", channel "channel.dist."): the name under which byte
// a (slot 0) or b (slot 1) is shown for a given distortion mode, e.g. "cutoff" for mode 5, slot 0.
const char* distortionSlotName(int mode, int slot);

// Named values: lookup in both directions. valueOf returns -1 for an unknown name.
int valueOf(const ValueName* names, std::string_view name);
const char* nameOf(const ValueName* names, int value);

// Modulation route sources and destinations.
constexpr int routeSourceKey = 12;  // 12 and above: the key
int routeSourceOf(std::string_view name);  // -1 if unknown
const char* routeSourceName(int source);   // null for 13..255, which act as the key but have no name
