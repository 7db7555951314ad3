// The progress bar position from the decoder's byte counts.
#include <gtest/gtest.h>

#include "driver/ui.h"

namespace {

TEST(ProgressPercentTest, Table) {
  struct Case {
    uint32_t done, total;
    int percent;
  } cases[] = {
      {0, 0, 0},
      {5, 3, 100},
      {1000000, 2000000, 50},
      {2000000, 4000000, 49},  // both shifted by 8 first: 7812 * 100 / 15625
      {2000000, 100, 0},       // the shifted total is 0
      {1, 3, 33},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 100},  // no overflow after the shift
      {999999, 1000000, 99},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

}  // namespace
