// POSIX back end of the primitives, for the host build (tests, fuzzers,
// benchmarks and tools). It mirrors the Win32 results the callers rely on.
//
// The host has no ANSI code page of its own. It behaves as code page 1252
// (bytes 0xA0..0xFF as Latin-1) unless a test selects 932 with
// HostSetCodePage, which fills the Shift-JIS lead-byte ranges so that the
// DBCS-aware scans can be exercised; conversion of double-byte characters is
// not needed by any host caller and yields U+FFFD.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs/host.h"
#include "fs/prims.h"

static int gHostCodePage = 1252;

void HostSetCodePage(int codePage) {
  gHostCodePage = codePage;
  InitLeadByteTable();
}

int HostCodePage() { return gHostCodePage; }

// The tests' allocation failures (fs/host.h). Only a test program switches
// them on, so the tools' worker threads never touch this state.
enum { kKeptSizes = 4096 };
static struct {
  bool on;
  int count;
  int failFrom, failTo;  // the calls failFrom..failTo fail
  size_t sizes[kKeptSizes];
} gAllocations;

void HostFailAllocations(int nth, int count) {
  gAllocations.on = true;
  gAllocations.count = 0;
  gAllocations.failFrom = nth;
  gAllocations.failTo = nth > 0 ? nth + count - 1 : 0;
}

void HostAllocationsOff() { gAllocations.on = false; }

int HostAllocationCount() { return gAllocations.count; }

size_t HostAllocationSize(int index) {
  return index >= 1 && index <= kKeptSizes && index <= gAllocations.count ? gAllocations.sizes[index - 1] : 0;
}

// Counts one call; false when it is to fail.
static bool allocationGranted(size_t size) {
  if (!gAllocations.on) return true;
  const int n = ++gAllocations.count;
  if (n <= kKeptSizes) gAllocations.sizes[n - 1] = size;
  return n < gAllocations.failFrom || n > gAllocations.failTo;
}

void* MemAlloc(size_t size) { return allocationGranted(size) ? malloc(size ? size : 1) : nullptr; }
void MemFree(void* block) { free(block); }
void* MemRealloc(void* block, size_t size) {
  return allocationGranted(size) ? realloc(block, size ? size : 1) : nullptr;
}

static int FoldAscii(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

int StrCompareNoCaseN(const char* a, const char* b, int n) {
  // n < 0: zero-terminated, as CompareStringA with length -1.
  for (int i = 0; n < 0 || i < n; i++) {
    const int x = FoldAscii(static_cast<uint8_t>(a[i]));
    const int y = FoldAscii(static_cast<uint8_t>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;
  }
  return 0;
}

int StrCompareNoCase(const char* a, const char* b) { return StrCompareNoCaseN(a, b, -1); }

int StrFormatV(char* dest, const char* format, va_list args) {
  // wvsprintfA writes at most 1024 bytes including the terminator.
  const int n = vsnprintf(dest, 1024, format, args);
  return n < 0 ? 0 : (n > 1023 ? 1023 : n);
}

static HostAnsiToWide gAnsiToWide;

void HostSetAnsiToWide(HostAnsiToWide convert) { gAnsiToWide = convert; }

bool AnsiToWide(const char* src, WideChar* dest, int capacity) {
  if (gAnsiToWide) return gAnsiToWide(src, dest, capacity);
  int w = 0;
  for (const char* p = src;; p = NextChar(p)) {
    if (w >= capacity) return false;
    const uint8_t b = static_cast<uint8_t>(*p);
    if (b == 0) {
      dest[w] = 0;
      return true;
    }
    const bool dbcs = gLeadBytes.multiByte && gLeadBytes.isLead[b] && p[1];
    dest[w++] = dbcs ? 0xFFFD : (gHostCodePage == 932 && b >= 0x80 ? 0xFFFD : b);
  }
}

bool WideToAnsi(const WideChar* src, char* dest, int capacity) {
  int w = 0;
  for (const WideChar* p = src;; p++) {
    if (w >= capacity) return false;
    if (*p == 0) {
      dest[w] = 0;
      return true;
    }
    dest[w++] = (*p < 0x100 && !(gHostCodePage == 932 && *p >= 0x80)) ? static_cast<char>(*p) : '?';
  }
}

bool WideToAnsiExact(const WideChar* src, char* dest, int capacity) {
  // The simulated code page 1252 spells U+0000..U+00FF as themselves; the
  // simulated 932 only ASCII.
  for (const WideChar* p = src; *p; p++)
    if (*p >= (gHostCodePage == 932 ? 0x80 : 0x100)) return false;
  return WideToAnsi(src, dest, capacity);
}

void InitLeadByteTable() {
  gLeadBytes.multiByte = gHostCodePage == 932 ? 1 : 0;
  for (int v = 0; v < 256; v++)
    gLeadBytes.isLead[v] = (gHostCodePage == 932 && ((v >= 0x81 && v <= 0x9F) || (v >= 0xE0 && v <= 0xFC))) ? 1 : 0;
}

#include "fs/posix/oemtables.inc"

void OemTextToAnsi(const char* src, char* dest) {
  for (;; src++, dest++) {
    const uint8_t b = static_cast<uint8_t>(*src);
    *dest = static_cast<char>(b < 0x80 ? b : kOemToAnsi[b - 0x80]);
    if (!b) break;
  }
}

void AnsiTextToOem(const char* src, char* dest) {
  for (;; src++, dest++) {
    const uint8_t b = static_cast<uint8_t>(*src);
    *dest = static_cast<char>(b < 0x80 ? b : kAnsiToOem[b - 0x80]);
    if (!b) break;
  }
}

int CharUpperOem(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
int CharLowerOem(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

RawFile* RawOpen(const char* name, const char* mode) {
  // The record first: a "w" open that then found no memory would leave an
  // empty file behind, or an existing one cut to nothing.
  RawFile* f = static_cast<RawFile*>(MemAlloc(sizeof(RawFile)));
  if (!f) return nullptr;
  const int flags = mode[0] == 'w' ? (O_WRONLY | O_CREAT | O_TRUNC) : (mode[0] == 'r' ? O_RDONLY : O_WRONLY);
  const int fd = open(name, flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    MemFree(f);
    return nullptr;
  }
  f->handle = fd;
  return f;
}

int RawClose(RawFile* f) {
  const int r = close(static_cast<int>(f->handle));
  MemFree(f);
  return r == 0 ? 0 : 1;
}

int32_t RawRead(RawFile* f, void* buffer, uint32_t count) {
  // One ReadFile on Windows returns what a regular file has; loop over short
  // reads here so that the host sees the same counts.
  uint32_t got = 0;
  while (got < count) {
    const ssize_t n = read(static_cast<int>(f->handle), static_cast<char*>(buffer) + got, count - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  return static_cast<int32_t>(got);
}

bool RawWrite(RawFile* f, const void* buffer, uint32_t count) {
  uint32_t put = 0;
  while (put < count) {
    const ssize_t n = write(static_cast<int>(f->handle), static_cast<const char*>(buffer) + put, count - put);
    if (n <= 0) return false;
    put += static_cast<uint32_t>(n);
  }
  return true;
}

int RawSeek(RawFile* f, int64_t offset, int origin) {
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) return 1;
  return lseek(static_cast<int>(f->handle), static_cast<off_t>(offset), kWhence[origin]) < 0 ? 1 : 0;
}

uint64_t RawTell(RawFile* f) {
  const off_t r = lseek(static_cast<int>(f->handle), 0, SEEK_CUR);
  return r < 0 ? ~uint64_t{0} : static_cast<uint64_t>(r);
}

bool RawFindEntry(const char* path, bool* isFolder, uint64_t* size) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *isFolder = S_ISDIR(st.st_mode);
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

void ProcessExit(int code) { _exit(code); }
