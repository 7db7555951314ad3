// UTF-16 to UTF-8 for the host build (RFC 3629); an unpaired surrogate
// becomes U+FFFD, as WideCharToMultiByte does it.
#include <stdint.h>

#include "viewer/htmltext.h"

// Writes the UTF-8 form of one code point into out and returns its byte count, 1 to 4, so out must
// hold 4 bytes. Example: U+00E9 is below 0x800, so it takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 |
// 0x29 = 0xA9.
static int EncodeUnit(uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// Encodes unit by unit up to and including the terminator. With capacity 0 nothing is written and
// only the total is counted, so a first call sizes the buffer for a second one.
int WideToUtf8(const WideChar* text, char* dest, int capacity) {
  int used = 0;
  for (const WideChar* p = text;; p++) {
    uint32_t code = *p;
    // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and p skips
    // the low half.
    if (code >= 0xD800 && code <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (p[1] - 0xDC00);
      p++;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    char bytes[4];
    const int n = EncodeUnit(code, bytes);
    if (capacity > 0) {
      // A sequence that does not fit fails the whole conversion, with dest left partly written.
      if (n > capacity - used) return 0;
      MemCopy(dest + used, bytes, static_cast<size_t>(n));
    }
    used += n;
    if (code == 0) return used;
  }
}
