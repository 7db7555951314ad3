// Win32 back end of the name calls.
#include <windows.h>

#include "zip/namesys.h"

bool NameSysMakeFolder(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

bool NameSysIsValidName(const char* path) {
  // OpenFile is the one ANSI call that reports a bad name on the 9x family
  // and on NT alike; a plain open that fails for any other reason (absent,
  // denied, a folder) says nothing against the name.
  OFSTRUCT info;
  const HFILE file = OpenFile(path, &info, OF_READ | OF_SHARE_DENY_NONE);
  if (file != HFILE_ERROR) {
    _lclose(file);
    return true;
  }
  const DWORD error = GetLastError();
  return error != ERROR_INVALID_NAME && error != ERROR_FILENAME_EXCED_RANGE;
}

unsigned NameSysCurrentFolder(char* buffer, unsigned capacity) {
  char* namePart = nullptr;
  const DWORD length = GetFullPathNameA(".", capacity, buffer, &namePart);
  // Too small a buffer: the size needed, terminator included, comes back.
  return length;
}

bool NameSysSetVolumeLabel(const char* root, const char* label) { return SetVolumeLabelA(root, label) != 0; }
