// The script tokenizer: lines, blocks, fields, and two small text helpers.
#include "script/scriptread.h"

#include "script/envexpand.h"

// The keywords in the order of ScriptCommand, one after another: a packed
// list rather than a table of pointers, which would add a relocation each.
static constexpr char kKeywords[] =
    "Delete\0Text\0Title\0Path\0Silent\0Overwrite\0Setup\0TempMode\0License\0Presetup\0ExtSign\0Shortcut\0SavePath";

static constexpr int countWords(const char* list, size_t size) {
  int words = 0;
  for (size_t i = 0; i < size; i++) words += list[i] == 0;
  return words;
}
static_assert(countWords(kKeywords, sizeof kKeywords) == kScriptCommandCount, "one keyword per script command");

int FindScriptKeyword(const char* keyword) {
  const char* candidate = kKeywords;
  for (int i = 0; i < kScriptCommandCount; i++, candidate += StrLength(candidate) + 1)
    if (StrCompareNoCase(keyword, candidate) == 0) return i;
  return -1;
}

// Copies n bytes and a terminator; the caller has checked n < capacity.
static void CopyCounted(char* dest, const char* src, size_t n) {
  MemCopy(dest, src, n);
  dest[n] = 0;
}

const char* ReadScriptLine(const char* position, char* keyword, char* value, bool* hasValue) {
  if (hasValue) *hasValue = false;
  if (!position || !*position) return nullptr;

  // Find the end of the line and, when there is a value buffer, its first
  // '='; later ones are part of the value.
  const char* end = position;
  const char* equals = nullptr;
  for (; *end && *end != '\n' && *end != '\r'; end++)
    if (*end == '=' && value && !equals) equals = end;
  const char* next = end;
  if (*next == '\n') {
    next++;
  } else if (*next == '\r') {
    next++;
    if (*next) next++;  // the LF of a CR LF pair, or whatever stands there
  }

  // A keyword longer than its buffer is cut: no command keyword is that
  // long, so a cut one still matches nothing, and a cut block line only
  // shortens a text that is shown.
  const char* keywordEnd = equals ? equals : end;
  size_t keywordLength = static_cast<size_t>(keywordEnd - position);
  if (keywordLength > kScriptBuffer - 1) keywordLength = kScriptBuffer - 1;
  CopyCounted(keyword, position, keywordLength);
  if (!value) return next;
  value[0] = 0;
  if (!equals) return next;

  // A value that does not fit its buffer, before or after the expansion,
  // makes the whole line count as no command (empty keyword): a cut value
  // could name a different file to delete or a different program to run.
  const size_t rawLength = static_cast<size_t>(end - equals - 1);
  char raw[kScriptBuffer];
  if (rawLength > kScriptBuffer - 1) {
    keyword[0] = 0;
    return next;
  }
  CopyCounted(raw, equals + 1, rawLength);
  if (!ExpandEnvironment(raw, value, kScriptBuffer)) {
    keyword[0] = 0;
    value[0] = 0;
    return next;
  }
  if (hasValue) *hasValue = true;
  return next;
}

char* ReadScriptBlock(const char* position) {
  char* block = static_cast<char*>(MemAlloc(kScriptBlockSize));
  if (!block) return nullptr;
  block[0] = 0;
  size_t length = 0;
  char line[kScriptBuffer];
  for (const char* p = position; (p = ReadScriptLine(p, line, nullptr, nullptr)) != nullptr;) {
    if (length == 0 && line[0] == '{') continue;
    if (line[0] == '}') break;
    // Stripping the spaces at the end of the whole block after appending a
    // line is the same as stripping the line's own: everything before it
    // ends with CR LF.
    size_t n = StrLength(line);
    while (n > 0 && line[n - 1] == ' ') n--;
    // The block ends before the first line that would not fit whole with its
    // line break; that line and the rest are left out.
    if (length + n + 2 > kScriptBlockSize - 1) break;
    MemCopy(block + length, line, n);
    length += n;
    block[length++] = '\r';
    block[length++] = '\n';
    block[length] = 0;
  }
  return block;
}

const char* SplitScriptField(const char* position, char* field, size_t capacity) {
  if (capacity == 0) return nullptr;
  field[0] = 0;
  if (!position || !*position) return nullptr;
  // A field longer than its buffer is cut there; the rest of it is still
  // consumed so that the next field starts in the right place.
  size_t n = 0;
  const auto put = [&](char c) {
    if (n + 1 < capacity) field[n++] = c;
  };
  bool inQuotes = false;
  const char* p = position;
  while (*p) {
    if (p[0] == '"' && p[1] == '"') {
      // An empty quoted field ("" alone, or before the comma) opens and
      // closes quotes; a pair anywhere else is one literal quote.
      if (!(p == position && (p[2] == ',' || p[2] == 0))) put('"');
      p += 2;
      continue;
    }
    if (p[0] == '"') {
      if (inQuotes)
        inQuotes = false;
      else if (StrFindChar(p + 1, '"'))
        inQuotes = true;
      else
        put('"');  // an opening quote that nothing closes is ordinary text
      p++;
      continue;
    }
    if (p[0] == ',' && !inQuotes) {
      p++;
      while (*p == ' ' || *p == '\t') p++;
      field[n] = 0;
      return p;
    }
    put(*p++);
  }
  field[n] = 0;
  return p;
}

void UnescapeMessageText(char* text) {
  char* out = text;
  for (const char* p = text; *p;) {
    if (p[0] == '\\' && p[1] == '\\') {
      *out++ = '\\';
      p += 2;
    } else if (p[0] == '\\' && p[1] == 'n') {
      *out++ = '\n';
      p += 2;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
}

bool AppendBackslash(char* path, size_t capacity) {
  const size_t n = StrLength(path);
  if (n > 0 && path[n - 1] == '\\') return true;
  if (n + 2 > capacity) return false;
  path[n] = '\\';
  path[n + 1] = 0;
  return true;
}
