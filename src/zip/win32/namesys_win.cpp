// Win32 back end of the name calls.
#include <windows.h>

#include "fs/fileops.h"
#include "fs/unicode.h"
#include "zip/namesys.h"

bool NameSysMakeFolder(const char* path) {
  SystemName name;
  return (ToSystemName(path, &name) ? CreateDirectoryW(name.wide, nullptr) : CreateDirectoryA(name.ansi, nullptr)) != 0;
}

bool NameSysIsValidName(const char* path) {
  // OpenFile is the one ANSI call that reports a bad name on the 9x family
  // and on NT alike; it has no wide form, and the attribute query reports a
  // bad wide name with the same two errors. A call that fails for any other
  // reason (absent, denied, a folder) says nothing against the name.
  SystemName name;
  if (ToSystemName(path, &name)) {
    if (GetFileAttributesW(name.wide) != INVALID_FILE_ATTRIBUTES) return true;
  } else {
    OFSTRUCT info;
    const HFILE file = OpenFile(name.ansi, &info, OF_READ | OF_SHARE_DENY_NONE);
    if (file != HFILE_ERROR) {
      _lclose(file);
      return true;
    }
  }
  const DWORD error = GetLastError();
  return error != ERROR_INVALID_NAME && error != ERROR_FILENAME_EXCED_RANGE;
}

uint32_t NameSysAttributes(const char* path) {
  SystemName name;
  ToSystemName(path, &name);
  return GetAttributes(name.ansi, name.wide);
}

unsigned NameSysCurrentFolder(char* buffer, unsigned capacity) {
  // Too small a buffer: the size needed, terminator included, comes back.
  if (!NamesInUtf8()) return GetFullPathNameA(".", capacity, buffer, nullptr);
  WideChar wide[kPathBuffer];
  const DWORD length = GetFullPathNameW(L".", kPathBuffer, wide, nullptr);
  if (length == 0 || length >= kPathBuffer || !WideToUtf8(wide, buffer, capacity)) return length ? capacity + 1 : 0;
  return static_cast<unsigned>(StrLength(buffer));
}

bool NameSysSetVolumeLabel(const char* root, const char* label) {
  SystemName name;
  if (!ToSystemName(label, &name)) return SetVolumeLabelA(root, name.ansi) != 0;
  WideChar wideRoot[4] = {static_cast<WideChar>(static_cast<uint8_t>(root[0])), ':', '\\', 0};
  return SetVolumeLabelW(wideRoot, name.wide) != 0;
}
