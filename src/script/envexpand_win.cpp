// %NAME% expansion through the system.
#include <windows.h>

#include "script/envexpand.h"
#include "script/scriptread.h"

bool ExpandEnvironment(const char* text, char* out, size_t capacity) {
  if (capacity == 0) return false;
  if (capacity > kScriptBuffer) capacity = kScriptBuffer;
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
