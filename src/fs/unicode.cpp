// UTF-8 and UTF-16 conversions done by hand, so that the module and the host
// build give the same results and the 9x family (whose MultiByteToWideChar
// knows no CP_UTF8 before Windows 98) is served as well. RFC 3629 section 3
// gives the forms: 0xxxxxxx, 110xxxxx 10xxxxxx, 1110xxxx 10xxxxxx 10xxxxxx,
// 11110xxx 10xxxxxx 10xxxxxx 10xxxxxx, each value in its shortest form and
// none in U+D800..U+DFFF or above U+10FFFF.
#include "fs/unicode.h"

// Decodes one character and moves the cursor past it; malformed input returns -1 and moves one
// byte. E2 82 AC gives 0x2 (lead & 0x0F), then 0x82 after the first continuation byte, then
// 0x20AC, and the cursor moves 3. Leads 0xC0, 0xC1 and 0xF5 or higher are refused outright.
int32_t Utf8Next(const char** cursor) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(*cursor);
  const uint8_t lead = p[0];
  int length;
  int32_t value;
  int32_t least;
  if (lead < 0x80) {
    *cursor += 1;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    *cursor += 1;
    return -1;
  }
  for (int i = 1; i < length; i++) {
    // A zero terminator is not a continuation byte, so a cut sequence stops
    // here without reading past the text.
    if ((p[i] & 0xC0) != 0x80) {
      *cursor += 1;
      return -1;
    }
    value = (value << 6) | (p[i] & 0x3F);
  }
  // least rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *cursor += 1;
    return -1;
  }
  *cursor += length;
  return value;
}

// An empty text counts as valid.
bool Utf8IsValid(const char* text) {
  for (const char* p = text; *p;)
    if (Utf8Next(&p) < 0) return false;
  return true;
}

// Text with no byte at or above 0x80 is plain ASCII, which reads the same in the ANSI code page
// and in UTF-8.
bool HasHighBytes(const char* text) {
  for (const char* p = text; *p; p++)
    if (static_cast<uint8_t>(*p) >= 0x80) return true;
  return false;
}

// capacity counts UTF-16 units including the terminator, and one unit is always kept for it.
// U+1F600 becomes 0xF600 after subtracting 0x10000; its top ten bits, 0x3D, give D83D and its low
// ten, 0x200, give DE00. On failure dest is left empty.
bool Utf8ToWide(const char* src, WideChar* dest, size_t capacity) {
  size_t used = 0;
  for (const char* p = src; *p;) {
    const int32_t c = Utf8Next(&p);
    const size_t units = c >= 0x10000 ? 2 : 1;
    if (c < 0 || used + units >= capacity) {
      if (capacity) dest[0] = 0;
      return false;
    }
    if (units == 2) {
      dest[used++] = static_cast<WideChar>(0xD800 + ((c - 0x10000) >> 10));
      dest[used++] = static_cast<WideChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      dest[used++] = static_cast<WideChar>(c);
    }
  }
  // An empty source with a capacity of 0 still fails, since no terminator can be written.
  if (!capacity) return false;
  dest[used] = 0;
  return true;
}

// A high surrogate followed by a low one is joined into one character; any surrogate that is not
// part of such a pair is written as U+FFFD (EF BF BD). The bytes are only copied when they and a
// terminator fit.
bool WideToUtf8(const WideChar* src, char* dest, size_t capacity) {
  size_t used = 0;
  for (const WideChar* p = src; *p; p++) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      p++;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    uint8_t bytes[4];
    size_t n;
    if (c < 0x80) {
      bytes[0] = static_cast<uint8_t>(c), n = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6)), n = 2;
    } else if (c < 0x10000) {
      bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12)), n = 3;
    } else {
      bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18)), n = 4;
    }
    // The continuation bytes carry six bits each from the top down: with n 3, byte 1 takes bits
    // 6..11 and byte 2 takes bits 0..5.
    for (size_t i = 1; i < n; i++) bytes[i] = static_cast<uint8_t>(0x80 | ((c >> (6 * (n - 1 - i))) & 0x3F));
    if (used + n >= capacity) {
      if (capacity) dest[0] = 0;
      return false;
    }
    for (size_t i = 0; i < n; i++) dest[used++] = static_cast<char>(bytes[i]);
  }
  if (!capacity) return false;
  dest[used] = 0;
  return true;
}

// Goes through a wide buffer of kPathBuffer units, so ANSI text that needs more than that fails
// with dest emptied.
bool AnsiToUtf8(const char* src, char* dest, size_t capacity) {
  WideChar wide[kPathBuffer];
  if (!AnsiToWide(src, wide, kPathBuffer)) {
    if (capacity) dest[0] = 0;
    return false;
  }
  return WideToUtf8(wide, dest, capacity);
}

bool Utf8ToAnsiExact(const char* src, char* dest, size_t capacity) {
  WideChar wide[kPathBuffer];
  if (!Utf8ToWide(src, wide, kPathBuffer) || !WideToAnsiExact(wide, dest, static_cast<int>(capacity))) {
    if (capacity) dest[0] = 0;
    return false;
  }
  return true;
}

// Without UTF-8 names, the text goes to ansi as it is and wide is empty. With them, wide holds the
// name and ansi is filled only when every character has an exact ANSI form, so an empty ansi tells
// the caller to use the wide name.
void NameTextToSystem(const char* name, char* ansi, WideChar* wide) {
  if (!NamesInUtf8()) {
    StrCopyFit(ansi, name, kPathBuffer);
    wide[0] = 0;
    return;
  }
  if (!Utf8ToWide(name, wide, kPathBuffer)) wide[0] = 0;
  if (!wide[0] || !WideToAnsiExact(wide, ansi, kPathBuffer)) ansi[0] = 0;
}

// With UTF-8 names a non-empty wide name is preferred to the ANSI one, since it can hold
// characters the code page cannot.
void NameTextFromSystem(const char* ansi, const WideChar* wide, char* name, size_t capacity) {
  if (!NamesInUtf8()) {
    StrCopyFit(name, ansi, capacity);
  } else if (wide && wide[0]) {
    WideToUtf8(wide, name, capacity);
  } else {
    AnsiToUtf8(ansi, name, capacity);
  }
}

// Returns the format unchanged when names are ANSI or the format is plain ASCII; otherwise the
// UTF-8 copy in buffer (kPathBuffer bytes), falling back to the original when the conversion
// fails.
const char* LogFormat(const char* ansiFormat, char* buffer) {
  if (!NamesInUtf8() || !HasHighBytes(ansiFormat)) return ansiFormat;
  return AnsiToUtf8(ansiFormat, buffer, kPathBuffer) ? buffer : ansiFormat;
}
