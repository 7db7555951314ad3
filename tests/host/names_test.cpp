// Output names: the check that keeps a member's own name inside the
// destination, the mapping of names to paths with the folders on the way,
// folder and volume-label members, and names from the rename dialog.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "driver/engineui.h"
#include "driver/runstate.h"
#include "fs/fileops.h"
#include "fs/host.h"
#include "host/memberfixture.h"
#include "host/ui_double.h"
#include "zip/engine.h"

using memberfixture::Destination;

namespace {

struct UnsafeCase {
  const char* name;
  bool unsafe;
};

class UnsafeNameTest : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafeNameTest, NamesLeadingOutOfTheDestinationAreRecognised) {
  EXPECT_EQ(IsUnsafeMemberName(GetParam().name), GetParam().unsafe) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, UnsafeNameTest,
                         ::testing::Values(
                             // A parent component through either separator, anywhere.
                             UnsafeCase{"../x.txt", true}, UnsafeCase{"..\\x.txt", true},
                             UnsafeCase{"a/../../x.txt", true}, UnsafeCase{"a\\..\\..\\x.txt", true},
                             UnsafeCase{"a/..\\x.txt", true}, UnsafeCase{"a/..", true}, UnsafeCase{"..", true},
                             // Windows drops trailing dots and spaces: these read as "..".
                             UnsafeCase{"a/.. /x.txt", true}, UnsafeCase{"a/.../x.txt", true},
                             // A root.
                             UnsafeCase{"/etc/x.txt", true}, UnsafeCase{"\\windows\\x.txt", true},
                             UnsafeCase{"//server/x", true},
                             // A drive, relative or absolute, and an alternate data stream.
                             UnsafeCase{"C:x", true}, UnsafeCase{"c:\\x", true}, UnsafeCase{"c:/x", true},
                             UnsafeCase{"a.txt:evil", true}, UnsafeCase{"dir/a.txt::$DATA", true},
                             // Device names, as a whole component or before an extension.
                             UnsafeCase{"CON", true}, UnsafeCase{"nul.txt", true}, UnsafeCase{"dir/Aux", true},
                             UnsafeCase{"com1.txt", true}, UnsafeCase{"LPT9", true}, UnsafeCase{"prn /x", true},
                             UnsafeCase{"conout$", true}, UnsafeCase{"con.tar.gz", true},
                             UnsafeCase{"console.txt", false}, UnsafeCase{"com10.txt", false},
                             UnsafeCase{"lpt0", false}, UnsafeCase{"a.con", false}, UnsafeCase{"nu", false},
                             // Names that only look alike.
                             UnsafeCase{"a/b.txt", false}, UnsafeCase{"a..b/c", false}, UnsafeCase{"..a/b", false},
                             UnsafeCase{"a/b..", false}, UnsafeCase{".hidden", false}, UnsafeCase{"a/./b", false},
                             UnsafeCase{"folder/", false}, UnsafeCase{"a\\b.txt", false}, UnsafeCase{"", false}));

// In code page 932 the trail byte of a double-byte character may be 0x5C,
// the byte of '\'. Read byte by byte, "a\x83\\.." has a component ".."; read
// by characters it is one name that ends in two dots.
TEST(UnsafeNameDbcsTest, TrailByteEqualToBackslashIsNoSeparator) {
  const char* name = "a\x83\\..";
  HostSetCodePage(932);
  EXPECT_FALSE(IsUnsafeMemberName(name));
  EXPECT_FALSE(IsUnsafeMemberName("\x83\\..\x83\\x.txt"));
  EXPECT_TRUE(IsUnsafeMemberName("\x83\\x/../y")) << "a real separator after the character still counts";
  HostSetCodePage(1252);
  EXPECT_TRUE(IsUnsafeMemberName(name));
}

// In UTF-8 name text, the characters that Windows or a code-page conversion
// may turn into '/', '\\', ':' or '.' count as those: the same names lead
// out of the destination.
TEST_P(UnsafeNameTest, LookAlikesInUtf8CountAsTheCharactersTheyStandFor) {
  std::string name = GetParam().name;
  struct {
    char ascii;
    const char* lookAlike;
  } const kSwaps[] = {{'/', "\xEF\xBC\x8F"}, {'\\', "\xEF\xBC\xBC"}, {':', "\xEF\xBC\x9A"}, {'.', "\xEF\xBC\x8E"}};
  for (const auto& swap : kSwaps) {
    std::string swapped;
    for (char c : name) swapped += c == swap.ascii ? std::string(swap.lookAlike) : std::string(1, c);
    EXPECT_EQ(IsUnsafeName(swapped.c_str(), true), GetParam().unsafe) << swapped;
  }
}

TEST(UnsafeNameUtf8Test, DivisionSlashAndYenSignAreSeparators) {
  EXPECT_TRUE(IsUnsafeName("a\xE2\x88\x95..\xE2\x88\x95x.txt", true));  // U+2215
  EXPECT_TRUE(IsUnsafeName("..\xC2\xA5x.txt", true));                   // U+00A5, 0x5C in code page 932
  EXPECT_TRUE(IsUnsafeName("\xC2\xA5windows", true));
  EXPECT_FALSE(IsUnsafeName("caf\xC3\xA9/..\xC3\xA9/x", true)) << "only the look-alikes count";
  // Read as ANSI text, the same bytes are harmless characters.
  EXPECT_FALSE(IsUnsafeName("..\xC2\xA5x.txt", false));
  // The mode of the run decides which reading the member's name gets.
  HostSetNamesInUtf8(true);
  EXPECT_TRUE(IsUnsafeMemberName("..\xEF\xBC\x8Fx.txt"));
  HostSetNamesInUtf8(false);
  EXPECT_FALSE(IsUnsafeMemberName("..\xEF\xBC\x8Fx.txt"));
}

// Windows takes a superscript one, two or three for a port's number: COM¹
// is a device as COM1 is. In UTF-8 the superscripts are two bytes; in ANSI
// text (code page 1252) one byte each.
TEST(UnsafeNameDeviceTest, SuperscriptPortNumbersAreDevices) {
  const struct {
    const char* name;
    bool utf8, unsafe;
  } kCases[] = {
      {"COM\xC2\xB9", true, true},
      {"lpt\xC2\xB2.txt", true, true},
      {"dir/Com\xC2\xB3 /x", true, true},
      {"LPT\xC2\xB3", true, true},
      {"COM\xC2\xB9\xC2\xB9", true, false},
      {"COM\xC2\xB4", true, false},
      {"COM\xC2\xBC.txt", true, false},
      {"x\xC2\xB9", true, false},
      {"COM\xB9", false, true},
      {"lpt\xB2.log", false, true},
      {"a\\COM\xB3", false, true},
      {"COM\xC2\xB9", false, false},
      {"COM\xB9\xB9", false, false},
      {"COM\xBC", false, false},
  };
  for (const auto& c : kCases) EXPECT_EQ(IsUnsafeName(c.name, c.utf8), c.unsafe) << c.name << " utf8=" << c.utf8;
}

class MapNameTest : public ::testing::Test {
 protected:
  // The name mapper alone, with the member it maps.
  void SetUp() override {
    ResetUi();
    mapper_ = NameMapper{};
    log_ = EngineLog{&gUiObserver, FailureNone, nullptr};
    mapper_.log = &log_;
    mapper_.member = &member_;
  }
  void TearDown() override { EXPECT_EQ(mapper_.virtualPath, nullptr) << "path buffers released"; }

  int Map(const std::string& name, int newName = 0, uint8_t flags = 0) {
    StrCopyFit(name_, name.c_str(), sizeof name_);
    member_.flags = flags;
    return MapOutputName(&mapper_, name_, newName);
  }
  static bool IsFolder(const std::string& path) { return GetAttributes(path.c_str(), nullptr) == 0x10; }

  Destination destination_;
  EngineLog log_ = {};
  NameMapper mapper_ = {};
  MemberInfo member_ = {};
  char name_[kMemberNameBuffer] = "";
};

TEST_F(MapNameTest, FoldersOnTheWayAreCreatedOnce) {
  EXPECT_EQ(Map("dir/sub/file.txt"), EngineOk);
  EXPECT_STREQ(name_, "dir/sub/file.txt");
  EXPECT_EQ(mapper_.folderCreated, 1);
  EXPECT_TRUE(IsFolder("dir/sub"));
  EXPECT_FALSE(PathExists("dir/sub/file.txt")) << "mapping writes no file";

  EXPECT_EQ(Map("dir/sub/other.txt"), EngineOk);
  EXPECT_EQ(mapper_.folderCreated, 0);
  EXPECT_EQ(LogTranscript(), "");
}

TEST_F(MapNameTest, FolderMemberMakesItsFoldersAndNothingElse) {
  EXPECT_EQ(Map("a/b/"), EngineFolderMade);
  EXPECT_TRUE(IsFolder("a/b"));
  EXPECT_EQ(Map("a/b/"), EngineDamaged) << "all its folders existed";
  EXPECT_EQ(destination_.Tree(), (std::map<std::string, std::string>{{"a/", ""}, {"a/b/", ""}}));
}

TEST_F(MapNameTest, EmptyNameIsRefusedWithoutALine) {
  EXPECT_EQ(Map(""), EngineSevere);
  EXPECT_EQ(Map("c:", 1), EngineSevere) << "a new name that is a drive alone";
  EXPECT_EQ(LogTranscript(), "");
}

TEST_F(MapNameTest, FileWhereAFolderIsNeeded) {
  destination_.Put("a", "a file");
  EXPECT_EQ(Map("a/b.txt"), EngineSevere);
  EXPECT_EQ(LogTranscript(), "E:Cannot create folder a\n");
  EXPECT_EQ(memberfixture::ReadFile("a"), "a file");
}

// A component longer than the host allows (255 bytes) is an invalid name:
// it and everything after it stay out of the real path.
TEST_F(MapNameTest, InvalidComponentStaysOutOfTheRealPath) {
  const std::string longPart(256, 'x');
  // As the last component: the path names the folder before it.
  EXPECT_EQ(Map("a/" + longPart), EngineOk);
  EXPECT_STREQ(name_, "a/");
  // As the first folder: the real path is empty, and no folder of that name
  // can be made.
  EXPECT_EQ(Map(longPart + "/f"), EngineSevere);
  EXPECT_EQ(LogTranscript(), "E:Cannot create folder \n");
}

TEST_F(MapNameTest, NameFromTheRenameDialogMayUseBackslashesAndARoot) {
  EXPECT_EQ(Map("new\\sub\\n.txt", 1), EngineOk);
  EXPECT_STREQ(name_, "new/sub/n.txt");
  EXPECT_TRUE(IsFolder("new/sub"));

  // A rooted name leaves the current folder: here for a folder beside it.
  const std::string elsewhere = destination_.path() + "/../" + "renamed-" + std::to_string(getpid());
  std::string typed = elsewhere + "\\inner\\n.txt";
  EXPECT_EQ(Map(typed, 1), EngineOk);
  EXPECT_EQ(mapper_.rooted, 1);
  EXPECT_EQ(std::string(name_), elsewhere + "/inner/n.txt");
  EXPECT_TRUE(IsFolder(elsewhere + "/inner"));
  rmdir((elsewhere + "/inner").c_str());
  rmdir(elsewhere.c_str());
}

// Windows tools wrote '\' as the separator: it splits a member's own name
// like '/', also after one, and a trailing one makes a folder member. In
// code page 932 a double-byte character may end in the byte of '\'
// ("\x83\\" is one character): that byte splits nothing.
TEST_F(MapNameTest, OwnNameIsSplitAtBackslashes) {
  struct Case {
    int codePage;
    const char* name;
    int result;
    const char* path;    // the output path
    const char* folder;  // a folder made on the way
  };
  const Case cases[] = {
      {1252, "a\\b\\c", EngineOk, "a/b/c", "a/b"},                   // '\' alone
      {1252, "d\\e\\", EngineFolderMade, "d/e/", "d/e"},             // a folder member
      {1252, "f/g\\h", EngineOk, "f/g/h", "f/g"},                    // both separators
      {932, "\x83\\\\in.txt", EngineOk, "\x83\\/in.txt", "\x83\\"},  // a trail byte, then a '\'
      {932, "j/k\x83\\", EngineOk, "j/k\x83\\", "j"},                // a trail byte last: a file
  };
  for (const Case& c : cases) {
    HostSetCodePage(c.codePage);
    EXPECT_EQ(Map(c.name), c.result) << c.name;
    EXPECT_STREQ(name_, c.path);
    EXPECT_EQ(mapper_.rooted, 0);
    EXPECT_TRUE(IsFolder(c.folder)) << c.folder;
  }
  HostSetCodePage(1252);
  EXPECT_EQ(
      destination_.Tree(),
      (std::map<std::string, std::string>{
          {"a/", ""}, {"a/b/", ""}, {"d/", ""}, {"d/e/", ""}, {"f/", ""}, {"f/g/", ""}, {"\x83\\/", ""}, {"j/", ""}}));
  EXPECT_EQ(LogTranscript(), "");
}

// list and test write nothing: a folder member is passed over, a file's data
// checked. A name ending in a double-byte character whose trail byte equals
// '\' is a file.
TEST_F(MapNameTest, CheckedOutputPassesFolderMembersOnly) {
  struct Case {
    int codePage;
    const char* name;
    int step;
  };
  const Case cases[] = {{1252, "d/e/", kStepNextMember},
                        {1252, "d\\e\\", kStepNextMember},
                        {1252, "d\\e", kStepExtract},
                        {932, "d\x83\\", kStepExtract}};
  const LocalRecord local = {};
  const MemberReport report = {name_, &local, &member_, 0};
  for (const Case& c : cases) {
    HostSetCodePage(c.codePage);
    StrCopyFit(name_, c.name, sizeof name_);
    int result = EngineOk;
    EXPECT_EQ(SettleOutputPath(&mapper_, name_, &report, OutputChecked, &result), c.step) << c.name;
    EXPECT_EQ(result, EngineOk);
  }
  HostSetCodePage(1252);
  EXPECT_EQ(destination_.Tree().size(), 0u);
}

// The host has no drive letters: the current folder's path starts with '/',
// so a volume label finds no drive; a drive named in a new name has no label
// to set.
TEST_F(MapNameTest, VolumeLabelsFindNoDriveOnTheHost) {
  EXPECT_EQ(Map("DISK1", 0, kMemberVolumeLabel), EngineNoDrive);
  EXPECT_EQ(Map("c:DISK1", 1, kMemberVolumeLabel), EngineSevere);
  EXPECT_EQ(mapper_.driveNumber, 3);
  EXPECT_EQ(destination_.Tree().size(), 0u);
  EXPECT_EQ(LogTranscript(), "");
}

// A current folder whose full path does not fit in 260 characters: the
// label is then mapped as a plain name, and nothing of the mapping is kept.
TEST_F(MapNameTest, VolumeLabelInADeepFolderIsMappedAsAName) {
  std::string deep = ".";
  while (destination_.path().size() + deep.size() < 300) {
    deep += "/" + std::string(40, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  EXPECT_EQ(Map("DISK1", 0, kMemberVolumeLabel), EngineWarning);
  EXPECT_STREQ(name_, "DISK1");
  EXPECT_EQ(mapper_.virtualPath, nullptr);
  EXPECT_EQ(mapper_.realPath, nullptr);
}

TEST_F(MapNameTest, UnknownPathRequestIsRefused) { EXPECT_EQ(BuildPath(&mapper_, 42, nullptr), EngineBadRequest); }

}  // namespace
