// Path and name utilities, and the pure date arithmetic of the file layer,
// on the host: single-byte code page 1252 by default, Shift-JIS (932) where a
// test says so.
#include "fs/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fs/fileops.h"
#include "fs/host.h"

namespace {

// Every test starts on code page 1252, and TearDown restores it so that a test that switched to
// 932 cannot change how later tests split names.
class PathTest : public testing::Test {
 protected:
  void SetUp() override { HostSetCodePage(1252); }
  void TearDown() override { HostSetCodePage(1252); }
};

// A null result becomes -1, so "not found" sits in the case tables beside real offsets.
ptrdiff_t At(const char* base, const char* found) { return found ? found - base : -1; }

// Shift-JIS U+8868 (a common kanji): its trail byte is a backslash.
#define SJIS_TRAIL_BACKSLASH "\x95\x5C"

TEST_F(PathTest, Separators) {
  EXPECT_TRUE(IsPathSeparator('\\'));
  EXPECT_TRUE(IsPathSeparator('/'));
  EXPECT_FALSE(IsPathSeparator(':'));
  EXPECT_FALSE(IsPathSeparator(0));
  EXPECT_TRUE(IsDriveColon(':'));
  EXPECT_FALSE(IsDriveColon('\\'));
}

// The name is whatever follows the last separator or drive colon, so a trailing separator, a bare
// drive or an empty path gives an empty name.
TEST_F(PathTest, NamePart) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\dir\\file.txt", "file.txt"},
      {"dir/file", "file"},
      {"C:file", "file"},
      {"file", "file"},
      {"C:\\dir\\", ""},
      {"", ""},
      {"a\\b/c", "c"},
      {"\\\\srv\\share", "share"},
      {"C:", ""},
      {"/", ""},
  };
  for (const Case& c : cases) {
    const char* name = PathNamePart(c.path);
    EXPECT_STREQ(name, c.name) << c.path;
    // The name must be a pointer into the path, not a copy. For "C:\\dir\\file.txt" that is 15 - 8
    // = 7 bytes in.
    EXPECT_EQ(StrLength(c.path) - StrLength(name), static_cast<size_t>(name - c.path)) << c.path;  // into the path
  }
}

TEST_F(PathTest, WideNamePart) {
  struct Case {
    const WideChar* path;
    ptrdiff_t offset;
  } cases[] = {
      {u"C:\\dir\\file.txt", 7}, {u"dir/file", 4}, {u"C:file", 2}, {u"file", 0},
      {u"C:\\dir\\", 7},         {u"", 0},         {u"a/b\\c", 4},
  };
  // An empty name points at the terminator, so "C:\\dir\\" gives 7, its full length.
  for (const Case& c : cases) EXPECT_EQ(WidePathNamePart(c.path) - c.path, c.offset) << c.offset;
}

TEST_F(PathTest, LastChar) {
  struct Case {
    const char* path;
    ptrdiff_t offset;
  } cases[] = {{"abc", 2}, {"", 0}, {"dir\\", 3}, {"a", 0}};
  // For an empty path the result is the terminator itself, offset 0, not a pointer before the
  // string.
  for (const Case& c : cases) EXPECT_EQ(PathLastChar(c.path) - c.path, c.offset) << c.path;
}

TEST_F(PathTest, Extension) {
  struct Case {
    const char* path;
    ptrdiff_t dot;
  } cases[] = {
      {"C:\\a.b\\file", -1},  // the dot lies in a folder name
      {"file.tar.gz", 8},    {"file", -1},       {".cfg", 0},    {"dir\\.cfg", 4},
      {"file.", 4},          {"dir.x/file", -1}, {"C:x.lnk", 3}, {"", -1},
  };
  // Only the name part is searched. "C:x.lnk" gives 3 because the name starts after the colon, and
  // a leading dot (".cfg") counts as the extension.
  for (const Case& c : cases) EXPECT_EQ(At(c.path, PathExtension(c.path)), c.dot) << c.path;
}

// The name and the separator before it go, except a root separator, which stays ("\\file" gives
// "\\"). A path that ends in a separator loses only that separator.
TEST_F(PathTest, RemoveName) {
  struct Case {
    const char* path;
    const char* rest;
  } cases[] = {
      {"C:\\file", "C:\\"},
      {"\\file", "\\"},
      {"file", ""},
      {"dir\\name", "dir"},
      {"C:\\dir\\name", "C:\\dir"},
      {"dir\\", "dir"},
      {"C:name", "C:"},
      {"a/b", "a"},
      {"\\\\srv\\share\\x", "\\\\srv\\share"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buffer[kPathBuffer];
    StrCopyFit(buffer, c.path, sizeof buffer);
    PathRemoveName(buffer);
    EXPECT_STREQ(buffer, c.rest) << c.path;
  }
}

TEST_F(PathTest, Root) {
  struct Case {
    const char* path;
    const char* root;
  } cases[] = {
      {"c:\\x", "c:\\"},  // the letter keeps its case
      {"C:", "C:\\"},
      {"Z:dir", "Z:\\"},
      {"\\\\srv", ""},  // no share
      {"\\\\srv\\", "\\\\srv\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"\\\\srv\\share\\dir\\x", "\\\\srv\\share\\"},
      {"dir\\x", ""},
      {"\\x", ""},
      {"1:\\x", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[kPathBuffer];
    // The output is filled with "stale" first, so a case that expects "" proves that PathRoot
    // writes an empty string rather than leaving the buffer as it was.
    StrCopy(out, "stale");
    PathRoot(c.path, out);
    EXPECT_STREQ(out, c.root) << c.path;
  }
}

// A share name of 1500 bytes is cut to kPathBuffer - 1 characters plus the terminator. The '#' at
// index kPathBuffer shows that nothing was written past kPathBuffer bytes.
TEST_F(PathTest, RootOfAnOverlongSharePathIsBounded) {
  std::string path = "\\\\srv\\" + std::string(1500, 's');
  char out[kPathBuffer + 8];
  MemFill(out, '#', sizeof out);
  PathRoot(path.c_str(), out);
  EXPECT_EQ(StrLength(out), static_cast<size_t>(kPathBuffer - 1));
  EXPECT_EQ(out[kPathBuffer], '#');
}

TEST_F(PathTest, DriveLetter) {
  struct Case {
    const char* path;
    bool drive;
  } cases[] = {{"c:", true}, {"Z:\\x", true}, {"1:", false}, {"", false}, {"c", false}, {":", false}, {"cc:", false}};
  for (const Case& c : cases) EXPECT_EQ(PathHasDriveLetter(c.path), c.drive) << c.path;
}

TEST_F(PathTest, Wildcards) {
  struct Case {
    const char* name;
    const WideChar* wide;
    bool wild;
  } cases[] = {
      {"a*b", nullptr, true}, {"a?b", nullptr, true}, {"ab.txt", nullptr, false}, {nullptr, nullptr, false},
      {"ab", u"a*", true},    {"a*", u"ab", false},  // a wide name is tested in place of the ANSI one
      {"a*", u"", true},                             // an empty wide name counts as none
      {nullptr, u"?", true},  {"", nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathHasWildcards(c.name, c.wide), c.wild) << (c.name ? c.name : "(none)") << (c.wide ? " +wide" : "");
}

// With a null destination, or one equal to the source, the conversion happens in place. The return
// value is always the buffer that was written.
TEST_F(PathTest, SlashesToBackslashes) {
  char text[] = "a/b/c";
  EXPECT_EQ(PathSlashesToBackslashes(text, nullptr, 0), text);
  EXPECT_STREQ(text, "a\\b\\c");

  char same[] = "/x/";
  EXPECT_EQ(PathSlashesToBackslashes(same, same, sizeof same), same);
  EXPECT_STREQ(same, "\\x\\");

  char source[] = "d/e";
  char dest[8];
  EXPECT_EQ(PathSlashesToBackslashes(source, dest, sizeof dest), dest);
  EXPECT_STREQ(dest, "d\\e");
  EXPECT_STREQ(source, "d/e");  // the source is left alone

  // "d\\e" needs 4 bytes, so a 3-byte destination gets only an empty string and its other bytes
  // stay untouched.
  char tight[3] = {'#', '#', '#'};  // room for "d/e" but not its terminator
  EXPECT_EQ(PathSlashesToBackslashes(source, tight, sizeof tight), tight);
  EXPECT_STREQ(tight, "");
  EXPECT_EQ(tight[1], '#');
}

// Under 1252 the trail byte at index 5 ends the folder, so the name starts at 6. Under 932 the
// pair is one character, the name starts at 4 after the real separator, and the dot follows at 6.
TEST_F(PathTest, DbcsNameIsNotSplitAtATrailBackslash) {
  const char path[] = "dir\\" SJIS_TRAIL_BACKSLASH ".txt";
  EXPECT_EQ(PathNamePart(path) - path, 6);  // single-byte: the trail byte is a separator
  HostSetCodePage(932);
  EXPECT_EQ(PathNamePart(path) - path, 4);
  EXPECT_EQ(PathExtension(path) - path, 6);
  const char bare[] = SJIS_TRAIL_BACKSLASH;
  EXPECT_EQ(PathNamePart(bare), bare);
  EXPECT_EQ(PathLastChar(bare), bare);
  // A double-byte first character is no drive letter even with ':' after it.
  const char colon[] = "\x95:x";
  EXPECT_EQ(PathNamePart(colon), colon);
}

TEST_F(PathTest, DbcsRemoveNameAndSlashes) {
  HostSetCodePage(932);
  char path[] = "dir\\" SJIS_TRAIL_BACKSLASH;
  // The trail backslash is not a separator here, so the cut falls at the real separator at index
  // 3.
  PathRemoveName(path);
  EXPECT_STREQ(path, "dir");

  char trailing[] = "dir\\" SJIS_TRAIL_BACKSLASH "\\";
  // The last character is the real backslash at index 6, one byte past the two-byte character, and
  // only that separator is removed.
  EXPECT_EQ(PathLastChar(trailing) - trailing, 6);
  PathRemoveName(trailing);
  EXPECT_STREQ(trailing, "dir\\" SJIS_TRAIL_BACKSLASH);

  char slashes[] = SJIS_TRAIL_BACKSLASH "/a";
  // The trail 0x5C is not a slash and stays; only the '/' after it becomes '\\'.
  PathSlashesToBackslashes(slashes, nullptr, 0);
  EXPECT_STREQ(slashes, SJIS_TRAIL_BACKSLASH "\\a");
}

TEST_F(PathTest, FullPathJoinsRelativeNamesToTheCurrentFolder) {
  char cwd[kPathBuffer];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char out[kPathBuffer];
  PathFull("x.txt", out);
  // The join adds '/' unless the current folder is "/", which already ends in one.
  EXPECT_EQ(std::string(out), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "x.txt");

  PathFull("/abs/name", out);
  EXPECT_STREQ(out, "/abs/name");

  char inPlace[kPathBuffer] = "y";
  // Source and output may be the same buffer.
  PathFull(inPlace, inPlace);
  EXPECT_EQ(std::string(inPlace), std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "y");
}

TEST_F(PathTest, FullPathThatWouldNotFitLeavesTheName) {
  // 1023 characters joined to any folder need 1024 or more.
  const std::string name(1023, 'n');
  char out[kPathBuffer];
  PathFull(name.c_str(), out);
  EXPECT_EQ(std::string(out), name);

  char inPlace[kPathBuffer];
  StrCopy(inPlace, name.c_str());
  PathFull(inPlace, inPlace);
  EXPECT_EQ(std::string(inPlace), name);

  // An empty name stays empty rather than turning into the current folder.
  PathFull("", out);
  EXPECT_STREQ(out, "");
}

// ---- date arithmetic and attributes ---------------------------------------

TEST(FileOpsPure, LeapYears) {
  struct Case {
    int32_t year;
    bool leap;
  } cases[] = {{1900, false}, {1980, true}, {2000, true}, {2023, false}, {2024, true}, {2100, false}, {2400, true}};
  // Every fourth year is a leap year except centuries, unless they divide by 400: so 1900 and 2100
  // are not, and 2000 and 2400 are.
  for (const Case& c : cases) EXPECT_EQ(IsLeapYear(c.year), c.leap) << c.year;
}

TEST(FileOpsPure, YearDay) {
  struct Case {
    int32_t year, month, day, yearDay;
  } cases[] = {
      {2024, 1, 1, 0},     {2024, 2, 29, 59},   {2024, 3, 1, 60}, {2023, 3, 1, 59},
      {2023, 12, 31, 364}, {2024, 12, 31, 365}, {1900, 3, 1, 59}, {2000, 3, 1, 60},
  };
  // Days count from 0 on 1 January. 1 March is 59 in a common year and 60 in a leap year.
  for (const Case& c : cases)
    EXPECT_EQ(YearDayOf(c.year, c.month, c.day), c.yearDay) << c.year << "-" << c.month << "-" << c.day;
}

// The date sits in the high 16 bits as (year - 1980) << 9 | month << 5 | day, and the time in the
// low 16 bits as hour << 11 | minute << 5 | second / 2. For 2024-03-01 12:34:57 that gives 44 << 9
// | 3 << 5 | 1 = 0x5861 and 24576 + 1088 + 28 = 0x645C.
TEST(FileOpsPure, DosStamp) {
  struct Case {
    int32_t year, month, day, hour, minute, second;
    uint32_t stamp;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x00210000u},
      {2024, 3, 1, 12, 34, 57, 0x5861645Cu},  // odd seconds round down
      {2107, 12, 31, 23, 59, 58, 0xFF9FBF7Du},
  };
  for (const Case& c : cases) {
    TimeParts parts;
    // A fresh TimeParts must start at zero, so the fields left unset cannot hold garbage.
    EXPECT_EQ(parts.year, 0);
    parts.year = c.year, parts.month = c.month, parts.day = c.day;
    parts.hour = c.hour, parts.minute = c.minute, parts.second = c.second;
    EXPECT_EQ(PartsToDosStamp(&parts), c.stamp) << c.year;
  }
}

TEST(FileOpsPure, FolderAttributes) {
  EXPECT_FALSE(IsFolderAttributes(0xFFFFFFFFu));  // the failure value, directory bit and all
  // Bit 0x10 marks a folder whatever other bits are set, as 0x11 shows.
  EXPECT_TRUE(IsFolderAttributes(0x10));
  EXPECT_TRUE(IsFolderAttributes(0x11));
  EXPECT_FALSE(IsFolderAttributes(0x20));
  EXPECT_FALSE(IsFolderAttributes(0));
}

}  // namespace
