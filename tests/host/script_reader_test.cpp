// The setup script's reader: the archive comment search, lines, blocks,
// fields and the small text helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "script/scriptread.h"
#include "zip/zipformat.h"

namespace {

// ---- lines ------------------------------------------------------------------

struct Line {
  std::string keyword;
  std::string value;
  bool hasValue;
};

// Every line of the text, as the executor reads them.
std::vector<Line> Lines(const std::string& text) {
  std::vector<Line> lines;
  char keyword[kScriptBuffer];
  char value[kScriptBuffer];
  bool hasValue = true;
  for (const char* p = text.c_str(); (p = ReadScriptLine(p, keyword, value, &hasValue)) != nullptr;)
    lines.push_back({keyword, value, hasValue});
  EXPECT_FALSE(hasValue) << "the flag is cleared at the end";
  return lines;
}

std::string Show(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) out += "[" + l.keyword + (l.hasValue ? "=" : "") + l.value + "]";
  return out;
}

TEST(ScriptLine, SplitsAndEndsLines) {
  struct Case {
    const char* text;
    const char* lines;
  } cases[] = {
      {"Title=Setup\r\nPath=Tool\r\n", "[Title=Setup][Path=Tool]"},
      {"Title=Setup\nPath=Tool", "[Title=Setup][Path=Tool]"},
      // After a lone CR the next character is taken for its LF.
      {"Title=Setup\rXPath=Tool", "[Title=Setup][Path=Tool]"},
      {"Title=Setup\rPath=Tool", "[Title=Setup][ath=Tool]"},
      // ... but the end of the text is never skipped.
      {"Title=Setup\r", "[Title=Setup]"},
      {"a\n\nb", "[a][][b]"},
      {"\r\n\r\n", "[][]"},
      // The first '=' splits; later ones belong to the value.
      {"Text=a=b==c", "[Text=a=b==c]"},
      {"=value", "[=value]"},
      {"Silent=", "[Silent=]"},
      {"Silent", "[Silent]"},
      // No trimming on either side of the '='.
      {"Title =x", "[Title =x]"},
      {"Title= x ", "[Title= x ]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(Lines(c.text)), c.lines) << c.text;
}

TEST(ScriptLine, NulInsideTheTextEndsTheScript) {
  const char text[] = "Title=A\n\0Path=B\n";
  EXPECT_EQ(Show(Lines(std::string(text, sizeof text - 1).c_str())), "[Title=A]");
}

TEST(ScriptLine, WithoutValueBufferTheEqualsSignStaysInTheLine) {
  char keyword[kScriptBuffer];
  bool hasValue = true;
  const char* next = ReadScriptLine("Path=a=b\nx", keyword, nullptr, &hasValue);
  EXPECT_STREQ(keyword, "Path=a=b");
  EXPECT_FALSE(hasValue);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next, "x");
  EXPECT_EQ(ReadScriptLine(nullptr, keyword, nullptr, nullptr), nullptr);
}

TEST(ScriptLine, ExpandsEnvironmentReferencesInTheValueOnly) {
  setenv("PELLIX_SCRIPT_TEST", "C:\\Tools", 1);
  unsetenv("PELLIX_SCRIPT_UNSET");
  struct Case {
    const char* text;
    const char* lines;
  } cases[] = {
      {"Path=%PELLIX_SCRIPT_TEST%\\sub", "[Path=C:\\Tools\\sub]"},
      {"%PELLIX_SCRIPT_TEST%=%pellix_script_unset%", "[%PELLIX_SCRIPT_TEST%=%pellix_script_unset%]"},
      {"Path=%PELLIX_SCRIPT_UNSET%x", "[Path=%PELLIX_SCRIPT_UNSET%x]"},
      {"Path=100%", "[Path=100%]"},
      {"Path=%%", "[Path=%%]"},
      {"Path=%PELLIX_SCRIPT_UNSET%PELLIX_SCRIPT_TEST%", "[Path=%PELLIX_SCRIPT_UNSET%PELLIX_SCRIPT_TEST%]"},
      {"Path=a%PELLIX_SCRIPT_TEST%b%PELLIX_SCRIPT_TEST%", "[Path=aC:\\ToolsbC:\\Tools]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(Lines(c.text)), c.lines) << c.text;
}

// Overlong input: a keyword is cut to 4095 characters (no command is that
// long, and a block line only shortens a shown text); a value that does not
// fit 4095 characters, before or after expansion, turns the line into no
// command at all.
TEST(ScriptLine, OverlongKeywordIsCut) {
  const std::string longKeyword(5000, 'k');
  const std::vector<Line> lines = Lines(longKeyword + "=v\nTitle=x");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].keyword, std::string(4095, 'k'));
  EXPECT_EQ(lines[0].value, "v");
  EXPECT_EQ(lines[1].keyword, "Title");
}

TEST(ScriptLine, ValueUpToItsBufferIsKept) {
  const std::string value(4095, 'v');
  const std::vector<Line> lines = Lines("Text=" + value + "\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].keyword, "Text");
  EXPECT_EQ(lines[0].value, value);
  EXPECT_TRUE(lines[0].hasValue);
}

TEST(ScriptLine, OverlongValueMakesTheLineNoCommand) {
  setenv("PELLIX_SCRIPT_LONG", std::string(3000, 'x').c_str(), 1);
  const std::string cases[] = {
      "Delete=" + std::string(4096, 'v'),
      "Delete=" + std::string(20000, 'v'),
      "Delete=%PELLIX_SCRIPT_LONG%" + std::string(1100, 'v'),  // 4100 after expansion
      "Delete=%PELLIX_SCRIPT_LONG%%PELLIX_SCRIPT_LONG%",
  };
  for (const std::string& c : cases) {
    const std::vector<Line> lines = Lines(c + "\r\nTitle=after");
    ASSERT_EQ(lines.size(), 2u) << c.size();
    EXPECT_EQ(lines[0].keyword, "");
    EXPECT_EQ(lines[0].value, "");
    EXPECT_FALSE(lines[0].hasValue);
    EXPECT_EQ(Show({lines[1]}), "[Title=after]");
  }
}

TEST(ScriptLine, KeywordsMatchIgnoringCase) {
  EXPECT_EQ(FindScriptKeyword("path"), CmdPath);
  EXPECT_EQ(FindScriptKeyword("PATH"), CmdPath);
  EXPECT_EQ(FindScriptKeyword("Path"), CmdPath);
  EXPECT_EQ(FindScriptKeyword("tempmode"), CmdTempMode);
  EXPECT_EQ(FindScriptKeyword("SAVEPATH"), CmdSavePath);
  EXPECT_EQ(FindScriptKeyword("Delete"), CmdDelete);
  EXPECT_EQ(FindScriptKeyword("ExtSign"), CmdExtSign);
  EXPECT_EQ(FindScriptKeyword("Path "), -1);
  EXPECT_EQ(FindScriptKeyword(" Path"), -1);
  EXPECT_EQ(FindScriptKeyword("Paths"), -1);
  EXPECT_EQ(FindScriptKeyword(""), -1);
}

// ---- blocks -----------------------------------------------------------------

std::string Block(const std::string& text) {
  char* block = ReadScriptBlock(text.c_str());
  EXPECT_NE(block, nullptr);
  if (!block) return "";
  std::string out = block;
  MemFree(block);
  return out;
}

TEST(ScriptBlock, Cases) {
  struct Case {
    const char* text;
    const char* block;
  } cases[] = {
      {"{\r\nline one   \r\n  two\r\n}\r\nTitle=x\r\n", "line one\r\n  two\r\n"},
      // Without braces the block runs to the end of the script.
      {"a\nb  \n", "a\r\nb\r\n"},
      {"a\nb", "a\r\nb\r\n"},
      // The rest of the closing line is dropped; '=' stays in the text.
      {"{\nk=v\n} trailing\nmore", "k=v\r\n"},
      // '{' lines are dropped only while the block is empty.
      {"{\n{\nx\n{\n}", "x\r\n{\r\n"},
      {"}\nx", ""},
      {"", ""},
      // An empty line or one of spaces is a line too.
      {"{\n\n   \nx\n}", "\r\n\r\nx\r\n"},
      {"{ comment\nx\n}", "x\r\n"},
      {"a\tb \t \n", "a\tb \t\r\n"},
      {"one\rXtwo", "one\r\ntwo\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Block(c.text), c.block) << c.text;
}

// A block keeps the whole lines that fit in 65535 bytes with their line
// breaks and ends before the first that does not.
TEST(ScriptBlock, OverlongBlockEndsAtTheLastWholeLine) {
  const std::string line(4000, 'x');  // 4002 bytes with CR LF
  std::string text;
  for (int i = 0; i < 20; i++) text += line + "\n";
  const std::string block = Block(text);
  EXPECT_EQ(block.size(), 16u * 4002u);
  EXPECT_EQ(block.substr(block.size() - 2), "\r\n");

  // Exactly full: 65535 bytes.
  std::string exact;
  for (int i = 0; i < 15; i++) exact += std::string(4095, 'y') + "\n";
  exact += std::string(65535 - 15 * 4097 - 2, 'z') + "\n";
  EXPECT_EQ(Block(exact).size(), 65535u);
}

// ---- fields -----------------------------------------------------------------

std::vector<std::string> Fields(const char* value, int count = kScriptFieldCount) {
  std::vector<std::string> fields;
  char field[kScriptBuffer];
  const char* p = value;
  for (int i = 0; i < count; i++) {
    p = SplitScriptField(p, field, sizeof field);
    fields.push_back(field);
  }
  return fields;
}

std::string Joined(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += "<" + f + ">";
  return out;
}

TEST(ScriptField, QuoteAndCommaRules) {
  struct Case {
    const char* value;
    const char* fields;
  } cases[] = {
      {"a, \"b,c\", d", "<a><b,c><d><><><>"},
      {"P,app.exe,,My app,Tool,icon.ico", "<P><app.exe><><My app><Tool><icon.ico>"},
      // Spaces and tabs after a comma go; leading spaces of the first field
      // and spaces before a comma stay.
      {"  a  ,\t \tb", "<  a  ><b><><><><>"},
      // A doubled quote is one literal quote, inside quotes or not.
      {"\"say \"\"hi\"\"\",x", "<say \"hi\"><x><><><><>"},
      {"a\"\"b", "<a\"b><><><><><>"},
      // An empty quoted field, before a comma or alone.
      {"\"\",x", "<><x><><><><>"},
      {"\"\"", "<><><><><><>"},
      {"x,\"\",y", "<x><><y><><><>"},
      // A leading pair followed by anything else is a literal quote.
      {"\"\"a", "<\"a><><><><><>"},
      // An opening quote that nothing closes is ordinary text.
      {"\"abc,d", "<\"abc><d><><><><>"},
      {"a,b\"c", "<a><b\"c><><><><>"},
      // Quotes close anywhere later in the value, even in a later field's
      // place.
      {"\"a,b\"c,d", "<a,bc><d><><><><>"},
      {"a\"b,c", "<a\"b><c><><><><>"},
      {"a,\"b", "<a><\"b><><><><>"},
      // A comma at the end leaves an empty last field.
      {"a,", "<a><><><><><>"},
      {",,,,,,,", "<><><><><><>"},
      {"", "<><><><><><>"},
      {"1,2,3,4,5,6,7", "<1><2><3><4><5><6>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Joined(Fields(c.value)), c.fields) << c.value;
}

TEST(ScriptField, UsedUpValueGivesEmptyFieldsAndNull) {
  char field[16] = "junk";
  const char* p = SplitScriptField("a", field, sizeof field);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 0);
  EXPECT_STREQ(field, "a");
  strcpy(field, "junk");
  EXPECT_EQ(SplitScriptField(p, field, sizeof field), nullptr);
  EXPECT_STREQ(field, "");
  strcpy(field, "junk");
  EXPECT_EQ(SplitScriptField(nullptr, field, sizeof field), nullptr);
  EXPECT_STREQ(field, "");
}

// A field longer than its buffer is cut there, and the next field still
// starts after the comma.
TEST(ScriptField, OverlongFieldIsCut) {
  char field[8];
  const char* p = SplitScriptField("0123456789abc,next", field, sizeof field);
  EXPECT_STREQ(field, "0123456");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "next");
  p = SplitScriptField("\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\",x", field, sizeof field);  // eight literal quotes
  EXPECT_STREQ(field, "\"\"\"\"\"\"\"");
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "x");
}

// ---- text helpers -----------------------------------------------------------

TEST(ScriptText, Unescape) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Line one\\nLine two", "Line one\nLine two"},
      {"C:\\\\dir", "C:\\dir"},
      {"\\\\n", "\\n"},
      {"\\t\\x", "\\t\\x"},
      {"end\\", "end\\"},
      {"\\n\\n", "\n\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char text[64];
    strcpy(text, c.in);
    UnescapeMessageText(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(ScriptText, AppendBackslash) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "\\"}, {"C:", "C:\\"}, {"C:\\", "C:\\"}, {"C:\\dir", "C:\\dir\\"}, {"dir/", "dir/\\"},
  };
  for (const Case& c : cases) {
    char path[kPathBuffer];
    strcpy(path, c.in);
    EXPECT_TRUE(AppendBackslash(path));
    EXPECT_STREQ(path, c.out) << c.in;
  }
  // A full buffer keeps its text; one that already ends in a backslash
  // needs no room.
  char full[4] = "abc";
  EXPECT_FALSE(AppendBackslash(full, sizeof full));
  EXPECT_STREQ(full, "abc");
  char done[4] = "ab\\";
  EXPECT_TRUE(AppendBackslash(done, sizeof done));
  EXPECT_STREQ(done, "ab\\");
}

// ---- the archive comment ----------------------------------------------------

// An end-of-central-directory record (APPNOTE 4.3.16) with a comment-length
// field and the bytes that follow it.
std::string EndRecord(uint16_t commentLength, const std::string& comment) {
  std::string r("PK\x05\x06", 4);
  r += std::string(16, '\0');
  r += static_cast<char>(commentLength & 0xFF);
  r += static_cast<char>(commentLength >> 8);
  return r + comment;
}

class ArchiveComment : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pellix-comment-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }

  // Writes the file and reads its comment; "<none>" when nothing was set.
  std::string Read(const std::string& content) {
    FILE* f = fopen(path_.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f) return "";
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    char* script = nullptr;
    int length = -1;
    ReadArchiveComment(path_.c_str(), &script, &length);
    if (!script) return length == -1 ? "<none>" : "<length " + std::to_string(length) + ">";
    std::string out(script, static_cast<size_t>(length));
    EXPECT_EQ(script[length], 0) << "terminated";
    MemFree(script);
    return out;
  }

  std::string path_;
};

TEST_F(ArchiveComment, ShortFileIsReadWhole) {
  EXPECT_EQ(Read("MZ-module" + EndRecord(11, "Title=Hello")), "Title=Hello");
}

TEST_F(ArchiveComment, NoRecordOrNoCommentLeavesTheOutputs) {
  EXPECT_EQ(Read(std::string(100, 'x')), "<none>");
  EXPECT_EQ(Read("x" + EndRecord(0, "")), "<none>");
  EXPECT_EQ(Read(""), "<none>");
  char* script = nullptr;
  int length = -1;
  ReadArchiveComment("/nonexistent/pellix/module.exe", &script, &length);
  EXPECT_EQ(script, nullptr);
  EXPECT_EQ(length, -1);
}

TEST_F(ArchiveComment, CommentLengthBeyondTheFileYieldsWhatIsThere) {
  EXPECT_EQ(Read("x" + EndRecord(500, "Path=abc")), "Path=abc");
}

TEST_F(ArchiveComment, RecordMustEndInsideTheWindowAndNotStartAtItsFirstByte) {
  // The record's 22 bytes run past the end of the file: not taken.
  std::string cut = "x" + EndRecord(3, "");
  cut.resize(cut.size() - 1);
  EXPECT_EQ(Read(cut), "<none>");
  // A record at offset 0 of the window is not tested.
  EXPECT_EQ(Read(EndRecord(3, "abc")), "<none>");
  // A full record with nothing after it: its comment bytes are not there.
  EXPECT_EQ(Read("x" + EndRecord(3, "")), "<none>");
  EXPECT_EQ(Read("x" + EndRecord(3, "a")), "a");
}

TEST_F(ArchiveComment, LastRecordWithACommentWins) {
  // A stored ZIP file inside the archive brings its own end record with a
  // comment; the outer record has none, so the inner comment is the script.
  const std::string inner = EndRecord(13, "Title=Inner\r\n");
  EXPECT_EQ(Read("x" + inner + "member data" + EndRecord(0, "")), "Title=Inner\r\n");
  // With a comment of its own the outer record is the later one.
  EXPECT_EQ(Read("x" + inner + "member data" + EndRecord(9, "Title=Out")), "Title=Out");
}

TEST_F(ArchiveComment, OnlyTheLast66000BytesAreSearched) {
  ASSERT_EQ(kEndSearchSpan, 66000);
  const std::string record = EndRecord(9, "Title=Old");
  // The record starts right at the window's first byte (offset 0): not tested.
  EXPECT_EQ(Read(std::string(1000, 'x') + record + std::string(66000 - record.size(), 'y')), "<none>");
  // One byte later it is inside.
  EXPECT_EQ(Read(std::string(1000, 'x') + record + std::string(65999 - record.size(), 'y')), "Title=Old");
}

// Every comment length is read whole, the longest included; the search
// once stopped at 32768 bytes, which lost comments over 32745 bytes.
TEST_F(ArchiveComment, CommentsOfEveryLengthAreRead) {
  for (size_t length : {size_t{32745}, size_t{32746}, size_t{65535}}) {
    SCOPED_TRACE(length);
    std::string comment = "Title=Long\r\n";
    comment += std::string(length - comment.size(), ';');
    EXPECT_EQ(Read(std::string(5000, 'x') + EndRecord(static_cast<uint16_t>(length), comment)), comment);
  }
}

TEST_F(ArchiveComment, NulInsideTheCommentIsKeptButEndsTheText) {
  const std::string comment("Title=A\0Path=B", 14);
  const std::string got = Read("x" + EndRecord(14, comment));
  EXPECT_EQ(got, comment);
  EXPECT_STREQ(got.c_str(), "Title=A");
}

}  // namespace
