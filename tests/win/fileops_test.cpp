// File-system operations with the ANSI/wide choice, full paths and file-time
// conversion, under the real API. Everything happens inside one fresh folder
// in the temporary directory, removed afterwards. The Dbcs* tests need the
// ANSI code page 932 (LANG=ja_JP.UTF-8 under wine) and skip themselves
// elsewhere.
#include "fs/fileops.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "fs/path.h"
#include "win/testtree.h"

namespace {

std::vector<std::wstring> Entries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

bool IsFolderA(const std::string& path) { return IsFolderAttributes(GetFileAttributesA(path.c_str())); }
bool IsFolderW(const std::wstring& path) { return IsFolderAttributes(GetFileAttributesW(path.c_str())); }
bool ExistsW(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::wstring Widen(const std::string& ansi) {
  WideChar wide[kPathBuffer];
  return AnsiToWide(ansi.c_str(), wide, kPathBuffer) ? std::wstring(wide) : std::wstring();
}

// A fresh folder of its own for every test: base_ (ANSI) and wbase_ (wide).
class FileOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    static unsigned counter;
    char name[64];
    wsprintfA(name, "pellix-fileops-%lu-%lu-%u", GetCurrentProcessId(), GetTickCount(), ++counter);
    base_ = std::string(temp) + name;
    ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr)) << base_;
    wbase_ = Widen(base_);
    ASSERT_FALSE(wbase_.empty());
  }
  void TearDown() override {
    if (!wbase_.empty()) RemoveTree(wbase_);
  }
  std::string In(const char* relative) { return base_ + "\\" + relative; }
  std::wstring WideIn(const wchar_t* relative) { return wbase_ + L"\\" + relative; }
  void MakeFileW(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }

  std::string base_;
  std::wstring wbase_;
};

TEST(FileOpsVersion, NtFamily) {
  // wine64 poses as an NT system; the answer is cached and stable.
  EXPECT_GE(NtMajorVersion(), 5);
  EXPECT_EQ(NtMajorVersion(), NtMajorVersion());
}

TEST_F(FileOpsTest, MakeFolderPathCreatesEveryMissingFolderInOrder) {
  EXPECT_EQ(MakeFolderPath(In("a\\b\\c").c_str(), nullptr, false), kFolderCreated);
  // Each folder is attempted once, so each one could only be made after its
  // parent: all three existing shows the order.
  EXPECT_TRUE(IsFolderA(In("a")));
  EXPECT_TRUE(IsFolderA(In("a\\b")));
  EXPECT_TRUE(IsFolderA(In("a\\b\\c")));
}

TEST_F(FileOpsTest, ParentsOnlyLeavesTheLastComponent) {
  EXPECT_EQ(MakeFolderPath(In("p\\q\\link.lnk").c_str(), nullptr, true), kFolderCreated);
  EXPECT_TRUE(IsFolderA(In("p")));
  EXPECT_TRUE(IsFolderA(In("p\\q")));
  EXPECT_TRUE(Entries(WideIn(L"p\\q")).empty());
}

TEST_F(FileOpsTest, FinalBackslashCreatesNothingMore) {
  EXPECT_EQ(MakeFolderPath(In("f\\g\\").c_str(), nullptr, false), kFolderCreated);
  EXPECT_TRUE(IsFolderA(In("f")));
  EXPECT_TRUE(IsFolderA(In("f\\g")));
  EXPECT_TRUE(Entries(WideIn(L"f\\g")).empty());
  EXPECT_EQ(Entries(WideIn(L"f")).size(), 1u);
}

TEST_F(FileOpsTest, ForwardSlashesDoNotSplit) {
  // The parents inside x/y/z are not made; the final folder is attempted
  // once and finds its parent missing.
  EXPECT_EQ(MakeFolderPath(In("x/y/z").c_str(), nullptr, false), kFolderParentMissing);
  EXPECT_FALSE(ExistsW(WideIn(L"x")));
  EXPECT_TRUE(Entries(wbase_).empty());
}

TEST_F(FileOpsTest, ExistingFolderAndMissingParent) {
  EXPECT_EQ(MakeFolderPath(In("e").c_str(), nullptr, false), kFolderCreated);
  EXPECT_EQ(MakeFolderPath(In("e").c_str(), nullptr, false), kFolderFailed);
  EXPECT_EQ(MakeFolder(base_.c_str(), nullptr, 0), kFolderFailed);
  EXPECT_EQ(MakeFolder(In("none\\x").c_str(), nullptr, 0), kFolderParentMissing);
  EXPECT_FALSE(ExistsW(WideIn(L"none")));
}

TEST_F(FileOpsTest, MakeFolderSetsTheAttributeWord) {
  EXPECT_EQ(MakeFolder(In("h").c_str(), nullptr, FILE_ATTRIBUTE_HIDDEN), kFolderCreated);
  const DWORD attributes = GetFileAttributesA(In("h").c_str());
  EXPECT_TRUE(IsFolderAttributes(attributes));
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(FileOpsTest, WidePathLeadsTheWalk) {
  // On the NT family the wide path names the folders; the ANSI text only
  // keeps step with it.
  const std::wstring wide = WideIn(L"\u03A9\u03BC\u03AD\u03B3\u03B1\\\u03B1\u03B2\\\u03B3");
  char ansi[kPathBuffer];
  ASSERT_TRUE(WideToAnsi(wide.c_str(), ansi, kPathBuffer));
  EXPECT_EQ(MakeFolderPath(ansi, wide.c_str(), false), kFolderCreated);
  EXPECT_TRUE(IsFolderW(WideIn(L"\u03A9\u03BC\u03AD\u03B3\u03B1")));
  EXPECT_TRUE(IsFolderW(WideIn(L"\u03A9\u03BC\u03AD\u03B3\u03B1\\\u03B1\u03B2")));
  EXPECT_TRUE(IsFolderW(wide));
  EXPECT_EQ(Entries(wbase_).size(), 1u);

  // A different ANSI text is not used while a wide path is given ...
  const std::wstring other = WideIn(L"w1\\w2");
  EXPECT_EQ(MakeFolderPath(In("a1\\a2").c_str(), other.c_str(), false), kFolderCreated);
  EXPECT_TRUE(IsFolderW(other));
  EXPECT_FALSE(ExistsW(WideIn(L"a1")));
  // ... and an empty wide path counts as none.
  EXPECT_EQ(MakeFolderPath(In("a1\\a2").c_str(), L"", true), kFolderCreated);
  EXPECT_TRUE(IsFolderA(In("a1")));
  EXPECT_FALSE(ExistsW(WideIn(L"a1\\a2")));
}

TEST_F(FileOpsTest, WideParentsOnlyAndShorterAnsiText) {
  // The ANSI text ends before the wide path does; the later prefixes are
  // converted from the wide ones.
  const std::wstring wide = WideIn(L"s1\\s2\\link.lnk");
  EXPECT_EQ(MakeFolderPath("x", wide.c_str(), true), kFolderCreated);
  EXPECT_TRUE(IsFolderW(WideIn(L"s1\\s2")));
  EXPECT_FALSE(ExistsW(WideIn(L"s1\\s2\\link.lnk")));
}

TEST_F(FileOpsTest, ExistsAndAttributesByAnsiName) {
  MakeFileW(WideIn(L"plain.txt"));
  const std::string file = In("plain.txt");
  EXPECT_TRUE(FileExists(file.c_str(), nullptr));
  EXPECT_TRUE(FileExists(base_.c_str(), nullptr));  // folders count
  EXPECT_FALSE(FileExists(In("missing.txt").c_str(), nullptr));

  EXPECT_TRUE(SetAttributes(file.c_str(), nullptr, FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(SetAttributes(file.c_str(), nullptr, FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(SetAttributes(In("missing.txt").c_str(), nullptr, FILE_ATTRIBUTE_HIDDEN));
}

TEST_F(FileOpsTest, NameOutsideTheCodePageOnlyByItsWideName) {
  const std::wstring wide = WideIn(L"\u0395\u03BB\u03BB\u03B7\u03BD\u03B9\u03BA\u03AC.txt");
  MakeFileW(wide);
  char ansi[kPathBuffer];
  ASSERT_TRUE(WideToAnsi(wide.c_str(), ansi, kPathBuffer));  // the Greek letters do not survive
  EXPECT_FALSE(FileExists(ansi, nullptr));
  EXPECT_TRUE(FileExists(ansi, wide.c_str()));
  EXPECT_TRUE(FileExists(In("missing").c_str(), wide.c_str()));  // the wide name wins
  EXPECT_FALSE(FileExists(base_.c_str(), WideIn(L"missing").c_str()));
  EXPECT_TRUE(FileExists(base_.c_str(), L""));  // empty: no wide name

  EXPECT_FALSE(SetAttributes(ansi, nullptr, FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(SetAttributes(ansi, wide.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(wide.c_str()) & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

  const std::wstring folder = WideIn(L"\u4E2D\u6587");
  EXPECT_EQ(MakeFolder("?", folder.c_str(), 0), kFolderCreated);
  EXPECT_TRUE(IsFolderW(folder));
}

// A UTC file time whose local time is the given one plus extra 100 ns units.
FileTime LocalToFileTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, DWORD extra) {
  SYSTEMTIME st = {};
  st.wYear = year, st.wMonth = month, st.wDay = day;
  st.wHour = hour, st.wMinute = minute, st.wSecond = second;
  FILETIME local, utc;
  SystemTimeToFileTime(&st, &local);
  ULARGE_INTEGER v;
  v.LowPart = local.dwLowDateTime, v.HighPart = local.dwHighDateTime;
  v.QuadPart += extra;
  local.dwLowDateTime = v.LowPart, local.dwHighDateTime = v.HighPart;
  LocalFileTimeToFileTime(&local, &utc);
  return FileTime{utc.dwLowDateTime, utc.dwHighDateTime};
}

TEST(FileOpsTime, FileTimeToParts) {
  struct Case {
    WORD year, month, day, hour, minute, second;
    DWORD extra;
    int32_t weekday, yearDay;
  } cases[] = {
      {2024, 3, 1, 12, 34, 56, 1234567, 5, 60},     // leap year, 1 March, a Friday
      {2023, 12, 31, 23, 59, 59, 9999999, 0, 364},  // common year, 31 December, a Sunday
      {2000, 2, 29, 0, 0, 0, 0, 2, 59},
  };
  for (const Case& c : cases) {
    const FileTime time = LocalToFileTime(c.year, c.month, c.day, c.hour, c.minute, c.second, c.extra);
    TimeParts parts;
    EXPECT_EQ(FileTimeToParts(&time, &parts), &parts);
    EXPECT_EQ(parts.year, c.year);
    EXPECT_EQ(parts.month, c.month);
    EXPECT_EQ(parts.day, c.day);
    EXPECT_EQ(parts.hour, c.hour);
    EXPECT_EQ(parts.minute, c.minute);
    EXPECT_EQ(parts.second, c.second);
    EXPECT_EQ(parts.fraction, static_cast<int32_t>(c.extra));
    EXPECT_EQ(parts.weekday, c.weekday) << c.year;
    EXPECT_EQ(parts.yearDay, c.yearDay) << c.year;
  }
}

TEST(FileOpsTime, DosStampOfAFileTime) {
  const FileTime epoch = LocalToFileTime(1980, 1, 1, 0, 0, 0, 0);
  TimeParts parts;
  EXPECT_EQ(PartsToDosStamp(FileTimeToParts(&epoch, &parts)), 0x00210000u);
  const FileTime later = LocalToFileTime(2024, 3, 1, 12, 34, 57, 5000000);
  EXPECT_EQ(PartsToDosStamp(FileTimeToParts(&later, &parts)), 0x5861645Cu);
}

TEST_F(FileOpsTest, FullPath) {
  char saved[kPathBuffer];
  ASSERT_NE(GetCurrentDirectoryA(kPathBuffer, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(base_.c_str()));
  char out[kPathBuffer];
  PathFull("name.txt", out);
  EXPECT_EQ(std::string(out), In("name.txt"));
  char inPlace[kPathBuffer] = "sub\\..\\other";
  PathFull(inPlace, inPlace);
  EXPECT_EQ(std::string(inPlace), In("other"));

  // 1023 characters after the folder need more than 1024: the name stays.
  const std::string longName(1023, 'n');
  PathFull(longName.c_str(), out);
  EXPECT_EQ(std::string(out), longName);
  StrCopy(inPlace, longName.c_str());
  PathFull(inPlace, inPlace);
  EXPECT_EQ(std::string(inPlace), longName);
  SetCurrentDirectoryA(saved);
}

// ---- code page 932 ---------------------------------------------------------

class DbcsFileOps : public FileOpsTest {
 protected:
  void SetUp() override {
    if (GetACP() != 932) GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 932 (run with LANG=ja_JP.UTF-8)";
    InitLeadByteTable();
    FileOpsTest::SetUp();
  }
  void TearDown() override {
    FileOpsTest::TearDown();
    MemFill(&gLeadBytes, 0, sizeof gLeadBytes);
  }
};

// U+8868 in Shift-JIS: its trail byte is a backslash.
#define SJIS_TRAIL_BACKSLASH "\x95\x5C"

TEST_F(DbcsFileOps, PathScansKeepTheCharacterWhole) {
  const char path[] = "dir\\" SJIS_TRAIL_BACKSLASH ".txt";
  EXPECT_EQ(PathNamePart(path), path + 4);
  EXPECT_EQ(PathExtension(path), path + 6);
  const char bare[] = SJIS_TRAIL_BACKSLASH;
  EXPECT_EQ(PathNamePart(bare), bare);
  char cut[] = "dir\\" SJIS_TRAIL_BACKSLASH;
  PathRemoveName(cut);
  EXPECT_STREQ(cut, "dir");
}

TEST_F(DbcsFileOps, MakeFolderPathDoesNotSplitAtATrailByte) {
  const std::string path = In("ab" SJIS_TRAIL_BACKSLASH "\\sub");
  EXPECT_EQ(MakeFolderPath(path.c_str(), nullptr, false), kFolderCreated);
  EXPECT_TRUE(IsFolderW(WideIn(L"ab\u8868\\sub")));
  // Nothing was made from the text before the trail byte ("ab" and a
  // dangling lead byte).
  const std::vector<std::wstring> entries = Entries(wbase_);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], L"ab\u8868");

  // A name ending in that character is still a folder to make, not a path
  // with a final separator.
  const std::string last = In("t\\" SJIS_TRAIL_BACKSLASH);
  EXPECT_EQ(MakeFolderPath(last.c_str(), nullptr, false), kFolderCreated);
  EXPECT_TRUE(IsFolderW(WideIn(L"t\\\u8868")));
}

TEST_F(DbcsFileOps, ExistsByAnsiName) {
  const std::string file = In(SJIS_TRAIL_BACKSLASH ".txt");
  MakeFileW(WideIn(L"\u8868.txt"));
  EXPECT_TRUE(FileExists(file.c_str(), nullptr));
  EXPECT_TRUE(SetAttributes(file.c_str(), nullptr, FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(GetFileAttributesW(WideIn(L"\u8868.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace
