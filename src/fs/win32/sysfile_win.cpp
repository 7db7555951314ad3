/*
 * Opens, reads, seeks and closes files through Win32 handles carried as intptr_t, and reports one
 * entry's folder flag and size. SysFileOpen takes the wide name only on the NT family when that
 * name is non-empty, else the ANSI name. Its handle then goes to the read and seek calls and is
 * released by SysFileClose. Each call reports failure as false.
 */
#include <windows.h>

#include "fs/fileops.h"
#include "fs/sysfile.h"
#include "fs/unicode.h"

// The integer value of INVALID_HANDLE_VALUE; SysFileOpen never stores it, since it returns false
// first.
const intptr_t kSysNoHandle = -1;

// Opens existing files only; read access is always asked for, and other openers may always read.
// On failure *handle is left untouched.
bool SysFileOpen(const char* name, const WideChar* wideName, bool forWriting, bool shareWriting, intptr_t* handle) {
  const DWORD access = GENERIC_READ | (forWriting ? GENERIC_WRITE : 0);
  const DWORD share = FILE_SHARE_READ | (shareWriting ? FILE_SHARE_WRITE : 0);
  HANDLE h;
  if (NtMajorVersion() != 0 && wideName && wideName[0])
    h = CreateFileW(wideName, access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  else
    h = CreateFileA(name ? name : "", access, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  *handle = reinterpret_cast<intptr_t>(h);
  return true;
}

// *done is set even when ReadFile fails; true with 0 bytes means the end of the file.
bool SysFileRead(intptr_t handle, void* buffer, uint32_t count, uint32_t* done) {
  DWORD n = 0;
  const BOOL ok = ReadFile(reinterpret_cast<HANDLE>(handle), buffer, count, &n, nullptr);
  *done = n;
  return ok != 0;
}

// method is the system's move method, passed on as is. Distance 0x100000005 splits into high 1 and
// low 5.
bool SysFileSeek(intptr_t handle, int method, int64_t distance, int64_t* position) {
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(0);
  const DWORD low = SetFilePointer(reinterpret_cast<HANDLE>(handle), static_cast<LONG>(distance & 0xFFFFFFFF), &high,
                                   static_cast<DWORD>(method));
  // 0xFFFFFFFF is also a valid low part; only a set error code says failure.
  if (low == 0xFFFFFFFF && GetLastError() != NO_ERROR) return false;
  *position = (static_cast<int64_t>(high) << 32) | low;
  return true;
}

bool SysFileClose(intptr_t handle) { return CloseHandle(reinterpret_cast<HANDLE>(handle)) != 0; }

bool SysFindEntry(const char* path, bool* isFolder, uint64_t* size) {
  // Only the attributes and the size are used: they stand at the same place
  // in both forms of the find data.
  static_assert(offsetof(WIN32_FIND_DATAA, nFileSizeHigh) == offsetof(WIN32_FIND_DATAW, nFileSizeHigh) &&
                    offsetof(WIN32_FIND_DATAA, nFileSizeLow) == offsetof(WIN32_FIND_DATAW, nFileSizeLow),
                "find data");
  WIN32_FIND_DATAW found;
  SystemName name;
  // The ANSI record is smaller than the wide one, so this buffer holds either; dwFileAttributes
  // comes first in both.
  HANDLE h = ToSystemName(path, &name) ? FindFirstFileW(name.wide, &found)
                                       : FindFirstFileA(name.ansi, reinterpret_cast<WIN32_FIND_DATAA*>(&found));
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  *isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  *size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  return true;
}
