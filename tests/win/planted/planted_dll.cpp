// A DLL that tests plant beside the module under the names of system
// libraries. When any process loads it, it leaves a marker file named after
// itself in the folder that PLANTED_MARKER_DIR names, so a test sees that
// the module took a library from a place it must never load from.
//
// The module publishes "sfxname" before it loads any library. A load while
// that variable is still unset happened before the module's own code ran
// (the system loading its own dependencies at process start): such markers
// end in ".preentry" instead of ".loaded".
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
  char sfxname[8];
  const bool afterEntry = GetEnvironmentVariableA("sfxname", sfxname, sizeof sfxname) != 0;
  char marker[2 * MAX_PATH];
  wsprintfA(marker, "%s\\%s.%s", dir, name, afterEntry ? "loaded" : "preentry");
  HANDLE h = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return TRUE;
}
