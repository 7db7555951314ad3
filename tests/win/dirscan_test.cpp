// The directory scanner under the real API: one folder level, "." and ".."
// never listed, folders listed but not entered, wide paths for names outside
// printable ASCII. Each test works in a fresh folder of the temporary
// directory, removed afterwards.
#include "fs/dirscan.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "win/testtree.h"

namespace {

// Writes size bytes of 'd' through the wide call, so the test's own file names reach the disk
// exactly as given.
void WriteFileW(const std::wstring& path, size_t size) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::string data(size, 'd');
  DWORD done = 0;
  WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &done, nullptr);
  CloseHandle(h);
}

class DirScanTest : public testing::Test {
 protected:
  // Each test gets its own folder named by process id and counter. The current directory is saved
  // because one test changes it.
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    static unsigned counter;
    char name[80];
    wsprintfA(name, "pellix-dirscan-%lu-%u", GetCurrentProcessId(), ++counter);
    base_ = std::string(temp) + name;
    ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr)) << base_;
    // Copying byte for byte widens correctly only for ASCII, which the wine temporary path is.
    wbase_.assign(base_.begin(), base_.end());  // the temporary path is ASCII under wine
    GetCurrentDirectoryA(MAX_PATH, savedCurrent_);
  }
  void TearDown() override {
    // The current directory is restored first, since the folder cannot be removed while it is
    // current.
    SetCurrentDirectoryA(savedCurrent_);
    RemoveTree(wbase_);
  }

  // Every entry the scanner yields for the pattern, by path.
  std::map<std::string, FoundEntry> Scan(const std::string& pattern) {
    // Entries are keyed by path, so order does not matter, and a duplicate is caught before it
    // overwrites an earlier entry.
    std::map<std::string, FoundEntry> entries;
    DirScanner scanner;
    scanner.SetMask(pattern.c_str());
    FoundEntry entry;
    while (scanner.Next(&entry)) {
      EXPECT_EQ(entries.count(entry.path), 0u) << "listed twice: " << entry.path;
      entries[entry.path] = entry;
    }
    // After the last entry, Next must keep returning false instead of starting over.
    EXPECT_FALSE(scanner.Next(&entry)) << "stays at the end";
    return entries;
  }

  std::string In(const char* name) { return base_ + "\\" + name; }
  std::wstring WideIn(const wchar_t* name) { return wbase_ + L"\\" + name; }

  std::string base_;
  std::wstring wbase_;
  char savedCurrent_[MAX_PATH];
};

TEST_F(DirScanTest, NothingMatchesOrNoFolder) {
  // A pattern that matches nothing, a missing folder, an empty pattern and a scanner with no mask
  // set all yield no entries.
  EXPECT_TRUE(Scan(In("*.none")).empty());
  EXPECT_TRUE(Scan(In("missing\\*")).empty());
  EXPECT_TRUE(Scan("").empty());
  DirScanner unset;
  FoundEntry entry;
  EXPECT_FALSE(unset.Next(&entry));
}

TEST_F(DirScanTest, WildcardListsTheMatchingFilesWithTheirData) {
  WriteFileW(WideIn(L"a.tmp"), 10);
  // 70000 bytes needs more than 16 bits, so a size cut short would show.
  WriteFileW(WideIn(L"b.tmp"), 70000);
  WriteFileW(WideIn(L"keep.txt"), 1);
  const auto entries = Scan(In("*.tmp"));
  ASSERT_EQ(entries.size(), 2u);
  const FoundEntry& a = entries.at(In("a.tmp"));
  const FoundEntry& b = entries.at(In("b.tmp"));
  EXPECT_EQ(a.size, 10u);
  EXPECT_EQ(b.size, 70000u);
  EXPECT_FALSE(a.isFolder);
  // An all-ASCII name needs no wide form, so widePath is left empty.
  EXPECT_EQ(a.widePath[0], 0) << "plain ASCII path: no wide form";
  EXPECT_GE(a.modified.year, 2020);
  // The DOS date keeps year - 1980 in the top seven bits of the stamp, so shifting right by 25
  // gives it back, matching the modified year.
  EXPECT_EQ(a.dosStamp >> 25, static_cast<uint32_t>(a.modified.year - 1980));
  // The high 32 bits of any file time from recent years are not zero.
  EXPECT_NE(a.writeTime.highPart, 0u);
}

TEST_F(DirScanTest, FoldersAreListedButNotEnteredAndDotsNeverShow) {
  ASSERT_TRUE(CreateDirectoryA(In("sub").c_str(), nullptr));
  WriteFileW(WideIn(L"sub\\inner.txt"), 3);
  WriteFileW(WideIn(L"top.txt"), 3);
  const auto entries = Scan(In("*"));
  // Two entries only: "sub" is listed but not entered, so sub\\inner.txt does not show, and "."
  // and ".." are dropped.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries.at(In("sub")).isFolder);
  EXPECT_FALSE(entries.at(In("top.txt")).isFolder);
  // The folder's own listing has its dots, which are left out too.
  const auto inner = Scan(In("sub\\*"));
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner.begin()->first, In("sub\\inner.txt"));
}

TEST_F(DirScanTest, PatternWithoutFolderYieldsBareNames) {
  WriteFileW(WideIn(L"a.tmp"), 1);
  WriteFileW(WideIn(L"a.log"), 1);
  WriteFileW(WideIn(L"b.log"), 1);
  // A pattern without a folder part searches the current directory, so the names come back without
  // a prefix.
  ASSERT_TRUE(SetCurrentDirectoryA(base_.c_str()));
  // "a.*" matches a.tmp and a.log but not b.log.
  const auto entries = Scan("a.*");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.count("a.tmp"), 1u);
  EXPECT_EQ(entries.count("a.log"), 1u);
}

TEST_F(DirScanTest, NamesOutsideAsciiCarryTheirWidePath) {
  const std::wstring latin = L"caf\u00e9.txt";        // in the ANSI code page
  const std::wstring cyrillic = L"\u0416\u0416.txt";  // not in code page 1252
  WriteFileW(WideIn(latin.c_str()), 1);
  WriteFileW(WideIn(cyrillic.c_str()), 1);
  WriteFileW(WideIn(L"plain.txt"), 1);
  DirScanner scanner;
  scanner.SetMask(In("*.txt").c_str());
  FoundEntry entry;
  std::map<std::wstring, std::string> wide;  // wide path -> ANSI path
  int plain = 0;
  while (scanner.Next(&entry)) {
    // An entry counts as wide when its widePath is set; every other entry is counted as plain.
    if (entry.widePath[0])
      wide[entry.widePath] = entry.path;
    else
      plain++;
  }
  EXPECT_EQ(plain, 1);
  ASSERT_EQ(wide.size(), 2u);
  // Both non-ASCII names carry a wide path, even the one the ANSI code page can spell.
  ASSERT_EQ(wide.count(WideIn(latin.c_str())), 1u);
  ASSERT_EQ(wide.count(WideIn(cyrillic.c_str())), 1u);
  // The wide path names the file even where the ANSI one cannot.
  EXPECT_NE(GetFileAttributesW(WideIn(cyrillic.c_str()).c_str()), INVALID_FILE_ATTRIBUTES);
  // The ANSI path of the Cyrillic name can't spell it, but it still starts with the folder.
  EXPECT_EQ(wide[WideIn(cyrillic.c_str())].substr(0, base_.size() + 1), base_ + "\\");
  // Only code page 1252 is known to have é as byte 0xE9, so the exact ANSI form is checked only
  // there.
  if (GetACP() == 1252) {
    EXPECT_EQ(wide[WideIn(latin.c_str())], In("caf\xe9.txt"));
  }
}

TEST_F(DirScanTest, OverlongPatternListsNothing) {
  WriteFileW(WideIn(L"a.tmp"), 1);
  // The path has 1100 filler characters and then "..", which would lead back to the folder, but
  // the pattern is too long to search at all.
  EXPECT_TRUE(Scan(In("") + std::string(1100, 'x') + "\\..\\*.tmp").empty());
}

TEST_F(DirScanTest, SetMaskStartsANewSearch) {
  WriteFileW(WideIn(L"a.tmp"), 1);
  WriteFileW(WideIn(L"b.log"), 1);
  DirScanner scanner;
  FoundEntry entry;
  scanner.SetMask(In("*.tmp").c_str());
  ASSERT_TRUE(scanner.Next(&entry));
  EXPECT_EQ(std::string(entry.path), In("a.tmp"));
  // Setting a new mask ends the *.tmp search; the next entry comes from *.log, and that search
  // then ends after its one file.
  scanner.SetMask(In("*.log").c_str());
  ASSERT_TRUE(scanner.Next(&entry));
  EXPECT_EQ(std::string(entry.path), In("b.log"));
  EXPECT_FALSE(scanner.Next(&entry));
}

}  // namespace
