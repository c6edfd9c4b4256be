/*
 * Keeps the subcommands in one fixed table that registrations fill and that the lookup and the
 * listing read in place.
 */
#include "tools/subcommand.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int maxSubcommands = 64;

// Function-local, so that registrations from other files' static initialisers find it ready.
struct Registry {
  Subcommand commands[maxSubcommands];
  int count;
};

Registry& registry() {
  static Registry instance{};
  return instance;
}

}  // namespace

bool registerSubcommand(const Subcommand& command) {
  Registry& r = registry();
  // A full table or a name already present is refused, so the first registration of a name stands.
  if (r.count == maxSubcommands || findSubcommand(command.name) != nullptr) return false;
  r.commands[r.count++] = command;
  // Sorting moves entries, so a pointer obtained earlier from findSubcommand may show another
  // command after a later registration.
  std::sort(r.commands, r.commands + r.count,
            [](const Subcommand& a, const Subcommand& b) { return std::strcmp(a.name, b.name) < 0; });
  return true;
}

const Subcommand* findSubcommand(const char* name) {
  Registry& r = registry();
  for (int i = 0; i < r.count; ++i) {
    if (std::strcmp(r.commands[i].name, name) == 0) return &r.commands[i];
  }
  return nullptr;
}

const Subcommand* listSubcommands(int& count) {
  count = registry().count;
  return registry().commands;
}
