#include "fs/win32/syslib_win.h"

#include "fs/prims.h"

enum { kSearchSystem32 = 0x00000800 };  // LOAD_LIBRARY_SEARCH_SYSTEM32

static struct {
  bool searchFlagsKnown;  // the loader understands LOAD_LIBRARY_SEARCH_* flags
} gLibs;

// Libraries that system code (the common controls, the rich-edit control,
// the shell, COM, the loader's compatibility layer) loads later by bare
// name, as delay loads and dependencies. Where the default search cannot be
// restricted (XP, Vista, 7 without its update), a copy planted beside the
// module would be taken; loaded here first from the system folder, the later
// loads by name find them already in the process. The first three are
// loaded on every system: some loaders do not apply the restricted search to
// the theme libraries' delay loads. Bare names: LoadLibrary adds ".dll".
static const char kPreloaded[] =
    "uxtheme\0dwmapi\0version\0userenv\0setupapi\0apphelp\0propsys\0cryptbase\0oleacc\0clbcatq\0ntmarta\0";
enum { kPreloadedAlways = 3 };

void PreloadSystemLibraries(bool all) {
  int n = 0;
  for (const char* name = kPreloaded; *name && (all || n < kPreloadedAlways); name += StrLength(name) + 1, n++)
    LoadSystemLibrary(name);
}

void RestrictDllSearch() {
  typedef BOOL(WINAPI * SetDirsFn)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  SetDirsFn setDirs =
      reinterpret_cast<SetDirsFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDirs && setDirs(kSearchSystem32)) gLibs.searchFlagsKnown = true;
  PreloadSystemLibraries(!gLibs.searchFlagsKnown);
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
