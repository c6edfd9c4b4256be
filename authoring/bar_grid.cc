/*
 * Keeps the song as a list of segments, each a run of equally long bars, and converts between
 * ticks and bar numbers by searching it. start must come first, since addSignature changes or
 * extends the last segment. A valid segment has a nonzero barTicks, which the divisions rely on.
 */
#include "authoring/bar_grid.h"

void BarGrid::start(uint32_t beatTicks) {
  ticksPerBeat = beatTicks;
  segments.assign(1, Segment{0, 1, 4ull * beatTicks, beatTicks > 0});
}

void BarGrid::addSignature(uint64_t tick, int numerator, int denominator) {
  Segment& last = segments.back();
  uint64_t quarterTicks = static_cast<uint64_t>(numerator) * 4 * ticksPerBeat;
  bool valid = last.valid && numerator > 0 && denominator > 0 && quarterTicks % denominator == 0;
  uint64_t barTicks = valid ? quarterTicks / denominator : 0;
  // Equal bar length, as with 6/8 after 3/4, adds no segment, so the bars run on unbroken.
  if (last.valid && valid && barTicks == last.barTicks) return;
  if (!last.valid) return;  // the numbering already ended
  uint64_t passed = tick - last.tick;
  // An interrupted bar still uses up a number: with 384-tick bars from tick 0, a signature at tick
  // 500 has passed bar 1 and part of bar 2, so its segment starts at bar 1 + 1 + 1 = 3.
  int64_t bar = last.bar + static_cast<int64_t>(passed / last.barTicks) + (passed % last.barTicks != 0 ? 1 : 0);
  // The later of two signatures on one tick wins, and the segment keeps its bar number.
  if (tick == last.tick) {
    last.barTicks = barTicks;
    last.valid = valid;
    return;
  }
  segments.push_back(Segment{tick, bar, barTicks, valid});
}

const BarGrid::Segment* BarGrid::segmentAt(uint64_t tick) const {
  const Segment* found = nullptr;
  for (const Segment& s : segments)
    if (s.tick <= tick) found = &s;
  return found != nullptr && found->valid ? found : nullptr;
}

bool BarGrid::barStart(int64_t bar, uint64_t& tick) const {
  if (bar < 1) return false;
  const Segment* found = nullptr;
  for (const Segment& s : segments)
    if (s.bar <= bar) found = &s;
  if (found == nullptr || !found->valid) return false;
  tick = found->tick + static_cast<uint64_t>(bar - found->bar) * found->barTicks;
  // A later segment may have cut the bar off before it started.
  for (const Segment& s : segments)
    if (s.tick > found->tick && s.tick <= tick && s.bar <= bar) return false;
  return true;
}

bool BarGrid::barOf(uint64_t tick, int64_t& bar, uint64_t& offset) const {
  const Segment* s = segmentAt(tick);
  if (s == nullptr) return false;
  bar = s->bar + static_cast<int64_t>((tick - s->tick) / s->barTicks);
  offset = (tick - s->tick) % s->barTicks;
  return true;
}
