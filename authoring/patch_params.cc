/*
 * Looks up parameters, named values and route sources by linear search in the schema's tables, in
 * both directions between name and number. Patch parameters also answer to the meaning of a
 * distortion byte, which is turned back into the canonical name before a second search. Unknown
 * names and numbers give null or -1, so the caller words the error.
 */
#include "authoring/patch_params.h"

#include <string>

namespace {

using schema::globalTable;
using schema::patchTable;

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

}  // namespace

const ParamInfo* findPatchParam(std::string_view name) {
  if (const ParamInfo* p = findIn(patchTable, patchParamCount, name)) return p;
  // A distortion byte under the name of its meaning: "dist.cutoff", "channel.dist.level", ...
  for (std::string_view prefix : {std::string_view("channel.dist."), std::string_view("dist.")}) {
    if (name.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = name.substr(prefix.size());
    // The mode is not asked for: each meaning keeps the same slot wherever it stands in the table,
    // so the first match settles it. "dist.cutoff" matches slot 0 and is looked up as "dist.a".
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
  // A mode outside the table has no meanings, so its bytes keep their plain names.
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
  for (int i = 0; i <= routeSourceKey; ++i)
    if (name == schema::routeSourceNames[i]) return i;
  return -1;
}

const char* routeSourceName(int source) {
  return source >= 0 && source <= routeSourceKey ? schema::routeSourceNames[source] : nullptr;
}
