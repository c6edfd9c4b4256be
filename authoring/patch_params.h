#pragma once
#include <cstdint>
#include <string_view>

#include "synth/param_schema.h"

// Readable names of the Patch and GlobalParams bytes, shared by the song compiler and the decompiler,
// as the parameter table (synth/param_schema.h) gives them. Every byte has one canonical name;
// enumerated values have names of their own; a parameter whose neutral value is 64 may also be written
// as a signed offset from 64 ("+12", "-3").

using ValueName = schema::ValueName;
using ParamInfo = schema::Param;

constexpr int patchParamBytes = schema::polyphonyPosition;  // voice and channel parameters
constexpr int polyphonyPosition = schema::polyphonyPosition;  // the byte after them
constexpr int globalsBytes = schema::globalParamCount;

// Patch parameters and polyphony, in byte order.
inline const ParamInfo* patchParams() { return schema::patchTable; }
using schema::patchParamCount;
// GlobalParams, in byte order.
inline const ParamInfo* globalParams() { return schema::globalTable; }
using schema::globalParamCount;

// The parameter with that name, or null. Besides the canonical names, the distortion stages accept
// the meaning of their two mode-dependent bytes ("dist.cutoff" is "dist.a"), see distortionSlotName.
const ParamInfo* findPatchParam(std::string_view name);
const ParamInfo* findGlobalParam(std::string_view name);

// For the two distortion stages (voice "dist.", channel "channel.dist."): the name under which byte
// a (slot 0) or b (slot 1) is shown for a given distortion mode, e.g. "cutoff" for mode 5, slot 0.
const char* distortionSlotName(int mode, int slot);

// Named values: lookup in both directions. valueOf returns -1 for an unknown name.
int valueOf(const ValueName* names, std::string_view name);
const char* nameOf(const ValueName* names, int value);

// The speech channel's controller lanes in a channel's events (lane k holds controller k + 1).
constexpr int textLane = static_cast<int>(speech_controls::textController) - 1;
constexpr int formantLane = static_cast<int>(speech_controls::formantController) - 1;

// Modulation route sources and destinations.
using schema::routeSourceKey;              // from here on: the key
int routeSourceOf(std::string_view name);  // -1 if unknown
const char* routeSourceName(int source);   // null for the bytes after the key's, which act as the key but have no name
