// Win32 side of the file-system operations: version test, folders,
// attributes and file-time conversion.
#include <windows.h>

#include "fs/fileops.h"
#include "fs/path.h"

static struct {
  int32_t platformId;  // -1: not asked yet
  int32_t majorVersion;
  bool known;
} gVersion;

int NtMajorVersion() {
  if (!gVersion.known) {
    OSVERSIONINFOA info;
    MemFill(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = 148;
    GetVersionExA(&info);
    gVersion.platformId = static_cast<int32_t>(info.dwPlatformId);
    gVersion.majorVersion = static_cast<int32_t>(info.dwMajorVersion);
    gVersion.known = true;
  }
  return gVersion.platformId == VER_PLATFORM_WIN32_NT ? gVersion.majorVersion : 0;
}

// The 9x family has only the ANSI forms; the wide name exists for names the
// ANSI code page cannot spell.
static bool UseWideName(const WideChar* wideName) { return NtMajorVersion() != 0 && wideName && wideName[0]; }

int MakeFolder(const char* name, const WideChar* wideName, uint32_t attributes) {
  typedef BOOL(WINAPI * CreateFn)(const void*, SECURITY_ATTRIBUTES*);
  const bool wide = UseWideName(wideName);
  CreateFn create = wide ? reinterpret_cast<CreateFn>(CreateDirectoryW) : reinterpret_cast<CreateFn>(CreateDirectoryA);
  const BOOL created = create(wide ? static_cast<const void*>(wideName) : name, nullptr);
  if (created) {
    SetAttributes(name, wideName, attributes);
    return kFolderCreated;
  }
  const DWORD error = GetLastError();
  return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? kFolderParentMissing : kFolderFailed;
}

int MakeFolderPath(const char* path, const WideChar* widePath, bool parentsOnly) {
  int result = kFolderCreated;
  char prefix[kPathBuffer];
  if (widePath && widePath[0]) {
    // The wide path leads; the ANSI position keeps one character per unit in
    // step with it, so the ANSI prefix names the same folder as long as the
    // ANSI text lasts.
    WideChar widePrefix[kPathBuffer];
    const char* ansi = path;
    for (size_t i = 0; i < kPathBuffer && widePath[i]; i++) {
      if (widePath[i] == '\\') {
        WideCopyBounded(widePrefix, widePath, i);
        widePrefix[i] = 0;
        if (*ansi) {
          size_t n = static_cast<size_t>(ansi - path);
          if (n > kPathBuffer - 1) n = kPathBuffer - 1;
          MemCopy(prefix, path, n);
          prefix[n] = 0;
        } else if (!WideToAnsi(widePrefix, prefix, kPathBuffer)) {
          prefix[0] = 0;
        }
        result = MakeFolder(prefix, widePrefix, 0);
      }
      ansi = NextChar(ansi);
    }
  } else {
    for (const char* p = path; *p && p - path < kPathBuffer; p = NextChar(p)) {
      if (*p != '\\') continue;
      const size_t n = static_cast<size_t>(p - path);
      MemCopy(prefix, path, n);
      prefix[n] = 0;
      result = MakeFolder(prefix, nullptr, 0);
    }
  }
  if (!parentsOnly && !IsPathSeparator(*PathLastChar(path))) result = MakeFolder(path, widePath, 0);
  return result;
}

static DWORD QueryAttributes(const char* name, const WideChar* wideName) {
  typedef DWORD(WINAPI * QueryFn)(const void*);
  const bool wide = UseWideName(wideName);
  QueryFn query = wide ? reinterpret_cast<QueryFn>(GetFileAttributesW) : reinterpret_cast<QueryFn>(GetFileAttributesA);
  return query(wide ? static_cast<const void*>(wideName) : name);
}

uint32_t GetAttributes(const char* name, const WideChar* wideName) { return QueryAttributes(name, wideName); }

bool FileExists(const char* name, const WideChar* wideName) {
  return QueryAttributes(name, wideName) != INVALID_FILE_ATTRIBUTES;
}

bool SetAttributes(const char* name, const WideChar* wideName, uint32_t attributes) {
  typedef BOOL(WINAPI * SetFn)(const void*, DWORD);
  const bool wide = UseWideName(wideName);
  SetFn set = wide ? reinterpret_cast<SetFn>(SetFileAttributesW) : reinterpret_cast<SetFn>(SetFileAttributesA);
  const BOOL ok = set(wide ? static_cast<const void*>(wideName) : name, attributes);
  return ok != 0;
}

TimeParts* FileTimeToParts(const FileTime* time, TimeParts* parts) {
  FILETIME utc, local;
  utc.dwLowDateTime = time->lowPart;
  utc.dwHighDateTime = time->highPart;
  SYSTEMTIME st;
  MemFill(&st, 0, sizeof st);
  MemFill(&local, 0, sizeof local);
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, &st);
  parts->year = st.wYear;
  parts->month = st.wMonth;
  parts->day = st.wDay;
  parts->hour = st.wHour;
  parts->minute = st.wMinute;
  parts->second = st.wSecond;
  parts->weekday = st.wDayOfWeek;
  parts->yearDay = YearDayOf(parts->year, parts->month, parts->day);
  // The part below the second: the local time less the same time with its
  // milliseconds cleared. The difference is under one second, so the low
  // 32 bits suffice.
  st.wMilliseconds = 0;
  FILETIME whole;
  MemFill(&whole, 0, sizeof whole);
  SystemTimeToFileTime(&st, &whole);
  parts->fraction = static_cast<int32_t>(local.dwLowDateTime - whole.dwLowDateTime);
  return parts;
}
