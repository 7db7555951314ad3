// The exit-code raise rule.
#include "driver/runstate.h"

#include <gtest/gtest.h>

namespace {

// Each row sets exitCode to before, raises it by raised and expects after, so the table checks
// every pairing the rule above names.
struct RaiseCase {
  int before;
  int raised;
  int after;
};

// 1 and 255 replace only success; 2 replaces success and 1; every other code
// replaces anything.
const RaiseCase kCases[] = {
    {0, 1, 1}, {3, 1, 3}, {255, 1, 255}, {0, 255, 255}, {1, 255, 1},   {3, 255, 3}, {9, 255, 9},
    {0, 2, 2}, {1, 2, 2}, {3, 2, 3},     {9, 2, 9},     {255, 2, 255}, {0, 3, 3},   {9, 3, 3},
    {3, 9, 9}, {1, 9, 9}, {2, 3, 3},     {255, 9, 9},   {255, 3, 3},   {2, 1, 2},   {0, 0, 0},
};

TEST(RaiseExitCode, Rule) {
  // InitRunState runs before each row so no row's code carries into the next one.
  for (const RaiseCase& c : kCases) {
    InitRunState();
    gRun.exitCode = c.before;
    RaiseExitCode(c.raised);
    EXPECT_EQ(gRun.exitCode, c.after) << c.before << " raised by " << c.raised;
  }
}

// The cancel raised after a CRC error does not displace it; the run still ends with 3.
TEST(RaiseExitCode, CrcErrorThenCancelKeepsThree) {
  InitRunState();
  RaiseExitCode(ExitCrcError);
  RaiseExitCode(ExitCancelled);
  EXPECT_EQ(gRun.exitCode, 3);
}

TEST(RunState, InitialValues) {
  // errorCount is set first so the test shows InitRunState resets it, not only that the global
  // starts at zero.
  gRun.errorCount = 7;
  InitRunState();
  EXPECT_EQ(gRun.errorCount, 0);
  EXPECT_STREQ(gRun.tempPrefix, "KivSFX");
  EXPECT_EQ(gRun.exitCode, 0);
}

}  // namespace
