// Text to HTML and back. The scans are byte-wise: none of the characters
// they look for ('<', '>', '/', '&', ';', space, CR, LF) can be the second
// byte of a double-byte character in the code pages Windows uses.
#include "viewer/htmltext.h"

const char kDocumentStart[] = "<html>";
const char kHeadFirst[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char kHeadSecond[] = "utf-8\"></head>";
const char kDocumentEnd[] = "</html>";
const char kDefaultStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

static const char kLineBreakTag[] = "<br>";
static const char kRepeatedSpace[] = "&nbsp;";

enum {
  kLastCloseOffset = 19,  // a closing tag's ">" at most this far from its "<"
  kEntityReach = 19,      // an entity's ";" at most this far from its "&"
};

size_t HtmlBufferSize(size_t textLength) { return 6 * textLength + 256; }

// Appends to a buffer of fixed size and always leaves room for the
// terminator; what does not fit is dropped.
struct Output {
  char* start;
  size_t used;
  size_t limit;  // capacity - 1

  void Put(const char* s, size_t n) {
    if (n > limit - used) n = limit - used;
    MemCopy(start + used, s, n);
    used += n;
  }
  void Put(const char* s) { Put(s, StrLength(s)); }
  void PutChar(char c) {
    if (used < limit) start[used++] = c;
  }
  bool EndsWithSpace() const { return used > 0 && start[used - 1] == ' '; }
  void Terminate() { start[used] = 0; }
};

static Output OutputOver(char* buffer, size_t capacity) {
  Output out = {buffer, 0, capacity - 1};
  return out;
}

// Case-insensitive test that p begins with the n characters of pattern, over
// exactly n characters, never reading past the end of the text at p.
static bool BeginsNoCase(const char* p, const char* pattern, int n) {
  for (int i = 0; i < n; i++) {
    if (p[i] == 0) return false;
  }
  return StrCompareNoCaseN(p, pattern, n) == 0;
}

static bool IsLineEnd(const char* p) { return p[0] == '\r' && p[1] == '\n'; }

bool LooksLikeHtml(const char* text) {
  for (const char* p = text; *p; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    for (int i = 2; i <= kLastCloseOffset && p[i]; i++) {
      if (p[i] == '>') return true;
    }
  }
  return false;
}

void PlainToHtml(char* buffer, size_t capacity) {
  if (capacity == 0) return;
  char* work = static_cast<char*>(MemAlloc(capacity));
  if (!work) return;
  Output out = OutputOver(work, capacity);
  out.Put(kDefaultStyle);
  const char* p = buffer;
  while (*p) {
    if (IsLineEnd(p) && IsLineEnd(p + 2)) {
      // A blank line: the browser would join the lines anyway, so k pairs
      // become k - 1 breaks and the first pair goes.
      while (IsLineEnd(p + 2)) {
        out.Put(kLineBreakTag);
        p += 2;
      }
      p += 2;
      continue;
    }
    // The browser folds a run of spaces into one; keep every further one.
    if (*p == ' ' && p > buffer && p[-1] == ' ') {
      out.Put(kRepeatedSpace);
    } else {
      out.PutChar(*p);
    }
    p++;
  }
  out.Terminate();
  MemCopy(buffer, work, out.used + 1);
  MemFree(work);
}

char* HtmlToPlain(const char* text) {
  const size_t length = StrLength(text);
  char* plain = static_cast<char*>(MemAlloc(length + 1));
  if (!plain) return nullptr;
  const bool html = LooksLikeHtml(text);
  Output out = OutputOver(plain, length + 1);
  const char* p = text;
  while (*p) {
    if (*p == '<') {
      if (BeginsNoCase(p, "</p>", 4)) {
        out.Put("\r\n\r\n");
      } else if (BeginsNoCase(p, kLineBreakTag, 4)) {
        out.Put("\r\n");
      }
      if (BeginsNoCase(p, "<style>", 7)) {
        p += 7;
        while (*p && !BeginsNoCase(p, "</style>", 8)) p++;
        if (*p) p += 8;
      } else {
        while (*p && *p != '>') p++;
        if (*p) p++;
      }
      continue;
    }
    const char c = *p;
    if (html && (c == '\r' || c == '\n')) {
      // Line ends are white space to the browser.
      if (out.used > 0 && !out.EndsWithSpace()) out.PutChar(' ');
      p++;
      continue;
    }
    if (html && c == '&') {
      int end = 0;
      for (int i = 1; i <= kEntityReach && p[i]; i++) {
        if (p[i] == ';') {
          end = i;
          break;
        }
      }
      if (end) {
        // Not decoded: the plain view simply goes without it.
        p += end + 1;
        continue;
      }
    }
    if (!(c == ' ' && out.EndsWithSpace())) out.PutChar(c);
    p++;
  }
  out.Terminate();
  return plain;
}

char* FallbackText(const char* text) {
  const size_t length = StrLength(text);
  const size_t size = HtmlBufferSize(length);
  char* copy = static_cast<char*>(MemAlloc(size));
  // Without room for the HTML form, the plain reading of the text itself is
  // still better than an empty control.
  if (!copy) return HtmlToPlain(text);
  MemCopy(copy, text, length + 1);
  if (!LooksLikeHtml(copy)) PlainToHtml(copy, size);
  char* plain = HtmlToPlain(copy);
  MemFree(copy);
  return plain;
}

// Rewrites the ANSI document in the buffer as UTF-8 behind a byte-order
// mark. Returns the new document length, or 0 when a conversion fails or
// the result would not fit; the buffer is then unchanged.
static size_t ConvertToUtf8(char* buffer, size_t size, size_t length) {
  if (size < 4) return 0;
  WideChar* wide = static_cast<WideChar*>(MemAlloc((length + 1) * sizeof(WideChar)));
  if (!wide) return 0;
  size_t result = 0;
  // One ANSI byte never gives more than one UTF-16 unit.
  if (length < 0x7fffffff && AnsiToWide(buffer, wide, static_cast<int>(length + 1))) {
    const size_t room = size - 3;
    const int needed = WideToUtf8(wide, nullptr, 0);  // terminator included
    if (needed > 0 && static_cast<size_t>(needed) <= room && WideToUtf8(wide, buffer + 3, needed) == needed) {
      buffer[0] = static_cast<char>(0xEF);
      buffer[1] = static_cast<char>(0xBB);
      buffer[2] = static_cast<char>(0xBF);
      result = 3 + static_cast<size_t>(needed) - 1;
      MemFill(buffer + result, 0, size - result);
    }
  }
  MemFree(wide);
  return result;
}

size_t BuildDocument(const char* text, char* buffer, size_t size, bool utf8) {
  if (size == 0) return 0;
  const bool html = LooksLikeHtml(text);
  Output out = OutputOver(buffer, size);
  out.Put(kDocumentStart);
  size_t charset = 0;
  if (utf8) {
    out.Put(kHeadFirst);
    charset = out.used;
    out.Put(kHeadSecond);
  }
  const char* body = text;
  while (*body == ' ') body++;
  if (BeginsNoCase(body, kDocumentStart, 6)) {
    // The author's own document: its opening tag gives way to ours, and its
    // closing tag ends the whole.
    out.Put(body + 6);
  } else {
    out.Put(text);
    out.Put(kDocumentEnd);
  }
  out.Terminate();
  if (!html) {
    PlainToHtml(buffer, size);
    // The style goes in front of everything, the head included.
    const size_t style = sizeof kDefaultStyle - 1;
    if (StrSameN(buffer, kDefaultStyle, style) == 0) charset += style;
  }
  const size_t length = StrLength(buffer);
  if (!utf8) return length;
  const size_t converted = ConvertToUtf8(buffer, size, length);
  if (converted) return converted;
  // Keep the ANSI bytes but name no charset the browser knows, so that it
  // reads them in the system's own code page instead of as UTF-8.
  if (charset < length) buffer[charset] = '_';
  return length;
}
