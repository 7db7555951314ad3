// Plain memory and string work shared by the module and the host build.
// Nothing here allocates or calls the operating system; the raw file's
// positioned read is made of the back end's calls.
#include "fs/prims.h"

// All zero until InitLeadByteTable fills it; while multiByte is zero, every NextChar step is a
// single byte.
LeadByteTable gLeadBytes;

void MemFill(void* dest, int value, size_t count) {
  // volatile keeps the compiler from turning this loop back into a call to
  // memset, which would recurse once memset itself is built from MemFill.
  volatile uint8_t* d = static_cast<uint8_t*>(dest);
  for (size_t i = 0; i < count; i++) d[i] = static_cast<uint8_t>(value);
}

void WipeSecret(void* dest, size_t count) {
  volatile uint8_t* d = static_cast<uint8_t*>(dest);
  for (size_t i = 0; i < count; i++) d[i] = 0;
}

// Copies front to back one byte at a time, so overlapping blocks move as expected only when dest
// lies before src.
void MemCopy(void* dest, const void* src, size_t count) {
  volatile uint8_t* d = static_cast<uint8_t*>(dest);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < count; i++) d[i] = s[i];
}

// Answers only same (0) or different (-1), with no ordering; a count of 0 gives 0.
int MemSame(const void* a, const void* b, size_t count) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < count; i++)
    if (x[i] != y[i]) return -1;
  return 0;
}

size_t StrLength(const char* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

// Returning the terminator lets a caller go on writing right where the text ends.
char* StrCopy(char* dest, const char* src) {
  while ((*dest = *src) != 0) dest++, src++;
  return dest;
}

// Stops after copying the terminator or after n bytes, whichever comes first; src "abc" with n 2
// writes "ab" with no terminator and returns dest + 2.
char* StrCopyBounded(char* dest, const char* src, size_t n) {
  while (n > 0) {
    n--;
    if ((*dest++ = *src++) == 0) break;
  }
  return dest;
}

// For example, capacity 4 and src "hello" give "hel" and a zero; a capacity of 0 writes nothing at
// all.
char* StrCopyFit(char* dest, const char* src, size_t capacity) {
  if (capacity == 0) return dest;
  size_t i = 0;
  for (; i + 1 < capacity && src[i]; i++) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

char* StrAppend(char* dest, const char* src) {
  StrCopy(dest + StrLength(dest), src);
  return dest;
}

// The loop stops before the terminator, so searching for 0 gives null. Each byte is compared as it
// stands, so a trail byte can match.
char* StrFindChar(const char* s, int c) {
  const char ch = static_cast<char>(c);
  for (; *s; s++)
    if (*s == ch) return const_cast<char*>(s);
  return nullptr;
}

// Scans back from the end, so the first match found is the last one in the text.
char* StrFindLastChar(const char* s, int c) {
  const char ch = static_cast<char>(c);
  if (ch == 0) return nullptr;
  for (size_t n = StrLength(s); n > 0; n--)
    if (s[n - 1] == ch) return const_cast<char*>(s + n - 1);
  return nullptr;
}

// An empty set matches nothing and gives null.
char* StrFindAnyOf(const char* s, const char* set) {
  for (; *s; s++)
    if (StrFindChar(set, *s)) return const_cast<char*>(s);
  return nullptr;
}

int StrSame(const char* a, const char* b) {
  for (;; a++, b++) {
    if (*a != *b) return -1;
    if (*a == 0) return 0;
  }
}

// n of 0 gives 0; texts that end together within n bytes count as the same.
int StrSameN(const char* a, const char* b, size_t n) {
  for (; n > 0; n--, a++, b++) {
    if (*a != *b) return -1;
    if (*a == 0) return 0;
  }
  return 0;
}

bool IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }

// Stops at the first non-digit: "12a" gives 12 and "" gives 0. Larger values wrap modulo 2^32.
uint32_t ParseUnsigned(const char* s) {
  uint32_t v = 0;
  for (; IsDecimalDigit(*s); s++) v = v * 10u + static_cast<uint32_t>(*s - '0');
  return v;
}

size_t WideLength(const WideChar* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

WideChar* WideCopy(WideChar* dest, const WideChar* src) {
  while ((*dest = *src) != 0) dest++, src++;
  return dest;
}

WideChar* WideCopyBounded(WideChar* dest, const WideChar* src, size_t n) {
  while (n > 0) {
    n--;
    if ((*dest++ = *src++) == 0) break;
  }
  return dest;
}

WideChar* WideCopyFit(WideChar* dest, const WideChar* src, size_t capacity) {
  if (capacity == 0) return dest;
  size_t i = 0;
  for (; i + 1 < capacity && src[i]; i++) dest[i] = src[i];
  dest[i] = 0;
  return dest;
}

WideChar* WideFindChar(const WideChar* s, WideChar c) {
  if (c == 0) return nullptr;
  for (; *s; s++)
    if (*s == c) return const_cast<WideChar*>(s);
  return nullptr;
}

WideChar* WideFindAnyOf(const WideChar* s, const WideChar* set) {
  for (; *s; s++)
    if (WideFindChar(set, *s)) return const_cast<WideChar*>(s);
  return nullptr;
}

// At the terminator the pointer stays put, so a loop that steps with NextChar ends there.
const char* NextChar(const char* p) {
  if (*p == 0) return p;
  // A lead byte right before the terminator counts as one byte, so a walk
  // over malformed text still ends at the terminator.
  if (gLeadBytes.multiByte && gLeadBytes.isLead[static_cast<uint8_t>(*p)] && p[1] != 0) return p + 2;
  return p + 1;
}

// Stepping with NextChar skips trail bytes, and a lead byte that starts a pair is never matched,
// so in code page 932 the 0x5C of the pair 0x81 0x5C is not taken for a backslash.
char* DbcsFindChar(const char* s, int c) {
  const char ch = static_cast<char>(c);
  for (; *s; s = NextChar(s))
    if (*s == ch && !(gLeadBytes.multiByte && gLeadBytes.isLead[static_cast<uint8_t>(*s)] && s[1]))
      return const_cast<char*>(s);
  return nullptr;
}

// Walks forward and keeps the last match, since stepping backward could not tell a trail byte from
// a lead byte.
char* DbcsFindLastChar(const char* s, int c) {
  const char ch = static_cast<char>(c);
  const char* found = nullptr;
  for (; *s; s = NextChar(s))
    if (*s == ch && !(gLeadBytes.multiByte && gLeadBytes.isLead[static_cast<uint8_t>(*s)] && s[1])) found = s;
  return const_cast<char*>(found);
}

int StrFormat(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = StrFormatV(dest, format, args);
  va_end(args);
  return n;
}

// A failed seek or a short read both give false.
bool RawReadAt(RawFile* f, int64_t offset, void* dest, uint32_t length) {
  return RawSeek(f, offset, RawFromStart) == 0 && RawRead(f, dest, length) == static_cast<int32_t>(length);
}
