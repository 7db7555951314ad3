// A DLL that tests plant beside the module under the names of system
// libraries. When any process loads it, it leaves a marker file named after
// itself in the folder that PLANTED_MARKER_DIR names, so a test sees that
// the module took a library from a place it must never load from.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char dir[MAX_PATH];
  const DWORD n = GetEnvironmentVariableA("PLANTED_MARKER_DIR", dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH - 64) return TRUE;
  char own[MAX_PATH];
  if (!GetModuleFileNameA(self, own, MAX_PATH)) return TRUE;
  const char* name = own;
  for (const char* p = own; *p; p++)
    if (*p == '\\' || *p == '/') name = p + 1;
  char marker[2 * MAX_PATH];
  wsprintfA(marker, "%s\\%s.loaded", dir, name);
  HANDLE h = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return TRUE;
}
