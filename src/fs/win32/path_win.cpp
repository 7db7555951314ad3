// Full paths through the system.
#include <windows.h>

#include "fs/path.h"
#include "fs/unicode.h"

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

void PathFullName(const char* name, char* out) {
  if (!NamesInUtf8()) {
    PathFull(name, out);
    return;
  }
  WideChar wide[kPathBuffer];
  WideChar full[kPathBuffer];
  const DWORD length = Utf8ToWide(name, wide, kPathBuffer) ? GetFullPathNameW(wide, kPathBuffer, full, nullptr) : 0;
  if (length != 0 && length < kPathBuffer && WideToUtf8(full, out, kPathBuffer)) return;
  if (out != name) StrCopyFit(out, name, kPathBuffer);
}
