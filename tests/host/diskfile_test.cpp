// DiskFile: reads that end the run on failure, and the open-file table.
#include "fs/diskfile.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/runstate.h"
#include "driver/ui.h"
#include "host/ui_double.h"

namespace {

std::string TempFile(const std::string& content) {
  char name[] = "/tmp/diskfileXXXXXX";
  const int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return name;
}

int UsedSlots() {
  int n = 0;
  for (DiskFile* f : gOpenFiles.slots) n += f != nullptr;
  return n;
}

class DiskFileTest : public testing::Test {
 protected:
  void SetUp() override { ResetUi(); }
};

TEST_F(DiskFileTest, MissingFileIsNotOpenedAndNothingIsReported) {
  DiskFile f;
  EXPECT_FALSE(f.Open("/nonexistent/dir/file", nullptr, false, true));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(UsedSlots(), 0);
  EXPECT_TRUE(LoggedLines().empty());
  EXPECT_TRUE(f.Seek(SeekFromStart, 100));  // no handle: nothing to do
  EXPECT_TRUE(f.Close());
}

TEST_F(DiskFileTest, ReadsSeeksAndEndOfFile) {
  const std::string path = TempFile("0123456789");
  {
    DiskFile f;
    ASSERT_TRUE(f.Open(path.c_str(), nullptr, false, true));
    EXPECT_STREQ(f.name, path.c_str());
    EXPECT_EQ(UsedSlots(), 1);
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(f.Tell(), 4);
    EXPECT_TRUE(f.Seek(SeekFromStart, 8));
    EXPECT_EQ(f.Read(buf, 16), 2);  // fewer than asked at the end
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(f.Read(buf, 16), 0);  // at the end: 0, not an error
    EXPECT_TRUE(f.Seek(SeekFromEnd, -3));
    EXPECT_EQ(f.Tell(), 7);
  }  // the destructor closes and unregisters
  EXPECT_EQ(UsedSlots(), 0);
  EXPECT_TRUE(LoggedLines().empty());
  unlink(path.c_str());
}

TEST_F(DiskFileTest, The257thOpenFileIsNotRegistered) {
  const std::string path = TempFile("x");
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < kOpenFileSlots + 1; i++) {
    files.emplace_back(new DiskFile);
    ASSERT_TRUE(files.back()->Open(path.c_str(), nullptr, false, true));
  }
  EXPECT_EQ(UsedSlots(), kOpenFileSlots);
  for (DiskFile* f : gOpenFiles.slots) EXPECT_NE(f, files.back().get());
  // A fatal exit closes the registered ones only.
  EXPECT_TRUE(CloseAllFiles());
  EXPECT_EQ(UsedSlots(), 0);
  for (int i = 0; i < kOpenFileSlots; i++) EXPECT_FALSE(files[i]->IsOpen());
  EXPECT_TRUE(files.back()->IsOpen());
  files.clear();
  unlink(path.c_str());
}

TEST_F(DiskFileTest, FailedCloseDuringFatalExitIsNotReportedAndKeepsItsSlot) {
  const std::string path = TempFile("abc");
  DiskFile f;
  ASSERT_TRUE(f.Open(path.c_str(), nullptr, false, true));
  close(static_cast<int>(f.handle));  // the close below now fails
  EXPECT_FALSE(CloseAllFiles());
  EXPECT_EQ(UsedSlots(), 1);
  EXPECT_FALSE(f.reportErrors);
  EXPECT_TRUE(LoggedLines().empty());
  gOpenFiles.slots[0] = nullptr;
  unlink(path.c_str());
}

// A read failure reports message 117 with the file's name and ends the
// process with exit code 2, whatever code was raised before.
TEST_F(DiskFileTest, ReadFailureEndsTheRunWithExitCode2) {
  EXPECT_EXIT(
      {
        ResetUi();
        gLogSink = [](bool isError, const char* line) { fprintf(stderr, "%s:%s\n", isError ? "E" : "I", line); };
        RaiseExitCode(ExitCrcError);
        DiskFile f;
        // A folder opens for reading on POSIX, but reading it fails.
        if (!f.Open("/tmp", nullptr, false, true)) _exit(99);
        char buf[4];
        f.Read(buf, sizeof buf);
        _exit(98);
      },
      testing::ExitedWithCode(2), "E:Read error in the file /tmp");
}

TEST_F(DiskFileTest, CloseFailureOutsideFatalExitEndsTheRun) {
  EXPECT_EXIT(
      {
        ResetUi();
        gLogSink = [](bool isError, const char* line) { fprintf(stderr, "%s:%s\n", isError ? "E" : "I", line); };
        const std::string path = TempFile("abc");
        DiskFile f;
        if (!f.Open(path.c_str(), nullptr, false, true)) _exit(99);
        close(static_cast<int>(f.handle));
        f.Close();
        _exit(98);
      },
      testing::ExitedWithCode(2), "E:File close error");
}

}  // namespace
