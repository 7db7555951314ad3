// %NAME% expansion through the system.
#include <windows.h>

#include "fs/unicode.h"
#include "script/envexpand.h"
#include "script/scriptread.h"

// On NT the value (ANSI script text) is expanded in its wide form and given
// as name text, so that a variable naming a folder outside the ANSI code
// page (%sfxname%, %USERPROFILE%) keeps every character.
static bool ExpandWide(const char* text, char* out, size_t capacity) {
  WideChar wide[kScriptBuffer];
  WideChar expanded[kScriptBuffer];
  if (!AnsiToWide(text, wide, kScriptBuffer)) return false;
  const DWORD needed = ExpandEnvironmentStringsW(wide, expanded, kScriptBuffer);
  return needed != 0 && needed <= kScriptBuffer && WideToUtf8(expanded, out, capacity);
}

bool ExpandEnvironment(const char* text, char* out, size_t capacity) {
  if (capacity == 0) return false;
  if (capacity > kScriptBuffer) capacity = kScriptBuffer;
  if (NamesInUtf8()) {
    if (ExpandWide(text, out, capacity)) return true;
    out[0] = 0;
    return false;
  }
  // The ANSI form may need one byte beyond the size it is given on
  // double-byte code pages, so it writes into a buffer with room to spare
  // and the result is copied only when it fits whole.
  char expanded[kScriptBuffer + 2];
  const DWORD needed = ExpandEnvironmentStringsA(text, expanded, static_cast<DWORD>(capacity));
  out[0] = 0;
  if (needed == 0 || needed > capacity) return false;
  expanded[kScriptBuffer + 1] = 0;
  if (StrLength(expanded) >= capacity) return false;
  StrCopy(out, expanded);
  return true;
}
