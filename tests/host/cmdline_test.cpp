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

}  // namespace
