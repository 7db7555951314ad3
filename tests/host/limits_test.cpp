// Overlong and malformed input at the edges of every fixed buffer, one table
// per reader: the command tail (1023 characters), script lines (4095),
// blocks (65535), fields, the HTML texts of the largest block, paths of
// 1023 characters and the temporary folder's name with its prefix. Every
// input lives in a heap block of exactly its size, so that a read past its
// end shows under AddressSanitizer; every output buffer has a guard behind
// it. Each case states the outcome: the cut, the refusal, or the whole text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/cmdline.h"
#include "driver/runstate.h"
#include "fs/path.h"
#include "script/scriptread.h"
#include "script/scriptsys_host.h"
#include "script/tempmode.h"
#include "viewer/htmltext.h"

namespace {

// Copies the text and its terminator into a heap block of exactly size + 1 bytes, so a reader that
// runs past the terminator leaves the block and AddressSanitizer reports it.
std::unique_ptr<char[]> Exact(const std::string& text) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

// A buffer of `size` bytes followed by a guard that must stay intact.
struct Guarded {
  // The first `size` bytes are the usable buffer and the next kGuard bytes are all '#'. None of
  // them is a terminator, so a callee that writes no terminator makes text() run on into the guard
  // and the comparison fails.
  explicit Guarded(size_t size) : bytes(size + kGuard, '#'), size(size) {}
  char* data() { return &bytes[0]; }
  std::string text() const { return std::string(bytes.c_str()); }
  // Checks the kGuard bytes starting at offset `size`. Any write at index `size` or beyond breaks
  // the guard, even a lone terminator one byte too far.
  bool guardIntact() const { return bytes.compare(size, kGuard, std::string(kGuard, '#')) == 0; }
  static const size_t kGuard = 64;
  std::string bytes;
  size_t size;
};

// Example: Repeat("a/", 2) gives "a/a/". Zero times gives the empty string.
std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; i++) out += piece;
  return out;
}

// ---- command tail -------------------------------------------------------------

struct TailCase {
  const char* name;
  // The whole command line handed to ParseCommandLine, program name included.
  std::string line;
  // The expected commandTail after the cut to 1023 characters. For instance, " " + 1020 'a' + "
  // -s" is 1024 characters, so the cut drops the final 's' and leaves a bare "-", which is not a
  // switch.
  std::string tail;
  bool silent;
};

TEST(Limits, CommandTail) {
  const TailCase cases[] = {
      {"1023 characters are kept whole", "s.exe " + std::string(1022, 'a'), " " + std::string(1022, 'a'), false},
      {"a switch as the last two of 1023", "s.exe " + std::string(1019, 'a') + " -s",
       " " + std::string(1019, 'a') + " -s", true},
      // The tail is cut first and scanned afterwards: what the cut leaves
      // counts, not what the line said.
      {"the cut makes a switch of -sx", "s.exe " + std::string(1019, 'a') + " -sx",
       " " + std::string(1019, 'a') + " -s", true},
      {"the cut takes the s of a switch", "s.exe " + std::string(1020, 'a') + " -s",
       " " + std::string(1020, 'a') + " -", false},
      {"a long quoted path without its closing quote", "\"C:\\" + std::string(5000, 'p') + " -s", "", false},
      {"a long quoted path, then a switch", "\"C:\\" + std::string(5000, 'p') + "\"/s", "/s", true},
      {"3000 spaces are no tail", "s.exe" + std::string(3000, ' '), "", false},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Zeroed for each case so that no tail or silent mode from an earlier case carries over.
    RunState run = {};
    // Fills all of modulePath except its last byte, which stays zero from the initialisation. The
    // length check below then shows the parse neither wrote a terminator into it nor overwrote
    // that last zero.
    MemFill(run.modulePath, 'm', sizeof run.modulePath - 1);
    const auto line = Exact(c.line);
    ParseCommandLine(line.get(), &run);
    EXPECT_EQ(std::string(run.commandTail), c.tail);
    EXPECT_EQ(run.silentMode, c.silent ? SilentHidden : SilentOff);
    EXPECT_EQ(StrLength(run.modulePath), sizeof run.modulePath - 1) << "the field before the tail";
  }
}

// ---- script lines -------------------------------------------------------------

struct LineCase {
  const char* name;
  std::string text;
  // Expected keyword; it is cut to 4095 characters, which is kScriptBuffer less its terminator.
  std::string keyword;  // of the first line
  std::string value;
  bool hasValue;
  std::string second;  // keyword of the next line ("" when there is none)
};

TEST(Limits, ScriptLines) {
  // Two variables whose expansions bring a value to 4095 and 4096 characters.
  setenv("PELLIX_LIMIT_A", std::string(4000, 'x').c_str(), 1);
  // After expansion the value is 4000 'x' + 95 'v' = 4095 characters, which just fits. The next
  // line gives 4096, which the reader rejects: the keyword is empty and no value is reported.
  const std::string fits = "Path=%PELLIX_LIMIT_A%" + std::string(95, 'v');
  const std::string over = "Path=%PELLIX_LIMIT_A%" + std::string(96, 'v');
  // 4002 characters in all, so the undefined variable, left as written, still fits in 4095.
  const std::string longName = "%" + std::string(4000, 'n') + "%";  // undefined: stays as written
  const LineCase cases[] = {
      {"keyword of 4095", std::string(4095, 'k') + "=v\nTitle=t", std::string(4095, 'k'), "v", true, "Title"},
      {"keyword of 4096 is cut", std::string(4096, 'k') + "=v\nTitle=t", std::string(4095, 'k'), "v", true, "Title"},
      {"line without = of 5000", std::string(5000, 'w') + "\nTitle=t", std::string(4095, 'w'), "", false, "Title"},
      {"expanded value of 4095", fits + "\nTitle=t", "Path", std::string(4000, 'x') + std::string(95, 'v'), true,
       "Title"},
      {"expanded value of 4096 is no command", over + "\nTitle=t", "", "", false, "Title"},
      {"undefined variable with a long name", "Path=" + longName + "\nTitle=t", "Path", longName, true, "Title"},
      {"lone CR at the very end", "Title=x\r", "Title", "x", true, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = Exact(c.text);
    // ReadScriptLine gets only raw pointers and no sizes, so the guards behind these
    // kScriptBuffer-sized buffers are what show a write past the limit.
    Guarded keyword(kScriptBuffer), value(kScriptBuffer), second(kScriptBuffer), secondValue(kScriptBuffer);
    bool hasValue = false;
    const char* next = ReadScriptLine(text.get(), keyword.data(), value.data(), &hasValue);
    EXPECT_EQ(keyword.text(), c.keyword);
    EXPECT_EQ(value.text(), c.value);
    EXPECT_EQ(hasValue, c.hasValue);
    EXPECT_TRUE(keyword.guardIntact() && value.guardIntact());
    // Reads the next line to prove the first read returned a correct continuation pointer. A null
    // return means no line follows, as with "Title=x\r", where the lone CR ends the text.
    const char* after = ReadScriptLine(next, second.data(), secondValue.data(), nullptr);
    EXPECT_EQ(after ? second.text() : "", c.second);
  }
  // Removed so that later tests in the same process do not see the variable.
  unsetenv("PELLIX_LIMIT_A");
}

// ---- blocks -------------------------------------------------------------------

TEST(Limits, ScriptBlocks) {
  struct Case {
    const char* name;
    std::string text;
    std::string block;
  } cases[] = {
      {"a line of 5000 keeps 4095", std::string(5000, 'x') + "\nend", std::string(4095, 'x') + "\r\nend\r\n"},
      {"a single line of 70000", std::string(70000, 'y'), std::string(4095, 'y') + "\r\n"},
      {"a long opening brace line goes whole", "{" + std::string(5000, 'b') + "\nkept\n}", "kept\r\n"},
      {"a long closing brace line ends the block", "a\n}" + std::string(5000, 'c') + "\nafter", "a\r\n"},
      {"a line of spaces only", std::string(5000, ' ') + "\nz", "\r\nz\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = Exact(c.text);
    // Lines come back joined with CRLF, each cut to 4095 characters. A line that opens with a
    // brace is dropped whole, and one that opens with a closing brace ends the block whatever
    // follows the brace.
    char* block = ReadScriptBlock(text.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block), c.block);
    // The block is released with MemFree, the same family that the fallback text below uses.
    MemFree(block);
  }
}

// ---- fields -------------------------------------------------------------------

TEST(Limits, ScriptFields) {
  struct Case {
    const char* name;
    // The value as ReadScriptLine hands it on, so the field splitter never sees more than 4095
    // characters.
    std::string value;  // at most 4095, as the line reader gives it
    std::vector<std::string> fields;
  } cases[] = {
      {"one field of 4095", std::string(4095, 'f'), {std::string(4095, 'f'), "", "", "", "", ""}},
      {"4095 commas", std::string(4095, ','), {"", "", "", "", "", ""}},
      {"4095 quotes", std::string(4095, '"'), {std::string(2048, '"'), "", "", "", "", ""}},
      {"a quoted field of 4093", "\"" + std::string(4093, 'q') + "\"", {std::string(4093, 'q'), "", "", "", "", ""}},
      {"a seventh field is not read", "a,b,c,d,e,f,g", {"a", "b", "c", "d", "e", "f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto value = Exact(c.value);
    const char* p = value.get();
    // Each case lists six expected fields and this loop makes one call per field. Indexing
    // therefore relies on kScriptFieldCount not exceeding six, and a seventh field such as "g" is
    // never asked for.
    for (int i = 0; i < kScriptFieldCount; i++) {
      Guarded field(kScriptBuffer);
      // Each call returns the position after the field it read. Once the text is used up, further
      // calls produce empty fields, as the "4095 commas" case shows.
      p = SplitScriptField(p, field.data(), kScriptBuffer);
      EXPECT_EQ(field.text(), c.fields[static_cast<size_t>(i)]) << "field " << i;
      EXPECT_TRUE(field.guardIntact());
    }
  }
}

// ---- HTML texts -----------------------------------------------------------------

// The largest texts a script gives the viewer: a block of 65535 bytes, and
// two of them joined by the Text command.
TEST(Limits, HtmlTexts) {
  // Prepended in some expected documents, and the UTF-8 ones also begin with a byte order mark.
  const std::string style = kDefaultStyle;
  const std::string head = std::string(kHeadFirst) + kHeadSecond;
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
    std::string document;
    std::string fallback;
  } cases[] = {
      {"65535 spaces, every further one doubled as &nbsp;", std::string(65535, ' '), true,
       bom + style + "<html>" + head + " " + Repeat("&nbsp;", 65534) + "</html>", " "},
      {"65535 bytes that take two each in UTF-8", std::string(65535, '\xE9'), true,
       bom + style + "<html>" + head + Repeat("\xC3\xA9", 65535) + "</html>", std::string(65535, '\xE9')},
      {"32767 unclosed tags", Repeat("<", 32767) + "x", false, style + "<html>" + Repeat("<", 32767) + "x</html>", ""},
      {"a style block that never closes", "</b><style>" + std::string(65524, 's'), false,
       "<html></b><style>" + std::string(65524, 's') + "</html>", ""},
      {"ampersands without a semicolon", std::string(65531, '&') + "</b>", false,
       "<html>" + std::string(65531, '&') + "</b></html>", std::string(65531, '&')},
      {"two full blocks joined", std::string(65535, 'a') + "<br>" + std::string(65535, 'b') + "</b>", false,
       "<html>" + std::string(65535, 'a') + "<br>" + std::string(65535, 'b') + "</b></html>",
       std::string(65535, 'a') + "\r\n" + std::string(65535, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto text = Exact(c.text);
    // HtmlBufferSize gives the output size for this input length. The buffer is zero-filled, and
    // the output is compared over exactly `length` bytes, so a terminator is not required.
    const size_t size = HtmlBufferSize(c.text.size());
    std::unique_ptr<char[]> buffer(new char[size]());
    const size_t length = BuildDocument(text.get(), buffer.get(), size, c.utf8);
    EXPECT_EQ(length, c.document.size());
    EXPECT_TRUE(std::string(buffer.get(), length) == c.document) << "document differs";
    // Builds the plain text fallback from the same input. In the last case, "<br>" becomes "\r\n"
    // and "</b>" disappears.
    char* plain = FallbackText(text.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(std::string(plain) == c.fallback) << "fallback differs, " << StrLength(plain) << " bytes";
    MemFree(plain);
  }
}

// ---- paths of 1023 characters ---------------------------------------------------

TEST(Limits, Paths) {
  char here[kPathBuffer];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // Example: a current folder of "/tmp/x" gives 7, so a name of 1023 - 7 = 1016 characters makes a
  // full path of exactly 1023.
  const size_t folder = StrLength(here) + 1;  // with the separator PathFull puts in
  // Keeps the names in the cases below positive and at least 24 characters long.
  ASSERT_LT(folder, 1000u);
  struct Case {
    const char* name;
    std::string input;
    std::function<void(char* path)> operation;  // on a kPathBuffer buffer holding the input
    std::string output;
  } cases[] = {
      {"backslash onto 1022", std::string(1022, 'p'), [](char* p) { EXPECT_TRUE(AppendBackslash(p)); },
       std::string(1022, 'p') + "\\"},
      {"no backslash onto 1023", std::string(1023, 'p'), [](char* p) { EXPECT_FALSE(AppendBackslash(p)); },
       std::string(1023, 'p')},
      {"slashes of 1023 into a path buffer", Repeat("a/", 511) + "a",
       [](char* p) {
         // The conversion writes to a separate buffer, and the result is then copied back into the
         // guarded one.
         char out[kPathBuffer];
         PathSlashesToBackslashes(p, out, sizeof out);
         StrCopy(p, out);
       },
       Repeat("a\\", 511) + "a"},
      {"full path of exactly 1023", std::string(1023 - folder, 'f'), [](char* p) { PathFull(p, p); },
       std::string(here) + "/" + std::string(1023 - folder, 'f')},
      {"full path of 1024 keeps the name", std::string(1024 - folder, 'f'), [](char* p) { PathFull(p, p); },
       std::string(1024 - folder, 'f')},
      {"name off a path of 1023", "C:\\" + std::string(1018, 'd') + "\\n", [](char* p) { PathRemoveName(p); },
       "C:\\" + std::string(1018, 'd')},
      {"root of a drive path of 1023", "C:" + std::string(1021, 'r'),
       [](char* p) {
         char root[kPathBuffer];
         PathRoot(p, root);
         StrCopy(p, root);
       },
       "C:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The input plus its terminator must fit in kPathBuffer before StrCopy puts it there.
    ASSERT_LT(c.input.size(), static_cast<size_t>(kPathBuffer));
    Guarded path(kPathBuffer);
    StrCopy(path.data(), c.input.c_str());
    c.operation(path.data());
    EXPECT_EQ(path.text(), c.output);
    EXPECT_TRUE(path.guardIntact());
  }
  // A source of 1024 characters does not fit a path buffer: nothing is copied.
  const std::string tooLong(1024, 'a');
  // Pre-filled so that the test sees the buffer cleared, not merely left as it was.
  char out[kPathBuffer] = "stale";
  // The const_cast is only because the function's parameter is a non-const char*.
  PathSlashesToBackslashes(const_cast<char*>(tooLong.c_str()), out, sizeof out);
  EXPECT_STREQ(out, "");
}

// ---- temporary folder name --------------------------------------------------------

// The first free "<temp>\<prefix><n>" needs room for the longest number (10
// digits): 1023 characters in all at most, or no folder is offered.
TEST(Limits, TemporaryFolderName) {
  // "C:\T" (4) + backslash + 1000 + 10 digits = 1015, which fits. With the 1009-character prefix
  // the total is 1024, which is refused.
  const std::string prefix1000(1000, 'K');
  struct Case {
    const char* name;
    std::string temp;
    const char* prefix;
    std::string folder;  // "" none
  } cases[] = {
      {"temporary folder of 1006 and the prefix", std::string(1006, 't'), "KivSFX",
       std::string(1006, 't') + "\\KivSFX0"},
      {"temporary folder of 1007 and the prefix", std::string(1007, 't'), "KivSFX", ""},
      {"temporary folder of 1007 with its backslash", std::string(1006, 't') + "\\", "KivSFX",
       std::string(1006, 't') + "\\KivSFX0"},
      {"prefix of 1000", "C:\\T", prefix1000.c_str(), "C:\\T\\" + prefix1000 + "0"},
      {"prefix of 1009", "C:\\T", nullptr, ""},
  };
  // Declared here and picked by the loop wherever a case holds a null prefix.
  const std::string prefix1009(1009, 'K');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the globals for each case. gRun.tempPrefix and gHostScriptSys.tempFolder then point
    // into strings owned by this function.
    InitRunState();
    ResetHostScriptSys();
    gRun.tempPrefix = c.prefix ? c.prefix : prefix1009.c_str();
    gHostScriptSys.tempFolder = c.temp.c_str();
    Guarded folder(kPathBuffer);
    // True only when a folder name is offered; a refusal must also leave the guard untouched.
    EXPECT_EQ(FirstFreeTempFolder(folder.data()), !c.folder.empty());
    if (!c.folder.empty()) {
      EXPECT_EQ(folder.text(), c.folder);
      EXPECT_TRUE(IsTempFolderName(folder.data()));
    }
    EXPECT_TRUE(folder.guardIntact());
  }
  // Resets the globals again so that none keeps a pointer into this function's strings once the
  // test ends.
  InitRunState();
  ResetHostScriptSys();
}

}  // namespace
