// Text work of the setup program launcher and the shortcut maker on the
// host: the command tail, the file/parameter split, the verb and pause
// choice, the place letters, the source split and the link paths.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs/host.h"
#include "fs/prims.h"
#include "script/launch.h"
#include "script/shortcut.h"
#include "zipfixture.h"

namespace {

// Shift-JIS U+8868: its trail byte is a backslash.
#define SJIS_TRAIL_BACKSLASH "\x95\x5C"

class LaunchSplitTest : public testing::Test {
 protected:
  void SetUp() override { HostSetCodePage(1252); }
  void TearDown() override { HostSetCodePage(1252); }
};

std::string Show(const char* text) { return text ? std::string("[") + text + "]" : "none"; }

TEST_F(LaunchSplitTest, SplitsFileAndParameters) {
  struct Case {
    const char* command;
    const char* file;
    const char* parameters;  // null: none
    const char* commandAfter;
  } cases[] = {
      {"setup.exe", "setup.exe", nullptr, "setup.exe"},
      {"setup.exe /q", "setup.exe", "/q", "setup.exe"},
      {"setup.exe  -a -b", "setup.exe", " -a -b", "setup.exe"},
      // A quoted path with spaces: the closing quote ends the file like a
      // space, and the parameters keep the space that followed it.
      {"\"C:\\Program Files\\App\\setup.exe\" /q", "C:\\Program Files\\App\\setup.exe", " /q",
       "\"C:\\Program Files\\App\\setup.exe"},
      {"\"C:\\My Files\\setup.exe\"", "C:\\My Files\\setup.exe", "", "\"C:\\My Files\\setup.exe"},
      {"\"a b\"/s", "a b", "/s", "\"a b"},
      // No closing quote: all the rest is the file.
      {"\"C:\\My Files\\setup.exe /q", "C:\\My Files\\setup.exe /q", nullptr, "\"C:\\My Files\\setup.exe /q"},
      // A '/' right after a character starts the parameters but leaves the
      // file whole.
      {"setup.exe/s", "setup.exe/s", "/s", "setup.exe/s"},
      {"setup.exe/s /x", "setup.exe/s /x", "/s /x", "setup.exe/s /x"},
      // A quote inside the text: its partner becomes the end of the file.
      {"C:\\a\"b c\"\\d.exe x", "C:\\a\"b c", "\\d.exe x", "C:\\a\"b c"},
      {"readme.txt -s", "readme.txt", "-s", "readme.txt"},
      {"", "", nullptr, ""},
  };
  for (const Case& c : cases) {
    char command[kCommandBuffer];
    StrCopyFit(command, c.command, sizeof command);
    ProgramSplit split;
    SplitProgramCommand(command, &split);
    EXPECT_STREQ(split.file, c.file) << c.command;
    EXPECT_EQ(Show(split.parameters), Show(c.parameters)) << c.command;
    EXPECT_STREQ(command, c.commandAfter) << c.command;
  }
}

TEST_F(LaunchSplitTest, AppendsTail) {
  struct Case {
    const char* command;
    const char* tail;
    size_t capacity;
    const char* result;
    bool whole;
  } cases[] = {
      {"setup.exe", "", 64, "setup.exe", true},
      {"setup.exe", " -s", 64, "setup.exe -s", true},
      {"setup.exe", "-s", 64, "setup.exe -s", true},
      {"setup.exe", "/s", 64, "setup.exe /s", true},
      {"setup.exe /q", " -s", 64, "setup.exe /q -s", true},
      {"", "-s", 64, " -s", true},
      // Exactly full: 3 + 3 characters and the terminator.
      {"abc", " -s", 7, "abc -s", true},
      // Cut: the space and one character fit.
      {"abc", "-s", 6, "abc -", false},
      // Not even the space and one character: nothing is appended.
      {"abc", "-s", 5, "abc", false},
      {"abc", " -s", 4, "abc", false},
  };
  for (const Case& c : cases) {
    std::vector<char> command(c.capacity);
    StrCopyFit(command.data(), c.command, command.size());
    EXPECT_EQ(AppendCommandTail(command.data(), command.size(), c.tail), c.whole) << c.command << "|" << c.tail;
    EXPECT_STREQ(command.data(), c.result) << c.command << "|" << c.tail;
  }
}

// A value that fills most of the 4096-byte buffer and a long tail: the tail is
// cut to what is left, and nothing is written past the buffer (the buffer is
// a heap block of exactly that size, so AddressSanitizer sees any overrun).
TEST_F(LaunchSplitTest, OverlongTailIsCutInsideTheBuffer) {
  std::vector<char> command(kCommandBuffer);
  const std::string value = "setup.exe " + std::string(4000, 'v');
  StrCopyFit(command.data(), value.c_str(), command.size());
  const std::string tail = " " + std::string(1022, 't');
  EXPECT_FALSE(AppendCommandTail(command.data(), command.size(), tail.c_str()));
  const std::string result = command.data();
  ASSERT_EQ(result.size(), static_cast<size_t>(kCommandBuffer - 1));
  EXPECT_EQ(result.substr(0, value.size()), value);
  EXPECT_EQ(result.substr(value.size()), tail.substr(0, kCommandBuffer - 1 - value.size()));

  // A value that already fills the buffer gets nothing.
  std::vector<char> full(kCommandBuffer);
  StrCopyFit(full.data(), std::string(5000, 'x').c_str(), full.size());
  EXPECT_FALSE(AppendCommandTail(full.data(), full.size(), " -s"));
  EXPECT_EQ(StrLength(full.data()), static_cast<size_t>(kCommandBuffer - 1));
}

TEST_F(LaunchSplitTest, TailCutKeepsDoubleByteCharactersWhole) {
  HostSetCodePage(932);
  char command[8] = "ab";
  // Room for " x" and one byte more: the double-byte character does not fit.
  EXPECT_FALSE(AppendCommandTail(command, 6, "x" SJIS_TRAIL_BACKSLASH));
  EXPECT_STREQ(command, "ab x");
  char roomy[8] = "ab";
  EXPECT_TRUE(AppendCommandTail(roomy, 7, "x" SJIS_TRAIL_BACKSLASH));
  EXPECT_STREQ(roomy, "ab x" SJIS_TRAIL_BACKSLASH);
}

TEST_F(LaunchSplitTest, VerbAndPause) {
  struct Case {
    const char* file;
    bool inf;
    unsigned pauseWait, pauseNoWait, pauseTempWait, pauseTempNoWait;
  } cases[] = {
      {"setup.exe", false, 0, 0, 0, 0},
      {"C:\\App\\SETUP.EXE", false, 0, 0, 0, 0},
      {"setup.inf", true, 200, 1000, 200, 7000},
      {"C:\\App\\Driver.INF", true, 200, 1000, 200, 7000},
      {"readme.txt", false, 200, 1000, 200, 7000},
      {"setup", false, 200, 1000, 200, 7000},
      {"setup.inf.txt", false, 200, 1000, 200, 7000},
      {"C:\\x.exe\\setup", false, 200, 1000, 200, 7000},
      // The file keeps a "/s" switch, whose name part has no extension.
      {"setup.exe/s", false, 200, 1000, 200, 7000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInfFile(c.file), c.inf) << c.file;
    EXPECT_EQ(LaunchPauseMs(c.file, true, false), c.pauseWait) << c.file;
    EXPECT_EQ(LaunchPauseMs(c.file, false, false), c.pauseNoWait) << c.file;
    EXPECT_EQ(LaunchPauseMs(c.file, true, true), c.pauseTempWait) << c.file;
    EXPECT_EQ(LaunchPauseMs(c.file, false, true), c.pauseTempNoWait) << c.file;
  }
}

TEST_F(LaunchSplitTest, PlaceLetters) {
  struct Case {
    const char* place;
    int csidl;
  } cases[] = {
      {"P", kCsidlPrograms},         {"p", kCsidlPrograms},          {"Programs", kCsidlPrograms},
      {"S", kCsidlStartMenu},        {"s", kCsidlStartMenu},         {"T", kCsidlStartup},
      {"t", kCsidlStartup},          {"D", kCsidlDesktopDirectory},  {"", kCsidlDesktopDirectory},
      {"x", kCsidlDesktopDirectory}, {" P", kCsidlDesktopDirectory},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortcutPlaceCsidl(c.place), c.csidl) << "[" << c.place << "]";
}

TEST_F(LaunchSplitTest, LinkPaths) {
  struct Case {
    const char* special;
    const char* subfolder;
    const char* name;
    const char* source;
    const char* folder;
    const char* link;
  } cases[] = {
      {"C:\\Desk", "", "My App", "app.exe", "C:\\Desk\\", "C:\\Desk\\My App.lnk"},
      {"C:\\Desk\\", "", "Tool.lnk", "app.exe", "C:\\Desk\\", "C:\\Desk\\Tool.lnk"},
      {"C:\\Desk", "", "TOOL.LNK", "app.exe", "C:\\Desk\\", "C:\\Desk\\TOOL.LNK"},
      {"C:\\Desk", "", "Tool.exe", "app.exe", "C:\\Desk\\", "C:\\Desk\\Tool.exe.lnk"},
      {"C:\\Desk", "", "Tool.lnk.txt", "app.exe", "C:\\Desk\\", "C:\\Desk\\Tool.lnk.txt.lnk"},
      // No name: the source's name part, extension included.
      {"C:\\Desk", "", "", "app.exe", "C:\\Desk\\", "C:\\Desk\\app.exe.lnk"},
      {"C:\\Desk", "", "", "bin\\app.exe", "C:\\Desk\\", "C:\\Desk\\app.exe.lnk"},
      // ...taken from the raw field, quote and arguments included.
      {"C:\\Desk", "", "", "\"C:\\x\\app.exe\" -x", "C:\\Desk\\", "C:\\Desk\\app.exe\" -x.lnk"},
      {"C:\\Desk", "", "sub\\Name", "app.exe", "C:\\Desk\\", "C:\\Desk\\Name.lnk"},
      {"C:\\Progs", "Tool", "My App", "app.exe", "C:\\Progs\\Tool\\", "C:\\Progs\\Tool\\My App.lnk"},
      {"C:\\Progs", "Tool\\", "", "app.exe", "C:\\Progs\\Tool\\", "C:\\Progs\\Tool\\app.exe.lnk"},
      {"C:\\Progs", "Vendor\\Tool", "x", "app.exe", "C:\\Progs\\Vendor\\Tool\\", "C:\\Progs\\Vendor\\Tool\\x.lnk"},
      // A failed lookup leaves the folder as the backslash alone.
      {"", "", "x", "app.exe", "\\", "\\x.lnk"},
  };
  for (const Case& c : cases) {
    char folder[kPathBuffer];
    char link[kPathBuffer];
    EXPECT_TRUE(BuildShortcutPaths(c.special, c.subfolder, c.name, c.source, folder, link)) << c.name;
    EXPECT_STREQ(folder, c.folder) << c.special << "|" << c.subfolder;
    EXPECT_STREQ(link, c.link) << c.name << "|" << c.source;
  }
}

TEST_F(LaunchSplitTest, LinkPathsThatDoNotFitAreLeftEmpty) {
  char folder[kPathBuffer];
  char link[kPathBuffer];
  const std::string special = "C:\\" + std::string(1015, 'd');
  // The folder fits (1019 + backslash) but ".lnk" does not.
  EXPECT_FALSE(BuildShortcutPaths(special.c_str(), "", "ab", "app.exe", folder, link));
  EXPECT_STREQ(folder, "");
  EXPECT_STREQ(link, "");
  const std::string longName(1100, 'n');
  EXPECT_FALSE(BuildShortcutPaths("C:\\Desk", "", longName.c_str(), "app.exe", folder, link));
  EXPECT_FALSE(BuildShortcutPaths("C:\\Desk", longName.c_str(), "x", "app.exe", folder, link));
  EXPECT_STREQ(link, "");
}

TEST_F(LaunchSplitTest, LinkFolderAfterDoubleByteTrailBackslash) {
  HostSetCodePage(932);
  char folder[kPathBuffer];
  char link[kPathBuffer];
  // The folder's last byte is a trail byte equal to '\': still a backslash
  // is appended.
  EXPECT_TRUE(BuildShortcutPaths("C:\\" SJIS_TRAIL_BACKSLASH, "", "x", "app.exe", folder, link));
  EXPECT_STREQ(folder, "C:\\" SJIS_TRAIL_BACKSLASH "\\");
  EXPECT_STREQ(link, "C:\\" SJIS_TRAIL_BACKSLASH "\\x.lnk");
}

// The source split tests existence relative to the current folder: each test
// runs in a fresh folder of its own with a few files in it.
class ShortcutSourceTest : public LaunchSplitTest {
 protected:
  void SetUp() override {
    LaunchSplitTest::SetUp();
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    for (const char* name : {"app.exe", "my prog.exe", "a", "a b"}) folder_.Write(name, {});
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_), 0);
    LaunchSplitTest::TearDown();
  }
  char saved_[PATH_MAX];
  zipfixture::TempDir folder_;
};

TEST_F(ShortcutSourceTest, SplitsTargetAndArguments) {
  struct Case {
    const char* source;
    const char* target;
    const char* arguments;
  } cases[] = {
      {"\"C:\\Program Files\\app.exe\" -x", "C:\\Program Files\\app.exe", " -x"},
      {"\"C:\\Program Files\\app.exe\"", "C:\\Program Files\\app.exe", ""},
      {"\"app.exe -x", "app.exe -x", ""},
      {"\"", "", ""},
      {"app.exe", "app.exe", ""},
      // The whole text names a file: no arguments, spaces or not.
      {"my prog.exe", "my prog.exe", ""},
      {"app.exe -x", "app.exe", "-x"},
      {"app.exe   -x  y", "app.exe", "-x  y"},
      {"app.exe/x", "app.exe", "/x"},
      {"my prog.exe -a -b", "my prog.exe", "-a -b"},
      // A later match wins: "a" and then "a b" name files.
      {"a b c", "a b", "c"},
      {"missing.exe -x", "missing.exe -x", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char target[kPathBuffer];
    char arguments[kPathBuffer];
    SplitShortcutSource(c.source, target, arguments);
    EXPECT_STREQ(target, c.target) << c.source;
    EXPECT_STREQ(arguments, c.arguments) << c.source;
  }
}

TEST_F(ShortcutSourceTest, OverlongSourceIsCut) {
  char target[kPathBuffer];
  char arguments[kPathBuffer];
  const std::string quoted = "\"" + std::string(1500, 'q') + "\" " + std::string(1500, 'r');
  SplitShortcutSource(quoted.c_str(), target, arguments);
  EXPECT_EQ(std::string(target), std::string(kPathBuffer - 1, 'q'));
  EXPECT_EQ(std::string(arguments), " " + std::string(kPathBuffer - 2, 'r'));
  const std::string plain = "app.exe " + std::string(2000, 'z');
  SplitShortcutSource(plain.c_str(), target, arguments);
  EXPECT_STREQ(target, "app.exe");
  EXPECT_EQ(std::string(arguments), std::string(kPathBuffer - 1, 'z'));
}

}  // namespace
