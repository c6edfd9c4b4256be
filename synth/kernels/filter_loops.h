#pragma once
// The loops of the voice filter lanes, for sets of any width: one loop for every pair of responses
// (kind 1..5 a response all lanes share, idleKind no lane filtering, mixedKind each lane picking its
// own), over one set or two in step so that their recurrences overlap. A set type gives its width and
// Vector (one sample of every lane), step<kind1, kind2, kind3>(i) for sample i, and for samples i .. i +
// width - 1 loadColumns(i, columns) (the lanes' rows turned into one Vector per sample),
// stepValue<kind1, kind2, kind3>(column) and storeColumns(i, columns). Each file that includes this
// instantiates the loops for its own set type, with its own instruction set. The third kind is that of
// the voices' distortion stage where it is a filter (idleKind: no lane's is).
//
// The loop is bound by the recurrence's latency, not by the instructions: two sets go sample by sample
// in turn, so that the processor overlaps their chains (one set's block after the other's is too long
// for it to look ahead across).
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

#if defined(__GNUC__)
#define HARBOR_FILTER_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define HARBOR_FILTER_ALWAYS_INLINE inline
#endif

template <typename Set, int kind1, int kind2, int kind3>
HARBOR_FILTER_ALWAYS_INLINE void blockOne(Set& group, int i) {
  typename Set::Vector columns[Set::width];
  group.loadColumns(i, columns);
  for (int j = 0; j < Set::width; ++j) columns[j] = group.template stepValue<kind1, kind2, kind3>(columns[j]);
  group.storeColumns(i, columns);
}

// The low set's second filter may have a kind of its own (idleKind where its voices use only the first),
// and each set's distortion filter its own.
template <typename Set, int kind1, int kind2, int lowKind2, int lowKind3, int highKind3>
HARBOR_FILTER_ALWAYS_INLINE void blockTwo(Set& low, Set& high, int i) {
  typename Set::Vector lowColumns[Set::width], highColumns[Set::width];
  low.loadColumns(i, lowColumns);
  high.loadColumns(i, highColumns);
  for (int j = 0; j < Set::width; ++j) {
    lowColumns[j] = low.template stepValue<kind1, lowKind2, lowKind3>(lowColumns[j]);
    highColumns[j] = high.template stepValue<kind1, kind2, highKind3>(highColumns[j]);
  }
  low.storeColumns(i, lowColumns);
  high.storeColumns(i, highColumns);
}

// The loops run on copies of the sets: the compiler can then keep the filter states in registers,
// where it would otherwise have to assume that a store to an output row may change them, and take
// them through memory on every sample.
template <typename Set, int kind1, int kind2, int kind3 = idleKind>
void runOne(Set& set, int frames) {
  Set group = set;
  int i = 0;
  for (; i + Set::width <= frames; i += Set::width) blockOne<Set, kind1, kind2, kind3>(group, i);
  for (; i < frames; ++i) group.template step<kind1, kind2, kind3>(i);
  set = group;
}

template <typename Set, int kind1, int kind2, int lowKind2 = kind2, int lowKind3 = idleKind, int highKind3 = idleKind>
void runTwo(Set& lowSet, Set& highSet, int frames) {
  Set low = lowSet, high = highSet;
  int i = 0;
  for (; i + Set::width <= frames; i += Set::width) {
    blockTwo<Set, kind1, kind2, lowKind2, lowKind3, highKind3>(low, high, i);
  }
  for (; i < frames; ++i) {
    low.template step<kind1, lowKind2, lowKind3>(i);
    high.template step<kind1, kind2, highKind3>(i);
  }
  lowSet = low;
  highSet = high;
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
  // Both sets with the kinds given, but the low set's second filter idle.
  template <int... kinds>
  static constexpr std::array<Two, sizeof...(kinds)> twosLowIdle(std::integer_sequence<int, kinds...>) {
    return {runTwo<Set, loopKind(kinds / kindCount), loopKind(kinds % kindCount), loopKind(idleKind)>...};
  }
  // The kinds both sets run with: theirs where they agree, else the selecting loop. (A member, so
  // that every file's copy stays its own, compiled for its own instruction set.)
  static int sharedKinds(int low1, int low2, int high1, int high2) {
    return (low1 == high1 ? low1 : mixedKind) * kindCount + (low2 == high2 ? low2 : mixedKind);
  }
  // Indexed by kind1 * kindCount + kind2.
  static constexpr auto one = ones(std::make_integer_sequence<int, kindCount * kindCount>());
  static constexpr auto two = twos(std::make_integer_sequence<int, kindCount * kindCount>());
  static constexpr auto twoLowIdle = twosLowIdle(std::make_integer_sequence<int, kindCount * kindCount>());

  // Where some voices' distortion stage is a filter too, it runs in their lanes as a third filter,
  // whose recurrence then overlaps the other two instead of running alone after them. Its loops
  // select per lane throughout: a few loops for the few blocks that have such voices.
  static constexpr One oneDistorted = runOne<Set, mixedKind, mixedKind, mixedKind>;
  // Indexed by [low set's second filter idle][which sets have distortion filters: 1 low, 2 high, 3 both].
  static constexpr Two twoDistorted[2][4] = {
      {nullptr, runTwo<Set, mixedKind, mixedKind, mixedKind, mixedKind, idleKind>,
       runTwo<Set, mixedKind, mixedKind, mixedKind, idleKind, mixedKind>,
       runTwo<Set, mixedKind, mixedKind, mixedKind, mixedKind, mixedKind>},
      {nullptr, runTwo<Set, mixedKind, mixedKind, loopKind(idleKind), mixedKind, idleKind>,
       runTwo<Set, mixedKind, mixedKind, loopKind(idleKind), idleKind, mixedKind>,
       runTwo<Set, mixedKind, mixedKind, loopKind(idleKind), mixedKind, mixedKind>}};
};

}  // namespace filter_loops
