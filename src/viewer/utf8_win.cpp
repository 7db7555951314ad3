// UTF-16 to UTF-8 through the system.
#include <windows.h>

#include "viewer/htmltext.h"

int WideToUtf8(const WideChar* text, char* dest, int capacity) {
  return WideCharToMultiByte(CP_UTF8, 0, text, -1, capacity > 0 ? dest : nullptr, capacity, nullptr, nullptr);
}
