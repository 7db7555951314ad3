// Memory, string, character-set and raw-file primitives.
//
// The module links no runtime library, so every heap block, string routine,
// code-page conversion and unbuffered file access goes through here. The
// plain memory and string work lives in prims.cpp and builds everywhere; the
// calls that need the operating system (heap, CompareStringA, code pages,
// files) have one back end per platform: win32/prims_win.cpp for the module
// and posix/prims_posix.cpp for the host build used by tests and tools.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
typedef wchar_t WideChar;  // UTF-16 unit, as the W API takes it
#else
typedef char16_t WideChar;
#endif

// Paths and names live in fixed buffers of this many bytes (1023 characters
// and the terminator); wide paths in buffers of this many UTF-16 units.
enum { kPathBuffer = 1024 };

// ---- memory ---------------------------------------------------------------
void* MemAlloc(size_t size);
void MemFree(void* block);
void* MemRealloc(void* block, size_t size);
void MemFill(void* dest, int value, size_t count);
void MemCopy(void* dest, const void* src, size_t count);
int MemSame(const void* a, const void* b, size_t count);  // 0 or -1
// Overwrites a secret (a password, the keys made from it) with zeros by
// volatile writes, which the compiler may not drop even right before the
// block is freed or goes out of use.
void WipeSecret(void* dest, size_t count);

// ---- byte strings (not DBCS-aware) ----------------------------------------
size_t StrLength(const char* s);
char* StrCopy(char* dest, const char* src);  // returns the terminator written
char* StrCopyBounded(char* dest, const char* src, size_t n);
char* StrAppend(char* dest, const char* src);
char* StrFindChar(const char* s, int c);
char* StrFindLastChar(const char* s, int c);
char* StrFindAnyOf(const char* s, const char* set);
int StrSame(const char* a, const char* b);
int StrSameN(const char* a, const char* b, size_t n);
int StrCompareNoCase(const char* a, const char* b);
int StrCompareNoCaseN(const char* a, const char* b, int n);
int StrFormat(char* dest, const char* format, ...);
int StrFormatV(char* dest, const char* format, va_list args);
bool IsDecimalDigit(int c);
uint32_t ParseUnsigned(const char* s);

// Bounded copy that always terminates: at most capacity - 1 bytes and a zero.
// Every write into a fixed 1024-byte buffer from text of unknown length goes
// through this so that no caller can overrun.
char* StrCopyFit(char* dest, const char* src, size_t capacity);

// ---- wide strings ---------------------------------------------------------
size_t WideLength(const WideChar* s);
WideChar* WideCopy(WideChar* dest, const WideChar* src);
WideChar* WideCopyBounded(WideChar* dest, const WideChar* src, size_t n);
WideChar* WideCopyFit(WideChar* dest, const WideChar* src, size_t capacity);
WideChar* WideFindChar(const WideChar* s, WideChar c);
WideChar* WideFindAnyOf(const WideChar* s, const WideChar* set);

// ---- code-page conversion (ANSI code page <-> UTF-16) ---------------------
bool AnsiToWide(const char* src, WideChar* dest, int capacity);
bool WideToAnsi(const WideChar* src, char* dest, int capacity);
// As WideToAnsi, but false when any character has no exact form in the code
// page: neither the default character nor a best-fit look-alike (U+00A5 as
// byte 0x5C in code page 932, U+FF0F as '/') is accepted.
bool WideToAnsiExact(const WideChar* src, char* dest, int capacity);

// ---- DBCS-aware scanning --------------------------------------------------
struct LeadByteTable {
  uint8_t isLead[256];
  uint8_t multiByte;
};
extern LeadByteTable gLeadBytes;

void InitLeadByteTable();
const char* NextChar(const char* p);
inline char* NextChar(char* p) { return const_cast<char*>(NextChar(static_cast<const char*>(p))); }
char* DbcsFindChar(const char* s, int c);
char* DbcsFindLastChar(const char* s, int c);

// ---- OEM and ANSI code pages ----------------------------------------------
// Convert zero-terminated text between the OEM and the ANSI code page
// (OemToCharA, CharToOemA); dest may be src.
void OemTextToAnsi(const char* src, char* dest);
void AnsiTextToOem(const char* src, char* dest);

// ---- OEM case folding -----------------------------------------------------
int CharUpperOem(int c);
int CharLowerOem(int c);

// ---- raw files ------------------------------------------------------------
// The one way to a file below the driver: the engine's archive and output
// files, the comment reader and the message table all read through it.
struct RawFile {
  intptr_t handle;  // HANDLE on Windows, file descriptor elsewhere
};
// name is name text (fs/unicode.h): the Windows back end opens UTF-8 name
// text through the wide call. Mode "r" opens an existing file for reading,
// sharing reads; "w" creates or empties one for writing.
RawFile* RawOpen(const char* name, const char* mode);
int RawClose(RawFile* f);  // 0, or 1 when the system reports a failure
// Up to count bytes: the number read (0 at the end of the file), or -1
// when the read fails.
int32_t RawRead(RawFile* f, void* buffer, uint32_t count);
// false unless all count bytes were written.
bool RawWrite(RawFile* f, const void* buffer, uint32_t count);
// Offsets are 64-bit: an archive and its module may reach 4 GiB - 1 bytes.
enum RawSeekOrigin { RawFromStart = 0, RawFromCurrent = 1, RawFromEnd = 2 };
int RawSeek(RawFile* f, int64_t offset, int origin);  // 0, or 1 when the position would be negative
uint64_t RawTell(RawFile* f);                         // all ones on failure
// Reads length bytes at the file offset: false unless all of them were read.
bool RawReadAt(RawFile* f, int64_t offset, void* dest, uint32_t length);
// Looks a path (name text) up in its folder (find-first): false when it is
// not found, else whether it is a folder and its size.
bool RawFindEntry(const char* path, bool* isFolder, uint64_t* size);

// ---- process --------------------------------------------------------------
[[noreturn]] void ProcessExit(int code);
