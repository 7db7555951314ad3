// The progress bar position from the decoder's byte counts.
#include <gtest/gtest.h>

#include "driver/ui.h"

namespace {

TEST(ProgressPercentTest, Table) {
  struct Case {
    uint64_t done, total;
    int percent;
  } cases[] = {
      {0, 0, 0},
      {5, 3, 100},
      {1000000, 2000000, 50},
      {2000000, 4000000, 50},
      {2000000, 100, 100},
      {1, 3, 33},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 100},
      {999999, 1000000, 99},
      {3ull << 31, 4ull << 31, 75},  // past 4 GiB
      {1ull << 62, 1ull << 63, 50},  // scaled down: done * 100 would overflow
      {~0ull / 2, ~0ull, 49},        // scaled down, rounded down
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

}  // namespace
