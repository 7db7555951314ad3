/*
 * Reports errors, warnings and a progress line on stderr, reads whole files, and converts text
 * between UTF-8 and Windows code pages through iconv, with helpers that find and escape bad
 * characters for messages. The progress state (whether a line is on screen, and when it was last
 * drawn) is shared by every printer: Fail, Warn and SummariseWarnings clear it first so that their
 * text starts at column one. Warn bumps one static count even when it prints nothing, and
 * SummariseWarnings reports that count at the end. ConvertTextFile first checks the UTF-8 byte by
 * byte, then converts it, and on failure turns the offending byte or character into a line and
 * column with TextPosition.
 */
#include "common.h"

#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "fs/unicode.h"

// True while a progress line is on screen; ClearProgressLine erases only then, so it prints
// nothing when no line was drawn.
static bool gProgressShown;
// Monotonic time of the last drawn line; zero at start, but the first call draws anyway because
// gProgressShown is still false.
static timespec gProgressTime;

void ShowProgressLine(const std::string& text) {
  // Tested once per process; when stderr is a file or pipe, nothing is drawn and gProgressShown
  // stays false.
  static const bool terminal = isatty(STDERR_FILENO) != 0;
  if (!terminal) return;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds since the last drawn line, e.g. drawn at 1.90 s and called at 2.05 s gives 150,
  // so this text is dropped; a negative nanosecond difference still sums correctly.
  const long long ms = (now.tv_sec - gProgressTime.tv_sec) * 1000LL + (now.tv_nsec - gProgressTime.tv_nsec) / 1000000;
  if (gProgressShown && ms < 200) return;
  gProgressTime = now;
  gProgressShown = true;
  // The carriage return goes back to column one, and ESC [K erases whatever a longer earlier line
  // left to the right.
  fprintf(stderr, "\r%s\033[K", text.c_str());
}

void ClearProgressLine() {
  if (!gProgressShown) return;
  gProgressShown = false;
  fprintf(stderr, "\r\033[K");
}

int Fail(const std::string& message) {
  ClearProgressLine();
  fflush(stdout);  // so that a listing and its errors keep their order where both go to one file
  fprintf(stderr, "mksfx: %s\n", message.c_str());
  return 1;
}

static int gWarnings;
static bool gAllWarnings;

void Warn(const std::string& message) {
  // The count rises for every warning, printed or not; with kShownWarnings at 20, the 21st makes
  // it 21 and returns silently unless ShowAllWarnings was called.
  if (++gWarnings > kShownWarnings && !gAllWarnings) return;
  ClearProgressLine();
  fflush(stdout);
  fprintf(stderr, "mksfx: warning: %s\n", message.c_str());
}

void ShowAllWarnings() { gAllWarnings = true; }
int WarningCount() { return gWarnings; }

void SummariseWarnings() {
  // With 25 warnings and no --all-warnings this prints "5 more warnings not shown, 25 in all";
  // with 20 or fewer it prints nothing.
  if (gWarnings <= kShownWarnings || gAllWarnings) return;
  ClearProgressLine();
  fprintf(stderr, "mksfx: warning: %d more warnings not shown, %d in all (--all-warnings shows every one)\n",
          gWarnings - kShownWarnings, gWarnings);
}

bool ReadWholeFile(const std::string& path, std::string* data, std::string* error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": " + strerror(errno);
    return false;
  }
  // Cleared only after the open succeeds, so on an open failure *data keeps its earlier content.
  data->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data->append(buffer, n);
  const bool failed = ferror(f) != 0;
  // errno is saved before fclose can change it, so the message names the read error.
  const int code = errno;
  fclose(f);
  if (failed) {
    *error = path + ": " + strerror(code);
    return false;
  }
  return true;
}

// iconv takes code page N as "CP" and the number, e.g. 1252 becomes "CP1252".
static std::string CodePageName(int codePage) { return "CP" + std::to_string(codePage); }

bool CodePageKnown(int codePage) {
  // Opening a converter in the direction Utf8ToCodePage uses is the whole test.
  iconv_t cd = iconv_open(CodePageName(codePage).c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// One UTF-8 character from p (at most left bytes) for error messages.
static std::string FirstCharacter(const char* p, size_t left) {
  // The length comes from the lead byte: two from 0xC0, three from 0xE0, four from 0xF0, otherwise
  // one. It is clipped to the bytes left, so a sequence cut short at the end stays in bounds.
  size_t n = 1;
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c >= 0xF0)
    n = 4;
  else if (c >= 0xE0)
    n = 3;
  else if (c >= 0xC0)
    n = 2;
  if (n > left) n = left;
  return std::string(p, n);
}

bool Utf8ToCodePage(const std::string& text, int codePage, std::string* out, std::string* bad) {
  out->clear();
  iconv_t cd = iconv_open(CodePageName(codePage).c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *bad = "";
    return false;
  }
  // The buffer starts at twice the input plus 16 bytes; when that is too small, the E2BIG branch
  // below grows it.
  std::vector<char> buffer(text.size() * 2 + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* to = buffer.data();
  size_t toLeft = buffer.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1)) {
      // E2BIG means the output is full. The buffer doubles and the write pointer is rebuilt from
      // the bytes already used, because resize may move the data.
      if (errno == E2BIG) {
        const size_t used = static_cast<size_t>(to - buffer.data());
        buffer.resize(buffer.size() * 2);
        to = buffer.data() + used;
        toLeft = buffer.size() - used;
        continue;
      }
      *bad = FirstCharacter(in, inLeft);
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  // On failure *out stays empty, since it was cleared at the start.
  if (ok) out->assign(buffer.data(), static_cast<size_t>(to - buffer.data()));
  return ok;
}

// CR LF counts as one break and a lone CR as one. Columns count code points through Utf8Next, e.g.
// "ab\r\ncd" at offset 5 gives "2:2". A zero byte ends the count early.
std::string TextPosition(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (const char* p = text.c_str(); p < text.c_str() + offset && *p;) {
    if (*p == '\n' || (*p == '\r' && p[1] != '\n')) {
      line++;
      column = 1;
      p++;
    } else if (*p == '\r') {
      p++;
    } else {
      Utf8Next(&p);
      column++;
    }
  }
  return std::to_string(line) + ":" + std::to_string(column);
}

bool ConvertTextFile(const std::string& path, const std::string& text, int codePage, std::string* out,
                     std::string* error) {
  // A leading byte-order mark is dropped, so positions count from after it.
  const size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const std::string body = text.substr(bom);
  for (const char* p = body.c_str(); p < body.c_str() + body.size();) {
    const char* start = p;
    // The loop runs by size, not to the first NUL, so a zero byte inside the text is refused as
    // well as an invalid sequence.
    if (*p == 0 || Utf8Next(&p) < 0) {
      char byte[8];
      snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(*start));
      *error = path + ":" + TextPosition(body, static_cast<size_t>(start - body.c_str())) + ": byte " + byte +
               (*start ? " is not UTF-8 text (save the file as UTF-8)" : " (a zero byte) has no place in a text");
      return false;
    }
  }
  std::string bad;
  if (Utf8ToCodePage(body, codePage, out, &bad)) return true;
  // Conversion stops at the first character the code page lacks, so the first occurrence of its
  // bytes in body is where it stood.
  const size_t at = body.find(bad);
  const char* b = bad.c_str();
  char code[16];
  // The bad character is decoded for its code point, e.g. bytes E2 82 AC give U+20AC.
  snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(Utf8Next(&b)));
  *error = path + ":" + TextPosition(body, at == std::string::npos ? 0 : at) + ": " + code + " (\"" + bad +
           "\") has no place in code page " + std::to_string(codePage);
  return false;
}

bool Utf8ToCodePageExact(const std::string& text, int codePage, std::string* out, std::string* bad) {
  if (!Utf8ToCodePage(text, codePage, out, bad)) return false;
  // A converted text must read back unchanged; otherwise some character was written as another.
  if (CodePageToUtf8(*out, codePage) == text) return true;
  // Which character came back as another: the first whose own round trip
  // fails.
  *bad = text;
  for (const char* p = text.c_str(); *p;) {
    const char* start = p;
    Utf8Next(&p);
    const std::string one(start, static_cast<size_t>(p - start));
    std::string converted;
    if (Utf8ToCodePage(one, codePage, &converted, bad) && CodePageToUtf8(converted, codePage) != one) {
      *bad = one;
      break;
    }
  }
  return false;
}

std::string CodePageToUtf8(const std::string& text, int codePage) {
  iconv_t cd = iconv_open("UTF-8", CodePageName(codePage).c_str());
  // When the code page is unknown, the bytes come back unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* to = buffer;
    size_t toLeft = sizeof buffer;
    const size_t r = iconv(cd, &in, &inLeft, &to, &toLeft);
    // Output is kept after every call, failing ones included, because iconv has already converted
    // the bytes before the one it stopped at.
    out.append(buffer, static_cast<size_t>(to - buffer));
    // E2BIG only means that the 4 KiB chunk is full, and the loop goes on. Any other error costs
    // one input byte, shown as U+FFFD.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte the code page does not define
      in++;
      inLeft--;
    }
  }
  iconv_close(cd);
  return out;
}

std::string ShownName(const std::string& name) {
  std::string shown;
  for (const char* p = name.c_str(); *p;) {
    const char* start = p;
    if (Utf8Next(&p) >= 0) {
      shown.append(start, static_cast<size_t>(p - start));
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(*start));
      shown += escape;
    }
  }
  return shown;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char* p = text.c_str(); *p;) {
    const char* start = p;
    const int32_t c = Utf8Next(&p);
    if (c < 0) {
      out += "\\ufffd";
      // Restarting one byte after the bad one gives each byte of a broken sequence its own U+FFFD.
      p = start + 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(start, static_cast<size_t>(p - start));
    }
  }
  return out + "\"";
}

// Only the tail after the two asterisks is stored, so the 13-byte marker is put together only at
// run time.
static const char kMarkerTail[] = "*messages**";

bool StartsWithMarker(const std::string& data) {
  // Two asterisks checked one by one and the 11 tail bytes make the 13.
  return data.size() >= 13 && data[0] == '*' && data[1] == '*' && data.compare(2, 11, kMarkerTail) == 0;
}

std::string MarkerText() { return std::string("**") + kMarkerTail; }
