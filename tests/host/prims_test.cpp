// Portable primitives over the POSIX back end: string search and comparison,
// bounded copies, number parsing and the double-byte scans (the host plays
// code page 932 on request).
#include "fs/prims.h"

#include <gtest/gtest.h>

#include "fs/host.h"

namespace {

// Leaves the host on its default single-byte code page whatever a test chose.
class PrimsTest : public testing::Test {
 protected:
  void SetUp() override { HostSetCodePage(1252); }
  void TearDown() override { HostSetCodePage(1252); }
};

// Offset of a found pointer, -1 for null.
ptrdiff_t At(const char* base, const char* found) { return found ? found - base : -1; }

TEST_F(PrimsTest, FindCharNeverFindsTheTerminator) {
  struct Case {
    const char* text;
    int c;
    ptrdiff_t first, last;
  } cases[] = {
      {"abcabc", 'b', 1, 4}, {"abcabc", 'z', -1, -1}, {"abc", 0, -1, -1},
      {"", 0, -1, -1},       {"", 'a', -1, -1},       {"a", 'a', 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.text, StrFindChar(c.text, c.c)), c.first) << c.text << " " << c.c;
    EXPECT_EQ(At(c.text, StrFindLastChar(c.text, c.c)), c.last) << c.text << " " << c.c;
    EXPECT_EQ(At(c.text, DbcsFindChar(c.text, c.c)), c.first) << c.text << " " << c.c;
    EXPECT_EQ(At(c.text, DbcsFindLastChar(c.text, c.c)), c.last) << c.text << " " << c.c;
  }
}

TEST_F(PrimsTest, FindAnyOf) {
  EXPECT_EQ(At("name*.txt", StrFindAnyOf("name*.txt", "*?")), 4);
  EXPECT_EQ(At("name.txt", StrFindAnyOf("name.txt", "*?")), -1);
  EXPECT_EQ(At("abc", StrFindAnyOf("abc", "")), -1);
}

TEST_F(PrimsTest, StrSameGivesNoOrderAndNoCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    int same;
  } cases[] = {
      {"a", "A", -1}, {"", "", 0}, {"abc", "abc", 0}, {"abc", "abd", -1}, {"ab", "abc", -1}, {"abc", "ab", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(StrSame(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(StrCompareNoCase("a", "A"), 0);
}

TEST_F(PrimsTest, StrSameNStopsAtNOrACommonTerminator) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;
    int same;
  } cases[] = {
      {"abcX", "abcY", 3, 0}, {"abcX", "abcY", 4, -1}, {"ab", "ab", 5, 0},
      {"ab", "abc", 5, -1},   {"abc", "xyz", 0, 0},    {"a", "A", 1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(StrSameN(c.a, c.b, c.n), c.same) << c.a << " / " << c.b << " n=" << c.n;
}

TEST_F(PrimsTest, StrCopyBoundedWritesNoTerminatorOfItsOwn) {
  struct Case {
    size_t n;
    const char* expect;  // the 6-byte buffer afterwards, '#' untouched
    ptrdiff_t returned;
  } cases[] = {
      {3, "abc###", 3},   // n equal to the length: no terminator
      {2, "ab####", 2},   // cut short
      {5, "abc\0##", 4},  // terminator copied, nothing after it
      {0, "######", 0},
  };
  for (const Case& c : cases) {
    char buffer[6];
    MemFill(buffer, '#', sizeof buffer);
    char* end = StrCopyBounded(buffer, "abc", c.n);
    EXPECT_EQ(end - buffer, c.returned) << "n=" << c.n;
    EXPECT_EQ(MemSame(buffer, c.expect, sizeof buffer), 0) << "n=" << c.n;
  }
}

TEST_F(PrimsTest, StrCopyChainsAndStrCopyFitTerminates) {
  char buffer[16];
  char* end = StrCopy(buffer, "ab");
  EXPECT_EQ(end, buffer + 2);
  StrCopy(end, "cd");
  EXPECT_STREQ(buffer, "abcd");
  StrAppend(buffer, "ef");
  EXPECT_STREQ(buffer, "abcdef");

  char small[4];
  StrCopyFit(small, "abcdef", sizeof small);
  EXPECT_STREQ(small, "abc");
}

TEST_F(PrimsTest, ParseUnsignedTakesLeadingDigitsOnly) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"12ab", 12}, {"-5", 0}, {"", 0}, {" 7", 0}, {"0042", 42}, {"4294967295", 4294967295u}, {"4294967296", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUnsigned(c.text), c.value) << c.text;
}

TEST_F(PrimsTest, MemSameOverCountBytesOnly) {
  EXPECT_EQ(MemSame("abcd", "abcd", 4), 0);
  EXPECT_EQ(MemSame("abcd", "abXd", 4), -1);
  EXPECT_EQ(MemSame("abcd", "abcX", 3), 0);
  EXPECT_EQ(MemSame("a", "b", 0), 0);
  EXPECT_EQ(MemSame("b", "a", 1), -1);  // no ordering either way
}

TEST_F(PrimsTest, WideStrings) {
  const WideChar text[] = u"a\\b/c";
  EXPECT_EQ(WideLength(text), 5u);
  EXPECT_EQ(WideFindChar(text, u'/'), text + 3);
  EXPECT_EQ(WideFindChar(text, 0), nullptr);
  EXPECT_EQ(WideFindAnyOf(text, u"/\\"), text + 1);
  EXPECT_EQ(WideFindAnyOf(text, u"*?"), nullptr);

  WideChar buffer[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  EXPECT_EQ(WideCopyBounded(buffer, u"xyz", 3), buffer + 3);
  EXPECT_EQ(buffer[3], u'#');  // no terminator at n = length
}

TEST_F(PrimsTest, NextCharTakesOneByteOnASingleByteCodePageWhateverTheTable) {
  // A table that claims lead bytes must be ignored while multiByte is 0.
  for (int v = 0x80; v < 0x100; v++) gLeadBytes.isLead[v] = 1;
  gLeadBytes.multiByte = 0;
  const char text[] = "\x95\x5C\x81";
  EXPECT_EQ(NextChar(text), text + 1);
  EXPECT_EQ(NextChar(text + 1), text + 2);
  EXPECT_EQ(At(text, DbcsFindChar(text, '\\')), 1);
}

TEST_F(PrimsTest, LeadBytesOfCodePage932) {
  HostSetCodePage(932);
  EXPECT_EQ(gLeadBytes.multiByte, 1);
  for (int v : {0x81, 0x95, 0x9F, 0xE0, 0xFC}) EXPECT_EQ(gLeadBytes.isLead[v], 1) << v;
  for (int v : {0x00, 0x5C, 0x80, 0xA0, 0xDF, 0xFD}) EXPECT_EQ(gLeadBytes.isLead[v], 0) << v;
  HostSetCodePage(1252);
  EXPECT_EQ(gLeadBytes.multiByte, 0);
  EXPECT_EQ(gLeadBytes.isLead[0x81], 0);
}

TEST_F(PrimsTest, NextCharStepsOverDoubleByteCharacters) {
  HostSetCodePage(932);
  const char text[] =
      "a\x95\x5C"
      "b\x81";  // ASCII, a character with trail '\', ASCII, a dangling lead
  EXPECT_EQ(NextChar(text), text + 1);
  EXPECT_EQ(NextChar(text + 1), text + 3);
  EXPECT_EQ(NextChar(text + 3), text + 4);
  EXPECT_EQ(NextChar(text + 4), text + 5);  // lead byte before the terminator counts as one
  EXPECT_EQ(NextChar(text + 5), text + 5);  // never past the terminator
}

TEST_F(PrimsTest, DbcsFindSkipsTrailBytes) {
  HostSetCodePage(932);
  struct Case {
    const char* text;
    ptrdiff_t byteFirst, dbcsFirst, dbcsLast;
  } cases[] = {
      {"\x95\x5C", 1, -1, -1},    // the only '\' is a trail byte
      {"\x95\x5Cx\\y", 1, 3, 3},  // the real separator after it
      {"a\\\x95\x5C", 1, 1, 1},   // a separator before it
      {"\\\x95\x5C\\\x95\x5C", 0, 0, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.text, StrFindChar(c.text, '\\')), c.byteFirst) << testing::PrintToString(c.text);
    EXPECT_EQ(At(c.text, DbcsFindChar(c.text, '\\')), c.dbcsFirst) << testing::PrintToString(c.text);
    EXPECT_EQ(At(c.text, DbcsFindLastChar(c.text, '\\')), c.dbcsLast) << testing::PrintToString(c.text);
  }
}

TEST_F(PrimsTest, CaseFoldingOfAsciiLettersAndDigits) {
  EXPECT_EQ(CharUpperOem('a'), 'A');
  EXPECT_EQ(CharUpperOem('7'), '7');
  EXPECT_EQ(CharLowerOem('Q'), 'q');
  EXPECT_EQ(CharLowerOem('7'), '7');
}

}  // namespace
