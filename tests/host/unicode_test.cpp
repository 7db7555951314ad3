// UTF-8 and UTF-16 conversions (RFC 3629), the exact ANSI conversion the 9x
// family gets, and name text in both of its modes.
#include "fs/unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/host.h"

namespace {

class UnicodeTest : public testing::Test {
 protected:
  void SetUp() override {
    HostSetCodePage(1252);
    HostSetNamesInUtf8(false);
  }
  void TearDown() override {
    HostSetCodePage(1252);
    HostSetNamesInUtf8(false);
  }
};

std::u16string Wide(const char* utf8) {
  WideChar out[kPathBuffer];
  if (!Utf8ToWide(utf8, out, kPathBuffer)) return u"<invalid>";
  return std::u16string(out);
}

TEST_F(UnicodeTest, StrictUtf8) {
  struct Case {
    const char* text;
    bool valid;
    std::u16string wide;
  } cases[] = {
      {"plain.txt", true, u"plain.txt"},
      {"R\xC3\xA9sum\xC3\xA9.txt", true, u"R\u00E9sum\u00E9.txt"},
      {"\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", true, u"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", true, u"\u65E5\u672C"},
      // U+1F600 outside the Basic Multilingual Plane: a surrogate pair.
      {"\xF0\x9F\x98\x80.txt", true, u"\xD83D\xDE00.txt"},
      // e and a combining acute accent stay two characters.
      {"e\xCC\x81", true, u"e\u0301"},
      {"\xF4\x8F\xBF\xBF", true, u"\xDBFF\xDFFF"},  // U+10FFFF, the last
      // Overlong forms of '/' and '.', which a lax decoder turns into a
      // separator or a parent component.
      {"\xC0\xAF", false, u""},
      {"\xE0\x80\xAF", false, u""},
      {"\xF0\x80\x80\xAF", false, u""},
      {"\xC1\xAE\xC1\xAE", false, u""},
      {"\xE0\x9F\xBF", false, u""},       // U+07FF in three bytes, overlong
      {"\xE0\xA0\x80", true, u"\u0800"},  // the first of three bytes
      {"\xED\xA0\x80", false, u""},       // an encoded surrogate, U+D800
      {"\xED\xBF\xBF", false, u""},       // and the last one, U+DFFF
      {"\xEE\x80\x80", true, u"\uE000"},  // the first after them
      {"\xF4\x90\x80\x80", false, u""},   // above U+10FFFF
      {"\xE6\x97", false, u""},           // cut at the end
      {"\xE6\x97/x", false, u""},         // cut before a separator
      {"\x80", false, u""},               // a stray continuation byte
      {"\xFF", false, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8IsValid(c.text), c.valid) << c.text;
    EXPECT_EQ(Wide(c.text), c.valid ? c.wide : u"<invalid>") << c.text;
    if (!c.valid) continue;
    char back[kPathBuffer];
    ASSERT_TRUE(WideToUtf8(c.wide.c_str(), back, sizeof back)) << c.text;
    EXPECT_STREQ(back, c.text);
  }
}

TEST_F(UnicodeTest, ConversionsStopAtTheBufferAndNeverOverrun) {
  WideChar wide[4];
  EXPECT_TRUE(Utf8ToWide("abc", wide, 4));
  EXPECT_FALSE(Utf8ToWide("abcd", wide, 4));
  EXPECT_EQ(wide[0], 0);
  // A pair needs two units and the terminator one.
  EXPECT_FALSE(Utf8ToWide("ab\xF0\x9F\x98\x80", wide, 4));
  char narrow[4];
  const WideChar alpha[] = {0x3B1, 0x3B2, 0};
  EXPECT_FALSE(WideToUtf8(alpha, narrow, sizeof narrow));
  EXPECT_STREQ(narrow, "");
  // An unpaired surrogate is replaced, not passed on.
  const WideChar lone[] = {'a', 0xDC00, 0};
  char out[8];
  ASSERT_TRUE(WideToUtf8(lone, out, sizeof out));
  EXPECT_STREQ(out, "a\xEF\xBF\xBD");
}

// What the 9x family may write: only a name the code page spells exactly.
TEST_F(UnicodeTest, AnsiConversionIsExactOrRefused) {
  struct Case {
    int codePage;
    const char* utf8;
    const char* ansi;  // null: refused
  } cases[] = {
      {1252, "plain.txt", "plain.txt"},
      {1252, "R\xC3\xA9sum\xC3\xA9.txt", "R\xE9sum\xE9.txt"},
      {1252, "\xCE\xA9.txt", nullptr},  // Greek capital omega
      {1252,
       "\xEF\xBC\x8F"
       "etc",
       nullptr},  // fullwidth solidus, best fit '/'
      {1252,
       "\xE2\x88\x95"
       "etc",
       nullptr},  // division slash
      {1252,
       "a\xEF\xBC\x9A"
       "b",
       nullptr},  // fullwidth colon, best fit ':'
      {1252, "\xF0\x9F\x98\x80", nullptr},
      {932,
       "\xC2\xA5"
       "100",
       nullptr},  // the yen sign, byte 0x5C there
      {932, "plain", "plain"},
  };
  for (const Case& c : cases) {
    HostSetCodePage(c.codePage);
    char out[kPathBuffer];
    const bool exact = Utf8ToAnsiExact(c.utf8, out, sizeof out);
    EXPECT_EQ(exact, c.ansi != nullptr) << c.utf8;
    if (c.ansi) {
      EXPECT_STREQ(out, c.ansi) << c.utf8;
    }
  }
}

TEST_F(UnicodeTest, NameTextInBothModes) {
  char ansi[kPathBuffer], name[kPathBuffer];
  WideChar wide[kPathBuffer];
  // The ANSI rules: the text itself, no wide form.
  NameTextToSystem("R\xE9sum\xE9", ansi, wide);
  EXPECT_STREQ(ansi, "R\xE9sum\xE9");
  EXPECT_EQ(wide[0], 0);
  NameTextFromSystem("R\xE9sum\xE9", nullptr, name, sizeof name);
  EXPECT_STREQ(name, "R\xE9sum\xE9");
  char buffer[kPathBuffer];
  EXPECT_STREQ(LogFormat("Skipping \xE9 %s", buffer), "Skipping \xE9 %s");

  HostSetNamesInUtf8(true);
  NameTextToSystem("R\xC3\xA9sum\xC3\xA9", ansi, wide);
  EXPECT_EQ(std::u16string(wide), u"R\u00E9sum\u00E9");
  EXPECT_STREQ(ansi, "R\xE9sum\xE9");
  // A name the code page cannot spell has only its wide form.
  NameTextToSystem("\xCE\xA9", ansi, wide);
  EXPECT_EQ(std::u16string(wide), u"\u03A9");
  EXPECT_STREQ(ansi, "");
  NameTextFromSystem("ignored", u"\u03A9\u00E9", name, sizeof name);
  EXPECT_STREQ(name, "\xCE\xA9\xC3\xA9");
  NameTextFromSystem("R\xE9sum\xE9", nullptr, name, sizeof name);
  EXPECT_STREQ(name, "R\xC3\xA9sum\xC3\xA9");
  EXPECT_STREQ(LogFormat("Skipping \xE9 %s", buffer), "Skipping \xC3\xA9 %s");
}

}  // namespace
