#pragma once
#include <cstdint>
#include <vector>

// Bars and beats of a song, from the time signatures of its tempo records. Bar 1 starts at tick 0 in
// 4/4 until a record says otherwise; a record with a new signature starts a new bar at its own tick
// (a bar it interrupts is cut short). A beat is a quarter note: ticksPerBeat ticks. A signature whose
// bar is not a whole number of ticks (or has a zero part) ends the bar numbering for the rest of the
// song; positions after it must be given in ticks.
struct BarGrid {
  struct Segment {
    uint64_t tick;      // where the segment's first bar starts
    int64_t bar;        // its number
    uint64_t barTicks;  // length of each of its bars
    bool valid;
  };
  uint32_t ticksPerBeat = 96;
  std::vector<Segment> segments;

  void start(uint32_t ticksPerBeat);
  // A tempo record's signature at tick (ticks in ascending order).
  void addSignature(uint64_t tick, int numerator, int denominator);
  // The segment that holds tick, or null when bars are not available there.
  const Segment* segmentAt(uint64_t tick) const;
  // The first tick of bar (1-based); false when that bar is not available.
  bool barStart(int64_t bar, uint64_t& tick) const;
  // The bar that holds tick and the tick's distance from that bar's start.
  bool barOf(uint64_t tick, int64_t& bar, uint64_t& offset) const;
};
