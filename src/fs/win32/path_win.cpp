// Full paths through the system.
#include <windows.h>

#include "fs/path.h"

void PathFull(const char* name, char* out) {
  char full[kPathBuffer];
  // The result is the length without the terminator when it fits, and the
  // size it would need (with the terminator) when it does not; a path of
  // 1024 characters or more is treated as a failure either way.
  const DWORD length = GetFullPathNameA(name, kPathBuffer, full, nullptr);
  if (length != 0 && length < kPathBuffer) {
    StrCopyFit(out, full, kPathBuffer);
  } else if (out != name) {
    StrCopyFit(out, name, kPathBuffer);
  }
}
