/*
 * Builds the list of English texts that a message block can translate, gives each a key from
 * MessageKey, writes a translation template from that list and checks a translator's file against
 * it. EnglishTexts builds the list once, and FindEnglish, MessageTemplate and CheckMessages all
 * read it. CheckMessages strips a UTF-8 byte order mark and requires the marker. It converts the
 * file to the code page's block as mksfx build would, then walks the block line by line, matching
 * each key to its English text and testing the value against that text's rules. RunMessages
 * chooses between template and check and turns the problems into output and an exit code.
 */
#include "messages.h"

#include <stdio.h>
#include <string.h>

#include <map>

#include "common.h"
#include "lang/msgtable.h"

// CheckMessages compares each limit with a count of bytes after conversion and unescaping. The
// first three are stored per text in EnglishText::limit; kBlockLimit applies to the whole
// converted block.
enum : size_t {
  kStringLimit = 255,   // MessageText's 256-byte buffers
  kDialogLimit = 1023,  // captions and control texts
  kSizeLimit = 511,     // a dialog's size entry
  kBlockLimit = 65536,  // bytes the module reads from the marker on
};

namespace {
struct DialogText {
  const char* templateName;
  const char* text;
};
const DialogText kDialogTexts[] = {
#include "dialog_texts.inc"
};
struct StringText {
  int id;
  const char* name;
  const char* text;
};
const StringText kStringTexts[] = {
#define MSG(id, name, text) {id, #name, text},
#include "messages.def"
#undef MSG
};
const char* const kDialogs[] = {"STARTDLG", "LICENSEDLG", "GETPASSWORD1", "REPLACEFILEDLG", "RENAMEDLG"};

EnglishText MakeText(char kind, const std::string& context, const std::string& text, const std::string& label,
                     size_t limit) {
  EnglishText t{kind, context, text, label, limit, ""};
  char key[16];
  // String table texts pass a null context, and dialog texts pass their template name or "LTR".
  // The key therefore depends on kind, context and text together.
  MessageKey(text.c_str(), context.empty() ? nullptr : context.c_str(), static_cast<TextKind>(kind), key);
  t.key = key;
  return t;
}
}  // namespace

const std::vector<EnglishText>& EnglishTexts() {
  // The static local is built on the first call only. Its order is all string table texts, then
  // each dialog in kDialogs order with its texts in dialog_texts.inc order followed by its size
  // entry, then the LTR probe. MessageTemplate's section headings depend on this grouping.
  static const std::vector<EnglishText> texts = [] {
    std::vector<EnglishText> all;
    for (const StringText& s : kStringTexts)
      all.push_back(MakeText('s', "", s.text, std::to_string(s.id) + " " + s.name, kStringLimit));
    for (const char* dialog : kDialogs) {
      bool first = true;
      for (const DialogText& d : kDialogTexts) {
        if (strcmp(d.templateName, dialog) != 0) continue;
        all.push_back(
            MakeText('$', dialog, d.text, std::string(dialog) + (first ? " caption" : " control"), kDialogLimit));
        first = false;
      }
      // An empty text marks a size entry. MessageTemplate and CheckMessages recognise it as kind
      // '$' with empty text.
      all.push_back(MakeText('$', dialog, "", std::string(dialog) + " size (width%*height%)", kSizeLimit));
    }
    all.push_back(MakeText('$', "LTR", "LTR", "right-to-left probe (LTR or RTL)", kDialogLimit));
    return all;
  }();
  return texts;
}

const EnglishText* FindEnglish(const std::string& key) {
  // This is a linear search that returns the first match. The pointer stays valid for the life of
  // the program because the vector is a static that never changes.
  for (const EnglishText& t : EnglishTexts())
    if (t.key == key) return &t;
  return nullptr;
}

// A text as the value of an entry line: the characters the block decodes
// (backslash, line ends, tab) written as escapes.
static std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

std::string MessageTemplate(const std::string& language) {
  std::string out = MarkerText() + " Pellix SFX messages" + (language.empty() ? "" : ": " + language) + "\n";
  out +=
      "; Translation template. Each entry is KEY=\"TEXT\": replace TEXT, keep the key\n"
      "; and the quotes. The line above an entry shows the English text. \\n is a\n"
      "; line break; keep every %s and %d of a text in its order. Delete an entry\n"
      "; to keep its English text. Sizes are percentages (width*height) of the\n"
      "; English dialog; the LTR entry becomes RTL for right-to-left languages.\n"
      "; Check with: mksfx messages --check FILE\n";
  std::string section;
  for (const EnglishText& t : EnglishTexts()) {
    // A heading is written each time the section changes. Because of the list's grouping, the
    // string table and each dialog get exactly one heading.
    const std::string here = t.kind == 's' ? "string table" : t.context;
    if (here != section) {
      out += "\n; ---- " + here + "\n";
      section = here;
    }
    // A size entry has no English text to show, so its value starts as "100*100", which
    // IsSizeValue accepts.
    const bool size = t.kind == '$' && t.text.empty();
    out += "; " + t.label + (size ? "" : ": " + Escaped(t.text)) + "\n";
    out += t.key + "=\"" + (size ? std::string("100*100") : Escaped(t.text)) + "\"\n";
  }
  return out;
}

// ---- check ------------------------------------------------------------------

static bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
static bool IsHex(char c) { return IsLowerHex(c) || (c >= 'A' && c <= 'F'); }

// The block's escapes, as the module decodes them.
static std::string Decoded(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      const char n = line[i + 1];
      // For an unknown escape such as "\q", e stays 0. The backslash is kept and the next
      // character is handled on the next pass. A backslash at the end of the line is kept as it
      // is.
      const char e = n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n == '"' ? '"' : n == '\\' ? '\\' : 0;
      if (e) {
        c = e;
        i++;
      }
    }
    out += c;
  }
  return out;
}

// The printf directives of a text, in order ("%s", "%d", ...; "%%" left out).
static std::string Directives(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    while (j < text.size() && strchr("-+ #0123456789.lhI", text[j])) j++;
    if (j < text.size() && text[j] == '%') {
      i = j;
      continue;
    }
    out += "%" + text.substr(j, 1);
    i = j;
  }
  return out;
}

static bool IsSizeValue(const std::string& v) {
  const size_t star = v.find('*');
  // Only the first '*' may stand outside the digit test, so "120*110" passes but "*5", "5*" and
  // "1*2*3" fail. No range is checked.
  if (star == std::string::npos || star == 0 || star + 1 == v.size()) return false;
  for (size_t i = 0; i < v.size(); i++)
    if (i != star && !(v[i] >= '0' && v[i] <= '9')) return false;
  return true;
}

std::vector<std::string> CheckMessages(const std::string& fileText, int codePage) {
  std::vector<std::string> problems;
  std::string text = fileText;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (!StartsWithMarker(text)) {
    problems.push_back("line 1: the file must begin with the marker " + MarkerText() +
                       " (as mksfx messages --template writes it)");
    return problems;
  }
  std::string block, error;
  if (!ConvertTextFile("", text, codePage, &block, &error)) {
    // ":LINE:COLUMN: why" as "line LINE, column COLUMN: why".
    const size_t colon = error.find(':', 1), end = error.find(':', colon + 1);
    problems.push_back("line " + error.substr(1, colon - 1) + ", column " + error.substr(colon + 1, end - colon - 1) +
                       error.substr(end));
    return problems;
  }
  // An oversized block is reported, but the lines are still checked.
  if (block.size() > kBlockLimit)
    problems.push_back("the block is " + std::to_string(block.size()) + " bytes; the module reads only the first " +
                       std::to_string(kBlockLimit));

  std::map<std::string, int> seen;
  int number = 0;
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find_first_of("\r\n", at);
    const bool last = end == std::string::npos;
    if (last) end = block.size();
    const std::string raw = block.substr(at, end - at);
    // Line numbers as an editor counts them: CR LF is one line end.
    number++;
    at = end + 1;
    if (!last && block[end] == '\r' && at < block.size() && block[at] == '\n') at++;

    const std::string line = Decoded(raw);
    const std::string where = "line " + std::to_string(number) + ": ";
    size_t hex = 0;
    while (hex < line.size() && hex < 8 && IsHex(line[hex])) hex++;
    // Only a line with eight hex digits at its start is treated as a key. A ninth hex digit then
    // fails the entry shape test below.
    if (hex < 8) continue;  // a comment, a blank line or the marker
    const std::string key = line.substr(0, 8);
    bool lower = true;
    for (char c : key) lower = lower && IsLowerHex(c);
    const bool entryShape = line.compare(8, 2, "=\"") == 0;
    if (!entryShape) {
      if (line.find('=') != std::string::npos)
        problems.push_back(where + key + " is not followed by =\" right away: the module ignores the line");
      continue;
    }
    if (!lower) {
      problems.push_back(where + "key " + key + " has capital letters: keys are lowercase and never match otherwise");
      continue;
    }
    const std::string rest = line.substr(10);
    // The last quote closes the value, so quotes inside the value stay in it and anything after
    // the last quote is dropped.
    const size_t quote = rest.rfind('"');
    const EnglishText* english = FindEnglish(key);
    // An unknown key is still entered in seen below, so a repeat of it is reported as a duplicate
    // too.
    if (!english) problems.push_back(where + "key " + key + " matches no English text of the module");
    auto first = seen.find(key);
    // The first entry of a key is the one the module uses. A later entry gets only the duplicate
    // report and no further checks.
    if (first != seen.end()) {
      problems.push_back(where + "key " + key + " already has an entry on line " + std::to_string(first->second) +
                         ", which the module uses");
      continue;
    }
    seen[key] = number;
    if (quote == std::string::npos) {
      problems.push_back(where + "the value has no closing quote");
      continue;
    }
    const std::string value = rest.substr(0, quote);
    if (!english) continue;
    // mksfx build ends the block with a line end, so the shorter limit of
    // a block's unterminated last line never applies.
    if (value.size() > english->limit)
      problems.push_back(where + "the value is " + std::to_string(value.size()) + " bytes; the module keeps " +
                         std::to_string(english->limit) + " (" + english->label + ")");
    // Directives are compared as an ordered sequence, so swapping the English "%s ... %d" to "%d
    // ... %s" is reported.
    if (english->kind == 's' && Directives(value) != Directives(english->text))
      problems.push_back(where + "the value's % directives (" + Directives(value) + ") differ from the English (" +
                         Directives(english->text) + ")");
    if (english->kind == '$' && english->text.empty() && !IsSizeValue(value))
      problems.push_back(where + "a size entry is WIDTH*HEIGHT in percent, such as 120*110");
    if (english->context == "LTR" && value != "LTR" && value != "RTL")
      problems.push_back(where + "the right-to-left probe takes LTR or RTL");
  }
  return problems;
}

int RunMessages(bool makeTemplate, const std::string& language, const std::string& check, int codePage) {
  // The code page is checked before either mode runs, so an unknown code page also stops
  // --template.
  if (!CodePageKnown(codePage)) return Fail("code page " + std::to_string(codePage) + " is unknown");
  if (makeTemplate) {
    const std::string out = MessageTemplate(language);
    fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  std::string text, error;
  if (!ReadWholeFile(check, &text, &error)) return Fail(error);
  const std::vector<std::string> problems = CheckMessages(text, codePage);
  for (const std::string& p : problems) printf("%s: %s\n", check.c_str(), p.c_str());
  if (problems.empty()) printf("%s: no problems\n", check.c_str());
  // The exit code is 0 when the file has no problems and 1 when it has any. A read failure returns
  // whatever Fail returns.
  return problems.empty() ? 0 : 1;
}
