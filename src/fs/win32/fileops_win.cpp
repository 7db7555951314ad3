#include <windows.h>

#include "fs/fileops.h"

static struct {
  int32_t platformId; // -1: not asked yet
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
