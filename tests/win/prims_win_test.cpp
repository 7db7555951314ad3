// Win32 back end of the primitives under the real API: heap, locale
// comparison, OEM case folding, code-page conversion, lead bytes and raw
// files. The Dbcs* tests need the ANSI code page 932 (run them with
// LANG=ja_JP.UTF-8 under wine) and skip themselves elsewhere.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fs/prims.h"

namespace {

// A scratch file in the temporary folder, removed afterwards.
class PrimsWinRawTest : public testing::Test {
 protected:
  void SetUp() override {
    char folder[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "raw", 0, name_), 0u);
  }
  void TearDown() override { DeleteFileA(name_); }

  void WriteBytes(const std::string& bytes) {
    HANDLE h = CreateFileA(name_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    CloseHandle(h);
  }
  long long FileSize() {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(name_, GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  char name_[MAX_PATH];
};

TEST_F(PrimsWinRawTest, WriteModeTruncatesAnExistingFile) {
  WriteBytes(std::string(100, 'x'));
  ASSERT_EQ(FileSize(), 100);
  RawFile* f = RawOpen(name_, "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(RawWrite(f, "abc", 3));
  EXPECT_EQ(RawClose(f), 0);
  EXPECT_EQ(FileSize(), 3);
}

TEST_F(PrimsWinRawTest, ReadGivesWhatIsLeftThenZeroAtTheEnd) {
  WriteBytes("0123456789");
  RawFile* f = RawOpen(name_, "rb");
  ASSERT_NE(f, nullptr);
  char buffer[16];
  MemFill(buffer, '#', sizeof buffer);
  EXPECT_EQ(RawRead(f, buffer, 4), 4);
  EXPECT_EQ(RawRead(f, buffer + 4, 12), 6);  // 6 bytes left
  EXPECT_EQ(std::string(buffer, 11), "0123456789#");
  EXPECT_EQ(RawRead(f, buffer, 1), 0);  // at the end
  EXPECT_EQ(RawClose(f), 0);
}

TEST_F(PrimsWinRawTest, FailedReadIsMinusOne) {
  WriteBytes("0123456789");
  RawFile* f = RawOpen(name_, "rb");
  ASSERT_NE(f, nullptr);
  // The handle closed behind the file's back: the read fails in the system,
  // and so does the close.
  CloseHandle(reinterpret_cast<HANDLE>(f->handle));
  char buffer[4];
  EXPECT_EQ(RawRead(f, buffer, sizeof buffer), -1);
  EXPECT_EQ(RawClose(f), 1);
}

TEST_F(PrimsWinRawTest, SeekAndTell) {
  WriteBytes("0123456789");
  RawFile* f = RawOpen(name_, "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(RawTell(f), 0u);
  EXPECT_EQ(RawSeek(f, 0, 2), 0);
  EXPECT_EQ(RawTell(f), 10u);
  EXPECT_EQ(RawSeek(f, -3, 1), 0);
  EXPECT_EQ(RawTell(f), 7u);
  EXPECT_EQ(RawSeek(f, 2, 0), 0);
  EXPECT_EQ(RawTell(f), 2u);
  char c = 0;
  EXPECT_EQ(RawRead(f, &c, 1), 1);
  EXPECT_EQ(c, '2');
  EXPECT_EQ(RawSeek(f, -20, 1), 1);  // before the start
  EXPECT_EQ(RawTell(f), 3u);         // position unchanged
  EXPECT_EQ(RawSeek(f, 0, 3), 1);    // no such origin
  EXPECT_EQ(RawClose(f), 0);
}

TEST_F(PrimsWinRawTest, OpenFailsForAMissingFileAndReadOnlyAccessCannotWrite) {
  char missing[MAX_PATH + 8];
  StrCopyFit(missing, name_, sizeof missing);
  StrAppend(missing, ".nope");
  EXPECT_EQ(RawOpen(missing, "rb"), nullptr);

  WriteBytes("abc");
  RawFile* f = RawOpen(name_, "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(RawWrite(f, "x", 1));
  EXPECT_EQ(RawClose(f), 0);
  EXPECT_EQ(FileSize(), 3);
}

TEST(PrimsWin, HeapBlocks) {
  char* block = static_cast<char*>(MemRealloc(nullptr, 4));  // null: a new block
  ASSERT_NE(block, nullptr);
  MemCopy(block, "abc", 4);
  block = static_cast<char*>(MemRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abc");
  MemFree(block);
  MemFree(nullptr);  // ignored
}

TEST(PrimsWin, CompareNoCaseAgainstStrSame) {
  EXPECT_EQ(StrCompareNoCase("a", "A"), 0);
  EXPECT_EQ(StrSame("a", "A"), -1);
  EXPECT_EQ(StrCompareNoCase("", ""), 0);
  EXPECT_EQ(StrCompareNoCase("a", "b"), -1);
  EXPECT_EQ(StrCompareNoCase("B", "a"), 1);
  EXPECT_EQ(StrCompareNoCase(".LNK", ".lnk"), 0);
  EXPECT_EQ(StrCompareNoCaseN("KivSFX12", "kivsfx", 6), 0);  // a prefix test
  EXPECT_NE(StrCompareNoCaseN("KivSFY12", "kivsfx", 6), 0);
}

TEST(PrimsWin, OemCaseFoldingOfAscii) {
  for (int c = 'a'; c <= 'z'; c++) {
    EXPECT_EQ(CharUpperOem(c), c - 'a' + 'A') << static_cast<char>(c);
    EXPECT_EQ(CharLowerOem(c - 'a' + 'A'), c) << static_cast<char>(c);
  }
  for (int c = '0'; c <= '9'; c++) {
    EXPECT_EQ(CharUpperOem(c), c);
    EXPECT_EQ(CharLowerOem(c), c);
  }
  EXPECT_EQ(CharUpperOem('\\'), '\\');
}

TEST(PrimsWin, AnsiWideRoundTrip) {
  char ascii[96];
  for (int i = 0; i < 95; i++) ascii[i] = static_cast<char>(0x20 + i);
  ascii[95] = 0;
  WideChar wide[kPathBuffer];
  char back[kPathBuffer];
  ASSERT_TRUE(AnsiToWide(ascii, wide, kPathBuffer));
  EXPECT_EQ(WideLength(wide), 95u);
  EXPECT_EQ(wide[33], L'A');
  ASSERT_TRUE(WideToAnsi(wide, back, kPathBuffer));
  EXPECT_STREQ(back, ascii);

  EXPECT_FALSE(AnsiToWide("abcdef", wide, 3));  // no room for the result
  EXPECT_FALSE(WideToAnsi(L"abcdef", back, 3));

  if (GetACP() == 1252) {
    ASSERT_TRUE(AnsiToWide("Gr\xFC\xDF\x80", wide, kPathBuffer));
    EXPECT_EQ(std::wstring(wide), L"Gr\u00FC\u00DF\u20AC");
    ASSERT_TRUE(WideToAnsi(wide, back, kPathBuffer));
    EXPECT_STREQ(back, "Gr\xFC\xDF\x80");
  }
}

TEST(PrimsWin, FormatIsLimitedAsWvsprintfA) {
  char out[1100];
  EXPECT_EQ(StrFormat(out, "%s-%d-%c:\\", "ab", 42, 'c'), 9);
  EXPECT_STREQ(out, "ab-42-c:\\");
  const std::string longText(2000, 'z');
  MemFill(out, '#', sizeof out);
  const int n = StrFormat(out, "%s", longText.c_str());
  EXPECT_LE(n, 1024);
  EXPECT_EQ(out[1024], '#');  // nothing beyond the API's 1024 bytes
}

TEST(PrimsWin, LeadByteTableOfASingleByteCodePage) {
  CPINFO info;
  ASSERT_TRUE(GetCPInfo(CP_ACP, &info));
  if (info.MaxCharSize > 1) GTEST_SKIP() << "ANSI code page " << GetACP() << " is double-byte";
  InitLeadByteTable();
  EXPECT_EQ(gLeadBytes.multiByte, 0);
  for (int v = 0; v < 256; v++) EXPECT_EQ(gLeadBytes.isLead[v], 0) << v;
  const char text[] = "\x95\x5C";
  EXPECT_EQ(NextChar(text), text + 1);
}

// The exact conversion that the 9x family's names go through: a character
// the code page lacks, or spells only by a best-fit look-alike that could
// become a separator, a colon or a dot, is refused.
TEST(PrimsWin, ExactAnsiConversionOnCodePage1252) {
  if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
  struct Case {
    const wchar_t* wide;
    const char* ansi;  // null: refused
  } cases[] = {
      {L"R\u00E9sum\u00E9.txt", "R\xE9sum\xE9.txt"},
      {L"\u20AC", "\x80"},          // the euro sign, at 0x80 in 1252
      {L"\u03A9.txt", nullptr},     // Greek capital omega
      {L"\uFF0Fetc", nullptr},      // fullwidth solidus
      {L"\uFF3Cetc", nullptr},      // fullwidth reverse solidus
      {L"\u2215etc", nullptr},      // division slash
      {L"a\uFF1Ab", nullptr},       // fullwidth colon
      {L"a\uFF0E\uFF0E", nullptr},  // fullwidth full stops
      {L"\u0100", nullptr},         // A with macron, best fit 'A'
      {L"\xD83D\xDE00", nullptr},   // an emoji
  };
  for (const Case& c : cases) {
    char out[64];
    EXPECT_EQ(WideToAnsiExact(c.wide, out, sizeof out), c.ansi != nullptr) << c.ansi;
    if (c.ansi) {
      EXPECT_STREQ(out, c.ansi);
    }
  }
}

// ---- code page 932 ---------------------------------------------------------

class DbcsPrims : public testing::Test {
 protected:
  void SetUp() override {
    if (GetACP() != 932) GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 932 (run with LANG=ja_JP.UTF-8)";
    InitLeadByteTable();
  }
  void TearDown() override { MemFill(&gLeadBytes, 0, sizeof gLeadBytes); }
};

TEST_F(DbcsPrims, LeadByteTableOfShiftJis) {
  EXPECT_EQ(gLeadBytes.multiByte, 1);
  for (int v = 0; v < 256; v++) {
    const bool lead = (v >= 0x81 && v <= 0x9F) || (v >= 0xE0 && v <= 0xFC);
    EXPECT_EQ(gLeadBytes.isLead[v], lead ? 1 : 0) << std::hex << v;
  }
}

TEST_F(DbcsPrims, NextCharAndFindStepOverDoubleByteCharacters) {
  const char text[] = "a\x95\x5C\\b\x81";  // U+8868 has '\' as its trail byte
  EXPECT_EQ(NextChar(text), text + 1);
  EXPECT_EQ(NextChar(text + 1), text + 3);
  EXPECT_EQ(NextChar(text + 5), text + 6);  // a lead byte before the terminator is one byte
  EXPECT_EQ(DbcsFindChar(text, '\\'), text + 3);
  EXPECT_EQ(StrFindChar(text, '\\'), text + 2);
  const char last[] = "\\\x95\x5C";
  EXPECT_EQ(DbcsFindLastChar(last, '\\'), last);
}

TEST_F(DbcsPrims, ConversionOfADoubleByteCharacter) {
  WideChar wide[8];
  ASSERT_TRUE(AnsiToWide("\x95\x5C", wide, 8));
  EXPECT_EQ(std::wstring(wide), L"\u8868");
  char back[8];
  ASSERT_TRUE(WideToAnsi(L"\u8868\\", back, 8));
  EXPECT_STREQ(back, "\x95\x5C\\");
}

TEST_F(DbcsPrims, ExactConversionRefusesTheYenSign) {
  // Code page 932 keeps byte 0x5C for the backslash; U+00A5 reaches it only
  // by best fit.
  char out[16];
  EXPECT_FALSE(WideToAnsiExact(L"\u00A5100", out, sizeof out));
  ASSERT_TRUE(WideToAnsiExact(L"\u8868\\", out, sizeof out));
  EXPECT_STREQ(out, "\x95\x5C\\");
}

}  // namespace
