#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "player/player.h"

namespace {

// Expected entries from round-half-even of ms × 0.0040000001899898052 (the 32-bit float 0.004)
// worked in double precision by hand, then taken modulo 4.
TEST(Spinner, IndexFollowsTheSongTimeInQuarterSeconds) {
  struct Case { int32_t ms; const char* shown; };
  const Case cases[] = {
      {-1, "|"},   {124, "|"},  {125, "/"},  {250, "/"},  {-125, "\\"}, {1000, "|"},
      {-124, "|"}, {374, "/"},  {375, "-"},  {624, "-"},  {625, "\\"},  {874, "\\"},
      {875, "|"},  {-375, "-"}, {-376, "-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(spinnerChars[spinnerIndex(c.ms)]), c.shown) << "ms " << c.ms;
  }
}

TEST(Spinner, ProductIsFormedInDoublePrecision) {
  struct Case { int32_t ms; uint32_t index; };
  // 1024125 × factor = 4096.50019..., which a single-precision product would make exactly 4096.5
  // and round down to an even 4096; 100125 shows the factor is the float one, not a decimal 0.004
  // (which gives exactly 400.5 and rounds to 400).
  const Case cases[] = {
      {1024125, 1}, {100125, 1}, {2147483647, 3}, {-2147483647 - 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(spinnerIndex(c.ms), c.index) << "ms " << c.ms;
}

}  // namespace
