// Text to HTML and back: the closing-tag test, the plain-to-HTML rewrite,
// the plain reading of HTML, the fallback text and the document bytes the
// browser gets. Inputs live in heap blocks of exactly their size, so that a
// scan past the terminator shows under AddressSanitizer.
#include "viewer/htmltext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/helptext.h"
#include "fs/host.h"

namespace {

std::unique_ptr<char[]> Exact(const std::string& text) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  std::copy(text.begin(), text.end(), block.get());
  block[text.size()] = 0;
  return block;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

class HtmlTextTest : public testing::Test {
 protected:
  void SetUp() override { HostSetCodePage(1252); }
  void TearDown() override { HostSetCodePage(1252); }
};

TEST_F(HtmlTextTest, LooksLikeHtmlNeedsAClosingTagOfAtMostSeventeenCharacters) {
  struct Case {
    std::string text;
    bool html;
  } cases[] = {
      {"", false},
      {"plain text, no tags", false},
      {"<b>opening tags only<br>", false},
      {"a</b>", true},
      {"</>", true},                                   // nothing between "</" and ">"
      {"x</" + std::string(17, 'a') + ">", true},      // ">" at offset 19
      {"x</" + std::string(18, 'a') + ">", false},     // ">" at offset 20
      {"x</" + std::string(18, 'a') + "></b>", true},  // the second one counts
      {"< /b>", false},                                // "/" must follow "<" directly
      {"a</b", false},                                 // the text ends before any ">"
      {"a</", false},
      {"a<", false},
      {"1 < 2 and 3 / 4 > 0", false},
      {kHelpText, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LooksLikeHtml(Exact(c.text).get()), c.html) << c.text;
  }
}

// PlainToHtml on a buffer of exactly the documented size.
std::string PlainToHtmlOf(const std::string& text) {
  const size_t size = HtmlBufferSize(text.size());
  std::unique_ptr<char[]> buffer(new char[size]);
  std::copy(text.begin(), text.end(), buffer.get());
  buffer[text.size()] = 0;
  PlainToHtml(buffer.get(), size);
  return buffer.get();
}

TEST_F(HtmlTextTest, PlainToHtmlKeepsSpacesAndBlankLinesForTheBrowser) {
  struct Case {
    std::string text, html;  // html without the style in front
  } cases[] = {
      {"", ""},
      {"word", "word"},
      {"a   b", "a &nbsp;&nbsp;b"},
      {" a", " a"},
      {"  a  ", " &nbsp;a &nbsp;"},
      {"one\r\ntwo", "one\r\ntwo"},
      {"one\r\n\r\ntwo", "one<br>two"},
      {"one\r\n\r\n\r\ntwo", "one<br><br>two"},
      {"one\r\n\r\n\r\n\r\n", "one<br><br><br>"},
      {"\r\n\r\nx", "<br>x"},
      {"a\r\n\r\n\r", "a<br>\r"},
      {"a\n\nb\r\rc", "a\n\nb\r\rc"},
      {"a\r\n \r\nb", "a\r\n \r\nb"},
      {"1 < 2 & 3 > 0", "1 < 2 & 3 > 0"},  // not escaped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printable(PlainToHtmlOf(c.text)), Printable(kDefaultStyle + c.html)) << Printable(c.text);
  }
}

TEST_F(HtmlTextTest, PlainToHtmlFitsTheWorstCaseAndStaysInsideASmallerBuffer) {
  const std::string spaces(1000, ' ');
  std::string expected = std::string(kDefaultStyle) + " ";
  for (int i = 1; i < 1000; i++) expected += "&nbsp;";
  EXPECT_EQ(PlainToHtmlOf(spaces), expected);

  // A buffer too small for the result gets what fits, terminated.
  std::unique_ptr<char[]> small(new char[64]);
  std::fill(small.get(), small.get() + 64, 0);
  std::copy(spaces.begin(), spaces.begin() + 40, small.get());
  PlainToHtml(small.get(), 64);
  EXPECT_EQ(std::string(small.get()), expected.substr(0, 63));
}

TEST_F(HtmlTextTest, HtmlToPlainDropsTagsAndKeepsParagraphs) {
  struct Case {
    std::string text, plain;
  } cases[] = {
      {"", ""},
      {"one</p>two</p>", "one\r\n\r\ntwo\r\n\r\n"},
      {"<p>one</p><P>two</P>", "one\r\n\r\ntwo\r\n\r\n"},
      {"a<br>b<BR>c<br/>d<br >e</b>", "a\r\nb\r\ncde"},
      {"a &amp; b</b>", "a b"},
      {"a & b</b>", "a & b"},
      {"a &" + std::string(18, 'x') + "; b</b>", "a b"},  // ";" 19 characters on
      {"a &" + std::string(19, 'x') + "; b</b>", "a &" + std::string(19, 'x') + "; b"},
      {"a &x</b>", "a &x"},  // the text ends before any ";"
      {"Intro</b><style>more text", "Intro"},
      {"Intro</b><STYLE>p{}</Style>after", "Introafter"},
      {"<style>a</b>", ""},
      {"one\r\ntwo</b>", "one two"},
      {"one \r\n two</b>", "one two"},
      {"\r\n\r\nx</b>", "x"},
      {" a</b>", " a"},
      {"   a   b</b>", " a b"},
      {"a<unterminated", "a"},
      // No closing tag: plain mode keeps line ends and ampersands, but a "<"
      // still swallows everything up to the next ">".
      {"a\r\nb &amp; c <x> d", "a\r\nb &amp; c d"},
      {"a\r\n\r\nb  c", "a\r\n\r\nb c"},
      {"x <y", "x "},
  };
  for (const Case& c : cases) {
    std::unique_ptr<char[]> input = Exact(c.text);
    char* plain = HtmlToPlain(input.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Printable(plain), Printable(c.plain)) << Printable(c.text);
    EXPECT_LE(StrLength(plain), c.text.size());
    MemFree(plain);
  }
}

TEST_F(HtmlTextTest, FallbackTextShowsWhatTheBrowserWould) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {kHelpText,
       " Press Install button to start extraction.\r\n\r\n"
       " Use Browse button to select the destination folder from the folders tree. It can be also entered "
       "manually.\r\n\r\n"
       " If the destination folder does not exist, it will be created automatically before extraction."},
      // Plain: single line ends join, blank-line runs lose one break, runs
      // of spaces shrink to one, tags vanish.
      {"Hello   world\r\nsecond line\r\n\r\nNew <tag> para\r\n\r\n\r\nEnd & more",
       "Hello world second line\r\nNew para\r\n\r\nEnd & more"},
      // The browser reads a plain text's entity as one too.
      {"a &amp; b", "a b"},
      {"<p>Licence</p><p>Terms &copy; 2024</p>", "Licence\r\n\r\nTerms 2024\r\n\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char* shown = FallbackText(Exact(c.text).get());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(Printable(shown), Printable(c.shown)) << Printable(c.text);
    MemFree(shown);
  }
}

struct Document {
  std::string bytes;  // the document, up to the returned length
  bool zeroTail;      // everything after it is zero
};

Document BuildOf(const std::string& text, bool utf8, size_t size = 0) {
  if (size == 0) size = HtmlBufferSize(text.size());
  std::unique_ptr<char[]> buffer(new char[size]());
  const size_t length = BuildDocument(Exact(text).get(), buffer.get(), size, utf8);
  Document d;
  d.bytes.assign(buffer.get(), length);
  d.zeroTail = std::all_of(buffer.get() + length, buffer.get() + size, [](char c) { return c == 0; });
  return d;
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kHead = std::string(kHeadFirst) + kHeadSecond;

TEST_F(HtmlTextTest, DocumentPiecesInOrder) {
  struct Case {
    std::string text;
    bool utf8;
    std::string document;
  } cases[] = {
      {"word", true, kBom + kDefaultStyle + "<html>" + kHead + "word</html>"},
      {"word", false, std::string(kDefaultStyle) + "<html>word</html>"},
      {"a   b\r\n\r\nc", true, kBom + kDefaultStyle + "<html>" + kHead + "a &nbsp;&nbsp;b<br>c</html>"},
      {"caf\xE9", true, kBom + kDefaultStyle + "<html>" + kHead + "caf\xC3\xA9</html>"},
      {"caf\xE9", false, std::string(kDefaultStyle) + "<html>caf\xE9</html>"},
      // The author's own document, behind spaces and in any letter case.
      {"  <HTML><body><p>x</p></body></html>", true, kBom + "<html>" + kHead + "<body><p>x</p></body></html>"},
      {"<html><b>x</b></html>", false, "<html><b>x</b></html>"},
      // An "<html>" later on is just part of the text.
      {"<p>x</p><html>", true, kBom + "<html>" + kHead + "<p>x</p><html></html>"},
      // A plain text with "<html>" at its start is still plain: its own
      // opening tag is dropped all the same and no end tag is added.
      {"<html>plain  text", true, kBom + kDefaultStyle + "<html>" + kHead + "plain &nbsp;text"},
      {kHelpText, true, kBom + "<html>" + kHead + kHelpText + "</html>"},
      {"", true, kBom + kDefaultStyle + "<html>" + kHead + "</html>"},
  };
  for (const Case& c : cases) {
    const Document d = BuildOf(c.text, c.utf8);
    EXPECT_EQ(Printable(d.bytes), Printable(c.document)) << Printable(c.text) << " utf8 " << c.utf8;
    EXPECT_TRUE(d.zeroTail) << Printable(c.text);
  }
}

TEST_F(HtmlTextTest, DocumentThatCannotBecomeUtf8StaysAnsiWithASpoiltCharset) {
  // Every byte of this text takes two in UTF-8; the buffer holds the ANSI
  // document but not its UTF-8 form.
  const std::string text(100, '\xE9');
  const std::string ansi = std::string(kDefaultStyle) + "<html>" + kHeadFirst + "_tf-8\"></head>" + text + "</html>";
  const Document d = BuildOf(text, true, ansi.size() + 10);
  EXPECT_EQ(d.bytes, ansi);
  EXPECT_TRUE(d.zeroTail);
}

TEST_F(HtmlTextTest, WideToUtf8EncodesEveryRange) {
  const char16_t text[] = {u'A', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xDC00, u'z', 0};
  const std::string expected = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBDz";
  const int needed = WideToUtf8(text, nullptr, 0);
  ASSERT_EQ(needed, static_cast<int>(expected.size()) + 1);
  std::unique_ptr<char[]> out(new char[needed]);
  ASSERT_EQ(WideToUtf8(text, out.get(), needed), needed);
  EXPECT_EQ(std::string(out.get()), expected);
  EXPECT_EQ(WideToUtf8(text, out.get(), needed - 1), 0);
}

}  // namespace
