#include "fs/win32/syslib_win.h"

#include "fs/prims.h"

enum { kSearchSystem32 = 0x00000800 };  // LOAD_LIBRARY_SEARCH_SYSTEM32

static struct {
  bool searchFlagsKnown;  // the loader understands LOAD_LIBRARY_SEARCH_* flags
} gLibs;

void RestrictDllSearch() {
  typedef BOOL(WINAPI * SetDirsFn)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  SetDirsFn setDirs =
      reinterpret_cast<SetDirsFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDirs && setDirs(kSearchSystem32)) gLibs.searchFlagsKnown = true;
}

HMODULE LoadSystemLibrary(const char* name) {
  if (gLibs.searchFlagsKnown) return LoadLibraryExA(name, nullptr, kSearchSystem32);
  // Older systems: name the file in the system folder outright.
  char path[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryA(path, MAX_PATH);
  if (n == 0 || n + 1 + StrLength(name) >= sizeof path) return nullptr;
  path[n] = '\\';
  StrCopy(path + n + 1, name);
  return LoadLibraryA(path);
}

HMODULE LoadCommonControls() {
  HMODULE controls = LoadSystemLibrary("COMCTL32.DLL");
  if (!controls) return nullptr;
  typedef void(WINAPI * InitFn)();
  InitFn init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControls")));
  if (init) init();
  return controls;
}
