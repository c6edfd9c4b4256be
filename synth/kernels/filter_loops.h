#pragma once
// The loops of the voice filter lanes, for sets of any width: one loop for every pair of responses
// (kind 1..5 a response all lanes share, idleKind no lane filtering, mixedKind each lane picking its
// own), over one set or two in step so that their recurrences overlap. A set type gives its width,
// step<kind1, kind2>(i) for sample i and block<kind1, kind2>(i) for samples i .. i + width - 1. Each
// file that includes this instantiates the loops for its own set type, with its own instruction set.
#include <array>
#include <utility>

namespace filter_loops {

constexpr int mixedKind = 0;
constexpr int idleKind = 6;
constexpr int kindCount = 7;

// The player's compact engine keeps only the loop that selects per lane: the same bits from one loop
// instead of one for every pair of responses.
#if defined(HARBOR_COMPACT_LANES)
constexpr int loopKind(int) { return mixedKind; }
#else
constexpr int loopKind(int kind) { return kind; }
#endif

template <typename Set, int kind1, int kind2>
void runOne(Set& group, int frames) {
  int i = 0;
  for (; i + Set::width <= frames; i += Set::width) group.template block<kind1, kind2>(i);
  for (; i < frames; ++i) group.template step<kind1, kind2>(i);
}

template <typename Set, int kind1, int kind2>
void runTwo(Set& low, Set& high, int frames) {
  int i = 0;
  for (; i + Set::width <= frames; i += Set::width) {
    low.template block<kind1, kind2>(i);
    high.template block<kind1, kind2>(i);
  }
  for (; i < frames; ++i) {
    low.template step<kind1, kind2>(i);
    high.template step<kind1, kind2>(i);
  }
}

template <typename Set>
struct Loops {
  using One = void (*)(Set&, int);
  using Two = void (*)(Set&, Set&, int);
  template <int... kinds>
  static constexpr std::array<One, sizeof...(kinds)> ones(std::integer_sequence<int, kinds...>) {
    return {runOne<Set, loopKind(kinds / kindCount), loopKind(kinds % kindCount)>...};
  }
  template <int... kinds>
  static constexpr std::array<Two, sizeof...(kinds)> twos(std::integer_sequence<int, kinds...>) {
    return {runTwo<Set, loopKind(kinds / kindCount), loopKind(kinds % kindCount)>...};
  }
  // The kinds both sets run with: theirs where they agree, else the selecting loop. (A member, so
  // that every file's copy stays its own, compiled for its own instruction set.)
  static int sharedKinds(int low1, int low2, int high1, int high2) {
    return (low1 == high1 ? low1 : mixedKind) * kindCount + (low2 == high2 ? low2 : mixedKind);
  }
  // Indexed by kind1 * kindCount + kind2.
  static constexpr auto one = ones(std::make_integer_sequence<int, kindCount * kindCount>());
  static constexpr auto two = twos(std::make_integer_sequence<int, kindCount * kindCount>());
};


}  // namespace filter_loops
