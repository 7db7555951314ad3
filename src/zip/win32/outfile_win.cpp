// Win32 side of finishing an extracted file.
#include <windows.h>

#include "fs/unicode.h"
#include "zip/outfile.h"

// FileTime holds the same two 32-bit halves as FILETIME, copied field for field in each direction.
static FILETIME toFiletime(const FileTime* t) {
  FILETIME f;
  f.dwLowDateTime = t->lowPart;
  f.dwHighDateTime = t->highPart;
  return f;
}

static void fromFiletime(const FILETIME& f, FileTime* t) {
  t->lowPart = f.dwLowDateTime;
  t->highPart = f.dwHighDateTime;
}

// DosDateTimeToFileTime gives a local time with no zone applied. On false, local is left untouched
// because fromFiletime runs only on success.
bool OutDosToFileTime(uint16_t date, uint16_t time, FileTime* local) {
  FILETIME f;
  if (!DosDateTimeToFileTime(date, time, &f)) return false;
  fromFiletime(f, local);
  return true;
}

bool OutLocalToUtc(const FileTime* local, FileTime* utc) {
  const FILETIME in = toFiletime(local);
  FILETIME out;
  if (!LocalFileTimeToFileTime(&in, &out)) return false;
  fromFiletime(out, utc);
  return true;
}

// OPEN_EXISTING makes an absent file fail rather than be created. The handle goes back as an
// intptr_t for OutSetTimes and OutClose.
bool OutReopen(const char* path, intptr_t* handle) {
  SystemName name;
  const HANDLE h = ToSystemName(path, &name) ? CreateFileW(name.wide, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                             : CreateFileA(name.ansi, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  *handle = reinterpret_cast<intptr_t>(h);
  return true;
}

bool OutSetTimes(intptr_t handle, const FileTime* time) {
  const FILETIME t = toFiletime(time);
  // The same time goes to last access and last write. The null creation time leaves that one
  // unchanged.
  return SetFileTime(reinterpret_cast<HANDLE>(handle), nullptr, &t, &t) != 0;
}

void OutClose(intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

bool OutSetAttributes(const char* path, uint32_t attributes) {
  SystemName name;
  ToSystemName(path, &name);
  return SetAttributes(name.ansi, name.wide, attributes);
}

// The file is the member's own output, just written: its attributes may
// already be the member's (CloseOutput sets them before the CRC check), and
// the system refuses to delete a read-only file.
bool OutDelete(const char* path) {
  SystemName name;
  ToSystemName(path, &name);
  // Clearing the attributes lets a read-only file be deleted. This call's result is ignored, and
  // only the delete's result is returned.
  SetAttributes(name.ansi, name.wide, FILE_ATTRIBUTE_NORMAL);
  // An empty wide name selects the ANSI call.
  return (name.wide[0] ? DeleteFileW(name.wide) : DeleteFileA(name.ansi)) != 0;
}
