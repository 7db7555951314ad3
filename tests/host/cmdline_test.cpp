// Command-line tail and silent switch.
#include "driver/cmdline.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/runstate.h"

namespace {

struct CommandLineCase {
  const char* line;
  const char* tail;
  bool silent;
};

const CommandLineCase kCases[] = {
    // Unquoted program path: the tail starts at the first space.
    {"C:\\setup.exe -s", " -s", true},
    {"C:\\setup.exe", "", false},
    {"setup.exe -S", " -S", true},
    // Quoted program path followed by a space and /S.
    {"\"C:\\My Files\\setup.exe\" /S", " /S", true},
    // Quoted path directly followed by /s: the tail starts at the slash.
    {"\"C:\\setup.exe\"/s", "/s", true},
    // The character after 's' must be the end or a space.
    {"setup.exe /sx", " /sx", false},
    {"setup.exe -s2", " -s2", false},
    // A '-' must follow a space; a '/' needs none.
    {"setup.exe a-s", " a-s", false},
    {"setup.exe x/s", " x/s", true},
    {"setup.exe a /s b", " a /s b", true},
    {"setup.exe -s more", " -s more", true},
    // Inside double quotes a switch is not looked for.
    {"setup.exe \"-s\"", " \"-s\"", false},
    {"setup.exe \"a -s\"", " \"a -s\"", false},
    // A quoted argument followed by a space and -s: the count is even again.
    {"setup.exe \"arg\" -s", " \"arg\" -s", true},
    // An unquoted path with a space keeps the rest of the path in the tail.
    {"C:\\My Files\\setup.exe", " Files\\setup.exe", false},
    // An unquoted path with a forward slash starts the tail there.
    {"C:/dir/setup.exe", "/dir/setup.exe", false},
    // A quoted program path without its closing quote: no tail, no switch.
    {"\"C:\\setup.exe -s", "", false},
    // A tail of spaces only is cleared.
    {"setup.exe    ", "", false},
    {"\"setup.exe\"   ", "", false},
    {"", "", false},
    {"\"\"", "", false},
    {"setup.exe -", " -", false},
    {"setup.exe /", " /", false},
};

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, TailAndSwitch) {
  const CommandLineCase& c = GetParam();
  RunState run = {};
  ParseCommandLine(c.line, &run);
  EXPECT_STREQ(run.commandTail, c.tail) << c.line;
  EXPECT_EQ(run.silentMode, c.silent ? SilentHidden : SilentOff) << c.line;
  EXPECT_EQ(run.silentFromCommandLine, c.silent) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineTest, testing::ValuesIn(kCases));

TEST(CommandLine, LongTailIsCutTo1023Characters) {
  std::string line = "setup.exe " + std::string(3000, 'x') + " -s";
  RunState run = {};
  // silentMode follows the tail buffer in the record: a canary there shows
  // both that nothing was written past the buffer and that no switch was seen.
  run.silentMode = 0x5A5A5A5A;
  ParseCommandLine(line.c_str(), &run);
  EXPECT_EQ(StrLength(run.commandTail), 1023u);
  EXPECT_EQ(std::string(run.commandTail), line.substr(9, 1023));
  // The switch lay beyond the cut and is not seen.
  EXPECT_EQ(run.silentMode, 0x5A5A5A5A);
}

TEST(CommandLine, SwitchWithinTheFirst1023CharactersOfALongTail) {
  std::string line = "setup.exe -s " + std::string(3000, 'y');
  RunState run = {};
  ParseCommandLine(line.c_str(), &run);
  EXPECT_EQ(StrLength(run.commandTail), 1023u);
  EXPECT_EQ(run.silentMode, SilentHidden);
}

// The unattended switches: what each line gives, and the tail that the
// setup programs receive (without the destination and the log).
struct UnattendedCase {
  const char* line;
  bool quiet;
  bool dirGiven;
  const char* dir;
  const char* log;
  const char* tail;
};

const UnattendedCase kUnattended[] = {
    {"setup.exe /quiet", true, false, "", "", " /quiet"},
    {"setup.exe -QUIET", true, false, "", "", " -QUIET"},
    {"\"C:\\setup.exe\"/Quiet", true, false, "", "", "/Quiet"},
    // Only the whole argument counts.
    {"setup.exe /quieter x/quiet a-quiet", false, false, "", "", " /quieter x/quiet a-quiet"},
    {"setup.exe \"/quiet arg\"", false, false, "", "", " \"/quiet arg\""},
    // Quotes around the value or around the whole switch.
    {"setup.exe /dir=\"C:\\My Tools\" -s", false, true, "C:\\My Tools", "", " -s"},
    {"setup.exe \"-DIR=C:\\My Tools\" /quiet", true, true, "C:\\My Tools", "", " /quiet"},
    {"setup.exe /dir=D:\\x /log=C:\\logs\\run.log", false, true, "D:\\x", "C:\\logs\\run.log", ""},
    {"setup.exe a /LOG=\"C:\\a b.log\" b", false, false, "", "C:\\a b.log", " a b"},
    // UTF-8 name text passes through whole.
    {"setup.exe /dir=C:\\\xe6\x97\xa5\xe6\x9c\xac", false, true, "C:\\\xe6\x97\xa5\xe6\x9c\xac", "", ""},
    // An empty destination is still given: it is refused, not replaced.
    {"setup.exe /dir= /quiet", true, true, "", "", " /quiet"},
    // Tabs separate arguments too; the last of two switches wins.
    {"setup.exe\t/dir=a /dir=b", false, true, "b", "", ""},
    {"setup.exe", false, false, "", "", ""},
};

class UnattendedTest : public testing::TestWithParam<UnattendedCase> {};

TEST_P(UnattendedTest, SwitchesAndTail) {
  const UnattendedCase& c = GetParam();
  RunState run = {};
  ParseCommandLine(c.line, &run);
  ParseUnattendedSwitches(c.line, &run);
  EXPECT_EQ(run.quiet, c.quiet) << c.line;
  if (c.quiet) {
    EXPECT_EQ(run.silentMode, SilentHidden) << c.line;
    EXPECT_TRUE(run.silentFromCommandLine) << c.line;
  }
  EXPECT_EQ(run.commandDestinationGiven, c.dirGiven) << c.line;
  EXPECT_STREQ(run.commandDestination, c.dir) << c.line;
  EXPECT_STREQ(run.logPath, c.log) << c.line;
  EXPECT_STREQ(run.commandTail, c.tail) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Table, UnattendedTest, testing::ValuesIn(kUnattended));

TEST(CommandLine, DestinationTooLongForItsBufferIsRefusedNotCut) {
  const std::string dir = "C:\\" + std::string(2000, 'd');
  const std::string line = "setup.exe /quiet \"/dir=" + dir + "\" /log=" + dir;
  RunState run = {};
  ParseUnattendedSwitches(line.c_str(), &run);
  EXPECT_TRUE(run.quiet);
  EXPECT_TRUE(run.commandDestinationGiven);
  EXPECT_STREQ(run.commandDestination, "");
  EXPECT_STREQ(run.logPath, "");
}

}  // namespace
