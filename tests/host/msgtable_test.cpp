// The message table: finding the block in a file, decoding it, and the
// lookups of TranslateText and MessageText. Blocks are built here, with keys
// from the tests' own bitwise CRC-32.
#include "lang/msgtable.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "common/msgkey.h"
#include "lang/localize_scale.h"
#include "lang/messages.h"

namespace {

using msgkey::Key;

const std::string kMarker =
    "**"
    "*messages**";
const std::string kOwnSignature = std::string("Kiv!") + "\x1a\x07";

class MessageTableTest : public testing::Test {
 protected:
  void TearDown() override {
    ReloadMessageTableForTesting(nullptr);  // back to no table: English texts for every other test
    for (const std::string& p : paths_) unlink(p.c_str());
  }

  // Writes the bytes to a file and loads the table from it.
  void Load(const std::string& bytes) {
    char name[] = "/tmp/msgtableXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    paths_.push_back(name);
    ReloadMessageTableForTesting(name);
  }

  // A file: filler bytes, then the marker line and the given lines.
  void LoadBlock(const std::string& lines, size_t offset = 100) {
    Load(std::string(offset, 'x') + kMarker + " translation block\r\n" + lines);
  }

  static std::string Translate(const std::string& text, const char* context = nullptr, TextKind kind = TextKindString,
                               size_t capacity = 1024) {
    std::string out(capacity, '#');
    TranslateText(text.c_str(), &out[0], capacity, context, kind);
    return out.c_str();
  }

  std::vector<std::string> paths_;
};

TEST_F(MessageTableTest, KeysAreTheCrcOfKindContextAndText) {
  EXPECT_EQ(Key("sError"), "664abaa4");
  EXPECT_EQ(Key("$STARTDLG"), "3478d231");
  EXPECT_EQ(Key("$LTRLTR"), "50a17ae8");
  EXPECT_EQ(Key("s"), "1b0ecf0b");

  LoadBlock(
      "664abaa4=\"Fehler\"\r\n"
      "3478d231=\"0 0 400 300\"\r\n"
      "50a17ae8=\"RTL\"\r\n");
  EXPECT_STREQ(MessageText(MsgError), "Fehler");
  EXPECT_EQ(Translate("", "STARTDLG", TextKindDialog), "0 0 400 300");
  EXPECT_TRUE(gMessageTable.rightToLeft);
  // The same text of the other kind, or in another context, has another key.
  EXPECT_EQ(Translate("Error", nullptr, TextKindDialog), "Error");
  EXPECT_EQ(Translate("", "LICENSEDLG", TextKindDialog), "");
  EXPECT_STREQ(MessageText(MsgClose), "Close");
}

TEST_F(MessageTableTest, WithoutBlockEveryTextStaysEnglish) {
  const std::string entry = Key("sError") + "=\"Fehler\"\n" + Key("$LTRLTR") + "=\"RTL\"\n";
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"no marker", std::string(5000, 'z') + entry},
      {"marker without its two leading asterisks", "*messages**\n" + entry},
      {"empty file", ""},
      {"shorter than one comparison", kMarker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.file);
    EXPECT_EQ(gMessageTable.text, nullptr);
    EXPECT_FALSE(gMessageTable.rightToLeft);
    EXPECT_STREQ(MessageText(MsgError), "Error");
  }
  ReloadMessageTableForTesting("/nonexistent/folder/module.exe");
  EXPECT_EQ(gMessageTable.text, nullptr);
  EXPECT_STREQ(MessageText(MsgError), "Error");
}

TEST_F(MessageTableTest, LoadsOncePerProcess) {
  LoadBlock(Key("sError") + "=\"Fehler\"\n");
  LoadMessageTable("/nonexistent/module.exe");  // a second call changes nothing
  EXPECT_STREQ(MessageText(MsgError), "Fehler");
}

TEST_F(MessageTableTest, WhereTheMarkerMayStand) {
  // Reads of 8192 bytes overlap by 16: the 64th read begins at 63 * 8176
  // and compares at its first 8177 positions, up to 523,264.
  struct Case {
    size_t offset;
    bool found;
  } cases[] = {
      {0, true},      {8192 - 6, true},  // across the first two reads
      {8176, true},                      // first position of the second read
      {523264, true}, {523265, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    LoadBlock(Key("sError") + "=\"Fehler\"\n", c.offset);
    EXPECT_STREQ(MessageText(MsgError), c.found ? "Fehler" : "Error");
  }
}

TEST_F(MessageTableTest, OwnFormatSignatureStopsTheSearch) {
  const std::string block = kMarker + "\n" + Key("sError") + "=\"Fehler\"\n";
  Load("abc" + kOwnSignature + std::string(9000, 'y') + block);
  EXPECT_STREQ(MessageText(MsgError), "Error");
  Load("abc" + block + kOwnSignature + "rest");
  EXPECT_STREQ(MessageText(MsgError), "Fehler");
  // An appended ZIP archive does not stop it.
  Load(std::string("PK\x05\x06", 4) + std::string(18, '\0') + block);
  EXPECT_STREQ(MessageText(MsgError), "Fehler");
}

TEST_F(MessageTableTest, EntryLines) {
  const std::string k = Key("sError");
  struct Case {
    const char* name;
    std::string lines;
    std::string expected;
  } cases[] = {
      {"plain", k + "=\"Fehler\"\n", "Fehler"},
      {"uppercase key", "664ABAA4=\"Fehler\"\n", "Error"},
      {"space before the key", " " + k + "=\"Fehler\"\n", "Error"},
      {"space before the equals sign", k + " =\"Fehler\"\n", "Error"},
      {"no opening quote", k + "=Fehler\n", "Error"},
      {"quotes inside the value", k + "=\"Der \"Fehler\" hier\"\n", "Der \"Fehler\" hier"},
      {"text after the closing quote", k + "=\"Fehler\"  ; comment\n", "Fehler"},
      {"no closing quote", k + "=\"Fehler\n", "Fehler\f"},
      {"no closing quote on the last line", k + "=\"Fehler", "Fehler"},
      {"empty value", k + "=\"\"\n", ""},
      {"first of two entries wins", k + "=\"Eins\"\n" + k + "=\"Zwei\"\n", "Eins"},
      {"blank lines and comments around", "\n\r\n; comment\n\n\n" + k + "=\"Fehler\"\r\n\r\n", "Fehler"},
      {"line end CR only", "x\r" + k + "=\"Fehler\"\rnext", "Fehler"},
      {"escapes", k + "=\"a\\nb\\rc\\td\\\"e\\\\f\"\n", "a\nb\rc\td\"e\\f"},
      {"backslash before another letter stays", k + "=\"C:\\data\\q\"\n", "C:\\data\\q"},
      {"escaped quote is an ordinary quote", k + "=\"say \\\"hi\\\" now\"\n", "say \"hi\" now"},
      {"escaped backslash before a quote", k + "=\"end\\\\\"\n", "end\\"},
      {"a literal line end ends the value", k + "=\"one\ntwo\"\n", "one\f"},
      {"zero byte ends the block", std::string("\n\0", 2) + k + "=\"Fehler\"\n", "Error"},
      {"zero byte inside a value", k + "=\"Feh" + std::string(1, '\0') + "ler\"\n", "Feh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadBlock(c.lines);
    EXPECT_EQ(std::string(MessageText(MsgError)), c.expected);
  }
}

TEST_F(MessageTableTest, LongValuesAreCut) {
  const std::string k = Key("sError");
  const std::string long300(300, 'v');
  struct Case {
    const char* name;
    std::string lines;
    size_t capacity;
    std::string expected;
  } cases[] = {
      // The last line of the block is copied to 255 characters at most,
      // then cut at its last quote.
      {"last line without quote in the first 255", k + "=\"" + long300 + "\"", 1024, long300.substr(0, 255)},
      {"last line with a quote in the first 255", k + "=\"" + std::string(100, 'a') + "\"" + long300, 1024,
       std::string(100, 'a')},
      // A line with a line end is copied whole, then cut to the buffer.
      {"line with line end, large buffer", k + "=\"" + long300 + "\"\n", 1024, long300},
      {"line with line end, MessageText's buffer", k + "=\"" + long300 + "\"\n", 256, long300.substr(0, 255)},
      {"small buffer", k + "=\"Fehler\"\n", 4, "Feh"},
      {"value ends exactly at the buffer", k + "=\"Feh\"\n", 5, "Feh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadBlock(c.lines);
    EXPECT_EQ(Translate("Error", nullptr, TextKindString, c.capacity), c.expected);
  }
  LoadBlock(k + "=\"" + long300 + "\"\n");
  EXPECT_EQ(std::string(MessageText(MsgError)), long300.substr(0, 255));
}

// The size entry of a dialog is looked up into a 512-byte buffer: a value
// too long for it is cut before its factors are read, so a '*' beyond the
// cut counts as absent, and a digit run cut short still gives a factor.
TEST_F(MessageTableTest, OverlongSizeEntries) {
  const std::string k = Key("$STARTDLG");
  struct Case {
    const char* name;
    std::string lines;
    int32_t horizontal;
    int32_t vertical;
  } cases[] = {
      {"plain", k + "=\"120*110\"\n", 120, 110},
      {"digits run past the buffer", k + "=\"120*" + std::string(600, '1') + "\"\n", 120, kMaxScalePercent},
      {"the star lies beyond the buffer", k + "=\"" + std::string(600, '9') + "*50\"\n", 100, 100},
      {"the star lies beyond 255 on the last line", k + "=\"" + std::string(280, '8') + "*50\"", 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadBlock(c.lines);
    const std::string value = Translate("", "STARTDLG", TextKindDialog, 512);
    EXPECT_LE(value.size(), 511u);
    const DialogScale scale = ParseDialogScale(value.c_str());
    EXPECT_EQ(scale.horizontal, c.horizontal);
    EXPECT_EQ(scale.vertical, c.vertical);
  }
}

TEST_F(MessageTableTest, BlockIsReadTo64KilobytesFromTheMarker) {
  // The entry line starts at offset `at` from the marker; 65,536 bytes are read.
  const std::string entry = Key("sError") + "=\"Fehler\"\n";
  struct Case {
    size_t at;
    std::string expected;
  } cases[] = {
      {65536 - entry.size(), "Fehler"},
      {65536 - 10, ""},      // key, equals sign and quote are in: the value is empty
      {65536 - 7, "Error"},  // the key is cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    const std::string head = kMarker + "\n";
    Load(head + std::string(c.at - head.size() - 1, ';') + "\n" + entry);
    EXPECT_EQ(std::string(MessageText(MsgError)), c.expected);
  }
}

TEST_F(MessageTableTest, MessageWithoutTextLooksUpTheEmptyText) {
  LoadBlock(Key("sError") + "=\"Fehler\"\n");
  EXPECT_STREQ(MessageText(MsgSeekError), "");
  LoadBlock(Key("s") + "=\"Positionierungsfehler\"\n");
  EXPECT_STREQ(MessageText(MsgSeekError), "Positionierungsfehler");
  EXPECT_STREQ(MessageText(122), "Positionierungsfehler");  // 122 is not in the table either
}

TEST_F(MessageTableTest, RightToLeftNeedsExactlyRtl) {
  const std::string k = Key("$LTRLTR");
  struct Case {
    std::string value;
    bool rtl;
  } cases[] = {{"RTL", true}, {"rtl", false}, {"RTL ", false}, {"LTR", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LoadBlock(k + "=\"" + c.value + "\"\n");
    EXPECT_EQ(gMessageTable.rightToLeft, c.rtl);
  }
}

TEST_F(MessageTableTest, TranslationInPlaceAndFromDialogs) {
  LoadBlock(Key("$STARTDLGInstall") + "=\"Installieren\"\n" + Key("sClose") + "=\"Schliessen\"\n");
  char buffer[1024] = "Install";
  TranslateText(buffer, buffer, sizeof buffer, "STARTDLG", TextKindDialog);
  EXPECT_STREQ(buffer, "Installieren");
  char untranslated[1024] = "Cancel";
  TranslateText(untranslated, untranslated, sizeof untranslated, "STARTDLG", TextKindDialog);
  EXPECT_STREQ(untranslated, "Cancel");
  EXPECT_STREQ(MessageText(MsgClose), "Schliessen");
}

TEST_F(MessageTableTest, MessageTextRotatesEightBuffers) {
  const char* first = MessageText(MsgError);
  const char* seen[8] = {first};
  for (int i = 1; i < 8; i++) {
    seen[i] = MessageText(MsgClose);
    for (int j = 0; j < i; j++) EXPECT_NE(seen[i], seen[j]);
  }
  EXPECT_STREQ(first, "Error");  // still intact after seven further calls
  const char* ninth = MessageText(MsgBytes);
  EXPECT_EQ(ninth, first);
  EXPECT_STREQ(first, "bytes");
}

}  // namespace
