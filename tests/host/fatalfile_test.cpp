// The one file the run cannot do without, the module's own file read for
// its message table: a read, seek or close of it that fails is reported by
// the message table and ends the run through the driver's fatal path.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "driver/driver.h"
#include "driver/runstate.h"
#include "driver/ui.h"
#include "host/ui_double.h"
#include "lang/messages.h"
#include "lang/msgtable.h"

namespace {

class FatalFileTest : public testing::Test {
 protected:
  void SetUp() override { ResetUi(); }
  void TearDown() override { ReloadMessageTableForTesting(nullptr); }
};

TEST_F(FatalFileTest, MissingFileIsNoFailureAndNothingIsReported) {
  EXPECT_EQ(ReloadMessageTableForTesting("/nonexistent/dir/file"), 0);
  EXPECT_EQ(gMessageTable.text, nullptr);
  EXPECT_TRUE(LoggedLines().empty());
}

TEST_F(FatalFileTest, FailedReadIsReportedWithItsMessage) {
  // A folder opens for reading on POSIX, but reading it fails.
  EXPECT_EQ(ReloadMessageTableForTesting("/tmp"), MsgReadError);
  EXPECT_EQ(gMessageTable.text, nullptr);
  EXPECT_TRUE(LoggedLines().empty()) << "the message table reports to its caller, not to the log";
}

// A read failure at start-up reports message 117 with the file's name and
// ends the process with exit code 2, whatever code was raised before.
TEST_F(FatalFileTest, ReadFailureEndsTheRunWithExitCode2) {
  EXPECT_EXIT(
      {
        ResetUi();
        gLogSink = [](bool isError, const char* line) { fprintf(stderr, "%s:%s\n", isError ? "E" : "I", line); };
        RaiseExitCode(ExitCrcError);
        ReloadMessageTableForTesting(nullptr);
        gMessageTable.loaded = false;
        LoadModuleMessages("/tmp");
        _exit(98);
      },
      testing::ExitedWithCode(2), "E:Read error in the file /tmp");
}

TEST_F(FatalFileTest, CloseFailureEndsTheRun) {
  EXPECT_EXIT(
      {
        ResetUi();
        gLogSink = [](bool isError, const char* line) { fprintf(stderr, "%s:%s\n", isError ? "E" : "I", line); };
        FatalFileError(MsgCloseError, "/tmp/module.exe");
        _exit(98);
      },
      testing::ExitedWithCode(2), "E:File close error");
}

TEST_F(FatalFileTest, LoadedMessagesLeaveTheRunGoing) {
  char name[] = "/tmp/pellix-fatal-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  gMessageTable.loaded = false;
  LoadModuleMessages(name);  // no block in it: English texts, no failure
  EXPECT_TRUE(LoggedLines().empty());
  EXPECT_EQ(gRun.exitCode, 0);
  unlink(name);
}

}  // namespace
