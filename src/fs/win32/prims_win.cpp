// Win32 back end of the primitives: process heap, locale comparison,
// code-page conversion, lead bytes, OEM case folding and raw files.
#include <windows.h>

#include "fs/prims.h"
#include "fs/unicode.h"

void* MemAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }

void MemFree(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

void* MemRealloc(void* block, size_t size) {
  if (!block) return MemAlloc(size);
  return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

int StrCompareNoCase(const char* a, const char* b) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1) - 2;
}

int StrCompareNoCaseN(const char* a, const char* b, int n) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, n, b, n) - 2;
}

int StrFormatV(char* dest, const char* format, va_list args) { return wvsprintfA(dest, format, args); }

bool AnsiToWide(const char* src, WideChar* dest, int capacity) {
  return MultiByteToWideChar(CP_ACP, 0, src, -1, dest, capacity) != 0;
}

bool WideToAnsi(const WideChar* src, char* dest, int capacity) {
  return WideCharToMultiByte(CP_ACP, 0, src, -1, dest, capacity, nullptr, nullptr) != 0;
}

bool WideToAnsiExact(const WideChar* src, char* dest, int capacity) {
  // WC_NO_BEST_FIT_CHARS is unknown to the 9x family, so the test is made
  // by the round trip: a character that came back different was replaced
  // by a look-alike or by the default character.
  BOOL usedDefault = FALSE;
  if (!WideCharToMultiByte(CP_ACP, 0, src, -1, dest, capacity, nullptr, GetACP() == CP_UTF8 ? nullptr : &usedDefault) ||
      usedDefault)
    return false;
  WideChar back[kPathBuffer];
  const size_t length = WideLength(src);
  if (length >= kPathBuffer || !MultiByteToWideChar(CP_ACP, 0, dest, -1, back, kPathBuffer)) return false;
  for (size_t i = 0; i <= length; i++)
    if (back[i] != src[i]) return false;
  return true;
}

void InitLeadByteTable() {
  CPINFO info;
  gLeadBytes.multiByte = (GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) ? 1 : 0;
  for (int v = 0; v < 256; v++) gLeadBytes.isLead[v] = IsDBCSLeadByte(static_cast<BYTE>(v)) ? 1 : 0;
}

void OemTextToAnsi(const char* src, char* dest) { OemToCharA(src, dest); }
void AnsiTextToOem(const char* src, char* dest) { CharToOemA(src, dest); }

// One OEM character through the ANSI code page and back; CharUpperA takes a
// single character when the high word of its argument is zero.
static int FoldOem(int c, bool upper) {
  char buf[2] = {static_cast<char>(c), 0};
  OemToCharBuffA(buf, buf, 1);
  const uintptr_t ch = static_cast<uint8_t>(buf[0]);
  const uintptr_t folded = upper ? reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(ch)))
                                 : reinterpret_cast<uintptr_t>(CharLowerA(reinterpret_cast<LPSTR>(ch)));
  buf[0] = static_cast<char>(folded & 0xFF);
  CharToOemBuffA(buf, buf, 1);
  return static_cast<uint8_t>(buf[0]);
}

int CharUpperOem(int c) { return FoldOem(c, true); }
int CharLowerOem(int c) { return FoldOem(c, false); }

RawFile* RawOpen(const char* name, const char* mode) {
  // The record first: a "w" open that then found no memory would leave an
  // empty file behind, or an existing one cut to nothing.
  RawFile* f = static_cast<RawFile*>(MemAlloc(sizeof(RawFile)));
  if (!f) return nullptr;
  const DWORD disposition = mode[0] == 'w' ? CREATE_ALWAYS : OPEN_EXISTING;
  const DWORD access = mode[0] == 'r' ? GENERIC_READ : GENERIC_WRITE;
  SystemName system;
  HANDLE h =
      ToSystemName(name, &system)
          ? CreateFileW(system.wide, access, FILE_SHARE_READ, nullptr, disposition, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
          : CreateFileA(system.ansi, access, FILE_SHARE_READ, nullptr, disposition, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    MemFree(f);
    return nullptr;
  }
  f->handle = reinterpret_cast<intptr_t>(h);
  return f;
}

int RawClose(RawFile* f) {
  const BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(f->handle));
  MemFree(f);
  return ok ? 0 : 1;
}

int32_t RawRead(RawFile* f, void* buffer, uint32_t count) {
  DWORD done = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(f->handle), buffer, count, &done, nullptr)) return -1;
  return static_cast<int32_t>(done);
}

bool RawWrite(RawFile* f, const void* buffer, uint32_t count) {
  DWORD done = 0;
  return WriteFile(reinterpret_cast<HANDLE>(f->handle), buffer, count, &done, nullptr) && done == count;
}

// SetFilePointer with the high half (SetFilePointerEx is missing on the 9x
// family). A low half of all ones is a valid position then; only the error
// code tells a failure.
static uint64_t MoveFilePointer(RawFile* f, int64_t offset, DWORD method) {
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(reinterpret_cast<HANDLE>(f->handle), static_cast<LONG>(offset), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return ~uint64_t{0};
  return (static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low;
}

// The origins are the system's move methods.
static_assert(RawFromStart == FILE_BEGIN && RawFromCurrent == FILE_CURRENT && RawFromEnd == FILE_END, "origins");

int RawSeek(RawFile* f, int64_t offset, int origin) {
  if (origin < 0 || origin > 2) return 1;
  return MoveFilePointer(f, offset, static_cast<DWORD>(origin)) == ~uint64_t{0} ? 1 : 0;
}

uint64_t RawTell(RawFile* f) { return MoveFilePointer(f, 0, FILE_CURRENT); }

bool RawFindEntry(const char* path, bool* isFolder, uint64_t* size) {
  // Only the attributes and the size are used: they stand at the same place
  // in both forms of the find data.
  static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == offsetof(WIN32_FIND_DATAW, nFileSizeHigh) &&
                    offsetof(WIN32_FIND_DATAA, nFileSizeLow) == offsetof(WIN32_FIND_DATAW, nFileSizeLow),
                "find data");
  WIN32_FIND_DATAW found;
  SystemName name;
  HANDLE h = ToSystemName(path, &name) ? FindFirstFileW(name.wide, &found)
                                       : FindFirstFileA(name.ansi, reinterpret_cast<WIN32_FIND_DATAA*>(&found));
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  *isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return true;
}

void ProcessExit(int code) { ExitProcess(static_cast<UINT>(code)); }
